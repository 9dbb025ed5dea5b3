#include "tools/dmarsim/LintCommandLine.h"

#include "tools/dmarsim/CommandLine.h"

namespace dmarsim {
namespace {

void AddOperands(CLI::App& command, TableOperands& operands, const char* fileHelp) {
  command.add_option("FILE", operands.files, fileHelp)->type_name("");
  command
      .add_option("--profile", operands.profiles,
                  "boot this profile and take the table it publishes (and its [[memory]] map)")
      ->type_name("PROFILE")
      ->allow_extra_args(false); // one path each time it is given
}

void CheckPath(const std::string& path, const char* argument) {
  if (path.empty()) {
    throw UsageError(std::string(argument) + ": the path is empty");
  }
}

// The tables in the order the command line names them, files and profiles mixed.
std::vector<TableSource> Sources(CLI::App& command, const TableOperands& operands) {
  std::vector<TableSource> sources;
  std::size_t file = 0, profile = 0;
  for (const CLI::Option* option : command.parse_order()) {
    if (option->get_name() == "--profile") {
      CheckPath(operands.profiles[profile], "--profile");
      sources.push_back({"", operands.profiles[profile++]});
    } else if (option->get_name() == "FILE") {
      CheckPath(operands.files[file], "FILE");
      sources.push_back({operands.files[file++], ""});
    }
  }
  return sources;
}

} // namespace

void AddMemoryMapOption(CLI::App& command, std::string& path) {
  command
      .add_option("--memory-map", path,
                  "the platform's memory map, for the RMRR check: the BIOS-e820: lines of a "
                  "Linux boot log, or 'base length type' lines")
      ->type_name("FILE");
}

CLI::App* AddLintCommand(CLI::App& app, LintRequest& request, TableOperands& operands) {
  auto* command = app.add_subcommand(
      "lint", "what an operating system will do with a DMAR table: findings by severity");
  AddOperands(*command, operands, "DMAR table (binary; - for standard input)");
  AddMemoryMapOption(*command, request.memoryMap);
  command->add_flag("--json", request.json, "print the findings as one JSON document");
  return command;
}

CLI::App* AddDiffCommand(CLI::App& app, DiffRequest& request, TableOperands& operands) {
  auto* command = app.add_subcommand(
      "diff", "compare two DMAR tables as structures (A B: files, or --profile runs)");
  AddOperands(*command, operands, "DMAR tables A and B (binary; - for standard input)");
  AddMemoryMapOption(*command, request.memoryMap);
  command->add_flag("--json", request.json, "print the differences as one JSON document");
  return command;
}

void FinishLintCommand(CLI::App& command, const TableOperands& operands, LintRequest& request) {
  const std::vector<TableSource> sources = Sources(command, operands);
  if (sources.size() != 1) {
    throw UsageError("lint takes one table: FILE or --profile PROFILE");
  }
  request.table = sources[0];
}

void FinishDiffCommand(CLI::App& command, const TableOperands& operands, DiffRequest& request) {
  const std::vector<TableSource> sources = Sources(command, operands);
  if (sources.size() != 2) {
    throw UsageError("diff takes two tables, A and B: each a FILE or --profile PROFILE");
  }
  request.a = sources[0];
  request.b = sources[1];
}

} // namespace dmarsim
