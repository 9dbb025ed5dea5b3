/*
 * Declares the lint and diff subcommands and turns their parsed operands into requests.
 * AddLintCommand and AddDiffCommand each bind options to a shared block of arguments and return a
 * function to be called once the command line has been parsed. That function has Sources restore
 * the order of the tables, checks how many there are, and runs LintCommand or DiffCommand, whose
 * result it returns.
 */
#include "tools/dmarsim/LintCommandLine.h"

#include <iostream>
#include <memory>

#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/LintCommands.h"

namespace dmarsim {
namespace {

// The tables a command names: FILE operands and --profile options, in any order.
struct TableOperands {
  // The parser fills each list on its own, which loses how files and profiles were mixed; Sources
  // restores that.
  std::vector<std::string> files;
  std::vector<std::string> profiles;
};

void AddOperands(CLI::App& command, TableOperands& operands, const char* fileHelp) {
  command.add_option("FILE", operands.files, fileHelp)->type_name("");
  // An option bound to a vector would otherwise take every path after it, so in "--profile p
  // a.bin" the file would be read as a second profile.
  command
      .add_option("--profile", operands.profiles,
                  "boot this profile and take the table it publishes (and its [[memory]] map)")
      ->type_name("PROFILE")
      ->allow_extra_args(false); // one path each time it is given
}

void CheckPath(const std::string& path, const char* argument) {
  // A TableSource marks its unused half with an empty string, so an empty path would name neither
  // a file nor a profile.
  if (path.empty()) {
    throw UsageError(std::string(argument) + ": the path is empty");
  }
}

// The tables in the order the command line names them, files and profiles mixed.
std::vector<TableSource> Sources(CLI::App& command, const TableOperands& operands) {
  std::vector<TableSource> sources;
  std::size_t file = 0, profile = 0;
  // parse_order has one entry per value given, so each list needs only its own cursor: "a.bin
  // --profile p b.bin" takes files[0], profiles[0], files[1]. Other options, such as --json, are
  // passed over.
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

void AddInProcessFlag(CLI::App& command, bool& inProcess) {
  command.add_flag("--in-process", inProcess,
                   "boot in this process instead of a supervised worker (for a debugger: "
                   "whatever the driver does to the process then ends the tool)");
}

std::function<int()> AddLintCommand(CLI::App& app) {
  struct Arguments {
    LintRequest request;
    TableOperands tables;
    CLI::App* command;
  };
  // The options keep references into this block, and parsing writes to it after this function has
  // returned. The returned lambda's copy of the pointer keeps it alive; the subcommand itself
  // belongs to app, which must outlive the lambda.
  auto args = std::make_shared<Arguments>();
  args->command = app.add_subcommand(
      "lint", "what an operating system will do with a DMAR table: findings by severity");
  AddOperands(*args->command, args->tables, "DMAR table (binary; - for standard input)");
  AddMemoryMapOption(*args->command, args->request.memoryMap);
  args->command->add_flag("--json", args->request.json, "print the findings as one JSON document");
  AddInProcessFlag(*args->command, args->request.inProcess);
  return [args] {
    const std::vector<TableSource> sources = Sources(*args->command, args->tables);
    // Files and profiles count together, so the number can be checked only here, after parsing.
    if (sources.size() != 1) {
      throw UsageError("lint takes one table: FILE or --profile PROFILE");
    }
    args->request.table = sources[0];
    return LintCommand(args->request, std::cout);
  };
}

std::function<int()> AddDiffCommand(CLI::App& app) {
  struct Arguments {
    DiffRequest request;
    TableOperands tables;
    CLI::App* command;
  };
  auto args = std::make_shared<Arguments>();
  args->command = app.add_subcommand(
      "diff", "compare two DMAR tables as structures (A B: files, or --profile runs)");
  AddOperands(*args->command, args->tables, "DMAR tables A and B (binary; - for standard input)");
  AddMemoryMapOption(*args->command, args->request.memoryMap);
  args->command->add_flag("--json", args->request.json,
                          "print the differences as one JSON document");
  AddInProcessFlag(*args->command, args->request.inProcess);
  return [args] {
    const std::vector<TableSource> sources = Sources(*args->command, args->tables);
    if (sources.size() != 2) {
      throw UsageError("diff takes two tables, A and B: each a FILE or --profile PROFILE");
    }
    // Standard input holds one table or profile: read twice, the second side would be empty.
    const auto fromStandardInput = [](const TableSource& source) {
      return source.file == "-" || source.profile == "-";
    };
    if (fromStandardInput(sources[0]) && fromStandardInput(sources[1])) {
      throw UsageError("diff: '-' (standard input) can be only one of the two tables");
    }
    // The first table named becomes A whatever its kind: "--profile p old.bin" compares the
    // profile's table as A with the file as B.
    args->request.a = sources[0];
    args->request.b = sources[1];
    return DiffCommand(args->request, std::cout);
  };
}

} // namespace dmarsim
