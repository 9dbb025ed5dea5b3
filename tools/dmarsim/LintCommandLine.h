// The command-line options of `lint` and `diff`, and those other subcommands share
// (--memory-map, --in-process).
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace dmarsim {

void AddMemoryMapOption(CLI::App& command, std::string& path);
// The driver boots in a supervised worker process unless --in-process is given.
void AddInProcessFlag(CLI::App& command, bool& inProcess);
// Each declares its subcommand and returns what it does once the command line is parsed
// (the exit code; throws UsageError for a bad set of tables).
std::function<int()> AddLintCommand(CLI::App& app);
std::function<int()> AddDiffCommand(CLI::App& app);

} // namespace dmarsim
