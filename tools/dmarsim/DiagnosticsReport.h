// The report's debug-output section (the serial text, the redirect and USB captures) and
// the serial logs.
#pragma once

#include <filesystem>
#include <ostream>

#include "sim/Boot.h"

namespace dmarsim {

void PrintDiagnostics(sim::Boot& boot, std::ostream& out);
void WriteSerialLogs(sim::Boot& boot, const std::filesystem::path& dir, std::ostream& out);

} // namespace dmarsim
