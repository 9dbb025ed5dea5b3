// The subcommands of dmarsim, callable from tests.
#pragma once

#include <ostream>
#include <string>

#include "sim/profile/Profile.h"
#include "tools/dmarsim/SiliconReport.h"

namespace dmarsim {

// The built-in profile (profiles/default.toml), parsed.
sim::Profile DefaultProfile();
// The profile at path, or the built-in one when path is empty.
sim::Profile ProfileFrom(const std::string& path);
// Boots, prints the report and writes the outputs into outDir (checked before the boot);
// returns the exit code (CommandLine.h). Throws ProfileError, OutputError.
int RunCommand(const std::string& profilePath, const std::string& outDir, std::ostream& out,
               const SiliconQuery& silicon = {});
// Decodes the table file at path: 0 when it is sound, 1 when it has problems. Throws
// InputError when the file cannot be read.
int DecodeCommand(const std::string& path, std::ostream& out);

} // namespace dmarsim
