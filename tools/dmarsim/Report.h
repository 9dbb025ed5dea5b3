// What `dmarsim run` shows and writes after a boot.
#pragma once

#include <filesystem>
#include <ostream>

#include "sim/Boot.h"
#include "tools/dmarsim/SiliconReport.h"

namespace dmarsim {

// Prints the readable report of a finished boot.
void PrintReport(sim::Boot& boot, std::ostream& out, const SiliconQuery& silicon = {});
// Writes DMAR.dat, eventlog.bin (when something was measured) and the logs into dir.
void WriteOutputs(sim::Boot& boot, const std::filesystem::path& dir, std::ostream& out);
// 0 when the boot completed; non-zero when the machine halted or the entry failed.
int ExitCode(sim::Boot& boot);

} // namespace dmarsim
