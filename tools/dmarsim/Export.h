// `dmarsim export`: a profile turned into the platform description that the platform
// application reads in stock firmware (Include/Platform/PlatformDescription.h).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/profile/Profile.h"

namespace dmarsim {

// The description of this profile: the HOBs the simulator would hand the driver, the
// processor record the static pointer table addresses, the protocols of the silicon
// platform, and the remapping structures in insertion order.
std::vector<std::uint8_t> BuildPlatformDescription(const sim::Profile& profile);

// Writes DIR/platform.bin and prints what it holds.
int ExportCommand(const std::string& profilePath, const std::string& outDir, std::ostream& out);

} // namespace dmarsim
