// The part of `dmarsim run` that shows the consumers' option reads after the entry and
// the platform configuration values (PCDs) that the overlay rules wrote.
#pragma once

#include <ostream>

#include "sim/Boot.h"

namespace dmarsim {

void PrintPlatformConfig(sim::Boot& boot, std::ostream& out);

} // namespace dmarsim
