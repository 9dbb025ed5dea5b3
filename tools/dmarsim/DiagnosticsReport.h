// The report's debug-output section (the serial text, the redirect and USB captures) and
// the serial logs.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sim/Boot.h"

namespace dmarsim {

void PrintDiagnostics(sim::Boot& boot, std::ostream& out);
// Writes serial.log and serial-com2.log; returns their paths.
std::vector<std::string> WriteSerialLogs(sim::Boot& boot, const std::filesystem::path& dir);

} // namespace dmarsim
