// The PCDs the overlay pass reads and writes, defined in a boot's PCD database.
#pragma once

#include "sim/PcdDatabase.h"
#include "sim/profile/AttributeProfile.h"

namespace sim {

// The PCDs the overlay reads and writes, with the simulator's defaults (policy 1, the
// RAID flags and the model number 0, the Booleans false), then the profile's own PCD
// definitions.
void DefineOverlayPcds(PcdDatabase& pcds, const AttributeServicesProfile& profile);

} // namespace sim
