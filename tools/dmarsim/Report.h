// What `dmarsim run` shows and writes after a boot: the text renderer of the report.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/Boot.h"
#include "tools/dmarsim/ReportModel.h"

namespace dmarsim {

// Prints the readable report.
void PrintReport(const Report& report, std::ostream& out);
// The same for a finished boot.
void PrintReport(sim::Boot& boot, std::ostream& out, const ReportExtras& extras = {});
// Writes DMAR.dat (when the table was fetched), eventlog.bin (when something was measured)
// and the logs into dir, lists them on out, and removes those of an earlier run that this
// one did not write. Returns the paths written. Throws OutputError when dir or a file
// cannot be written. dir is prepared first unless the caller has prepared it already
// (PrepareOutputDirectory before the boot).
enum class OutputDirectory { kPrepare, kPrepared };
std::vector<std::string> WriteOutputs(const sim::BootRecord& boot, const std::filesystem::path& dir,
                                      std::ostream& out,
                                      OutputDirectory directory = OutputDirectory::kPrepare);
// 0 when the boot completed; 2 when the entry failed, 3 when the machine halted.
int ExitCode(const sim::BootRecord& boot);

// The name of a memory type (EfiBootServicesData), or its number.
std::string MemoryTypeName(unsigned type);

} // namespace dmarsim
