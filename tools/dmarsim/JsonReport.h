// `dmarsim run --json`: the whole report as one JSON document, for scripts and CI.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/dmarsim/ReportModel.h"

namespace dmarsim {

// Writes the document of a report; its outputs list the files written.
void WriteJsonReport(const Report& report, std::ostream& out);

} // namespace dmarsim
