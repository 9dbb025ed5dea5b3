// The subcommands of dmarsim, callable from tests.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "sim/profile/Profile.h"
#include "tools/dmarsim/IoTrace.h"
#include "tools/dmarsim/SiliconReport.h"

namespace dmarsim {

// What `dmarsim run` is asked to show beyond the report.
struct RunRequest {
  RunRequest(const SiliconQuery& query = {}) : silicon(query) {}
  SiliconQuery silicon;
  bool json = false;               // the report as one JSON document instead of text
  bool hexdump = false;            // a hex dump of the published table
  std::optional<IoFilter> traceIo; // the port and MMIO accesses (an empty filter: all)
  // The process ends after the command: the boot is left standing for the exit to reclaim
  // (its image, memory and maps) instead of being taken down piece by piece.
  bool processEndsAfter = false;
  // Boots in this process instead of a supervised worker (for a debugger).
  bool inProcess = false;
};

// The built-in profile (profiles/default.toml), parsed from the text built into the tool.
sim::Profile DefaultProfile();
// The profile at path, or the built-in one when path is empty.
sim::Profile ProfileFrom(const std::string& path);
// Boots, prints the report and writes the outputs into outDir (checked before the boot);
// returns the exit code (CommandLine.h). Throws ProfileError, OutputError.
int RunCommand(const std::string& profilePath, const std::string& outDir, std::ostream& out,
               const RunRequest& request = {});
// Decodes the table file at path ("-": standard input) and shows its lint findings (against
// the memory map file, when given): 0 when the decode finds no problems, 1 when it does (the
// findings do not change it). Throws InputError when a file cannot be read.
int DecodeCommand(const std::string& path, std::ostream& out, const std::string& memoryMap = "");

} // namespace dmarsim
