// The part of `dmarsim run` that shows the consumers' option reads after the entry and
// the platform configuration values (PCDs) that the overlay rules wrote.
#pragma once

#include <ostream>

#include "tools/dmarsim/ReportModel.h"

namespace dmarsim {

void PrintPlatformConfig(const PlatformConfigSection& section, std::ostream& out);

} // namespace dmarsim
