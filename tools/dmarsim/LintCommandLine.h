// The command-line options of `lint` and `diff` (and decode's --memory-map).
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace dmarsim {

void AddMemoryMapOption(CLI::App& command, std::string& path);
// Each declares its subcommand and returns what it does once the command line is parsed
// (the exit code; throws UsageError for a bad set of tables).
std::function<int()> AddLintCommand(CLI::App& app);
std::function<int()> AddDiffCommand(CLI::App& app);

} // namespace dmarsim
