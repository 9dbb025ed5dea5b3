// `dmarsim run --json`: the whole report as one JSON document, for scripts and CI.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/Boot.h"
#include "tools/dmarsim/Report.h"

namespace dmarsim {

// Raised when the document's layout changes in a way a reader must know about.
inline constexpr int kJsonSchemaVersion = 1;

// Writes the document for a finished boot; written lists the output files.
void WriteJsonReport(sim::Boot& boot, const ReportExtras& extras,
                     const std::vector<std::string>& written, std::ostream& out);

} // namespace dmarsim
