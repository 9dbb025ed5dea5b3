// The report's warnings: what will not work as the profile likely means it. They follow the
// headline and never change the exit status.
#pragma once

#include <string>
#include <vector>

#include "sim/profile/Profile.h"
#include "tools/dmarsim/ReportModel.h"

namespace dmarsim {

// From the profile, the report's options section, and the attribute names the overlay reads
// (none: that warning is left out).
std::vector<Warning> FindWarnings(const sim::Profile& profile, const Report& report,
                                  const std::vector<std::string>* attributesRead);

} // namespace dmarsim
