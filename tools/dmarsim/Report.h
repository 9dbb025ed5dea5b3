// What `dmarsim run` shows and writes after a boot.
#pragma once

#include <filesystem>
#include <ostream>

#include "sim/Boot.h"
#include "tools/dmarsim/SiliconReport.h"

namespace dmarsim {

// Prints the readable report of a finished boot.
void PrintReport(sim::Boot& boot, std::ostream& out, const SiliconQuery& silicon = {});
// Writes DMAR.dat (when the table was fetched), eventlog.bin (when something was measured)
// and the logs into dir, lists them on out, and removes those of an earlier run that this
// one did not write. Throws OutputError when dir or a file cannot be written.
void WriteOutputs(sim::Boot& boot, const std::filesystem::path& dir, std::ostream& out);
// 0 when the boot completed; 2 when the entry failed, 3 when the machine halted.
int ExitCode(sim::Boot& boot);

} // namespace dmarsim
