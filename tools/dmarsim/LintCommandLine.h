// The command-line options of `lint` and `diff` (and decode's --memory-map).
#pragma once

#include <CLI/CLI.hpp>

#include "tools/dmarsim/LintCommands.h"

namespace dmarsim {

// The tables a command names: FILE operands and --profile options, in any order.
struct TableOperands {
  std::vector<std::string> files;
  std::vector<std::string> profiles;
};

void AddMemoryMapOption(CLI::App& command, std::string& path);
CLI::App* AddLintCommand(CLI::App& app, LintRequest& request, TableOperands& operands);
CLI::App* AddDiffCommand(CLI::App& app, DiffRequest& request, TableOperands& operands);
// After parsing: the tables in the order given. Throws UsageError.
void FinishLintCommand(CLI::App& command, const TableOperands& operands, LintRequest& request);
void FinishDiffCommand(CLI::App& command, const TableOperands& operands, DiffRequest& request);

} // namespace dmarsim
