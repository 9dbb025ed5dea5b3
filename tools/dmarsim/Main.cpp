// dmarsim: boots the DMA-remapping driver on a simulated platform described by a
// profile, and shows the DMAR table, the options, the serial log and the TPM log.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/Sanitizer.h"
#include "sim/Text.h"
#include "sim/profile/SetupNames.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/DmarJson.h"
#include "tools/dmarsim/Export.h"
#include "tools/dmarsim/LintCommandLine.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/SweepCommand.h"

namespace {

// A subcommand's work once the command line is parsed; returns the exit code.
using Action = std::function<int()>;

// Once the command is done the process ends without taking down what it built (the exit
// reclaims it at once), except under the address sanitizer, whose leak check wants
// everything released.
constexpr bool kEndWithoutTakingDown = !sim::sanitizer::kAddress;

constexpr const char* kProfileHelp = "platform profile (TOML); default: the built-in one";
constexpr const char* kOutHelp = "output directory (created when missing)";

// An empty path would silently mean the built-in profile or the current directory.
void RequireNonEmpty(const CLI::Option* option, const std::string& path) {
  // count() separates an option given as empty from one left out. An unset --profile is also an
  // empty string, but a valid one that selects the built-in profile.
  if (option->count() != 0 && path.empty()) {
    throw dmarsim::UsageError(option->get_name() + ": the path is empty");
  }
}

Action AddRun(CLI::App& app) {
  struct Arguments {
    std::string profile, out = "out", traceIo;
    std::vector<std::string> cpuRevision;
    bool json = false, hexdump = false, inProcess = false;
    CLI::Option *profileOption, *outOption, *traceIoOption;
  };
  auto args = std::make_shared<Arguments>();
  auto* run = app.add_subcommand("run", "boot the driver and write DMAR.dat and the logs");
  args->profileOption =
      run->add_option("--profile", args->profile, kProfileHelp)->type_name("FILE");
  args->outOption =
      run->add_option("--out", args->out, kOutHelp)->type_name("DIR")->capture_default_str();
  run->add_option("--cpu-revision", args->cpuRevision,
                  "ask IsCpuAndRevision for processor TYPE and revision REV (such as 6 0x55)")
      ->expected(2)
      ->option_text("TYPE REV");
  run->add_flag("--json", args->json,
                "print the whole report as one JSON document (schemaVersion " +
                    std::to_string(dmarsim::kJsonSchemaVersion) + ") instead of text");
  run->add_flag("--hexdump", args->hexdump, "add a hex dump of the published table to the report");
  dmarsim::AddInProcessFlag(*run, args->inProcess);
  args->traceIoOption =
      run->add_option("--trace-io", args->traceIo,
                      "add every port and MMIO access in order with the device that answered; "
                      "FILTER (optional) is a comma-separated list of device names (cmos, "
                      "superio, com1, com2, delay, progress, hsiox, smi-enable, pm-timer, ecam, "
                      "none) and port or address ranges such as 0x3F8-0x3FF")
          ->expected(0, 1)
          ->type_name("[FILTER]");
  return [args] {
    RequireNonEmpty(args->profileOption, args->profile);
    RequireNonEmpty(args->outOption, args->out);
    dmarsim::SiliconQuery silicon;
    if (!args->cpuRevision.empty()) {
      silicon.cpuRevision = {static_cast<std::uint8_t>(dmarsim::ParseNumber(
                                 args->cpuRevision[0], "--cpu-revision TYPE", 0xFF)),
                             static_cast<std::uint16_t>(dmarsim::ParseNumber(
                                 args->cpuRevision[1], "--cpu-revision REV", 0xFFFF))};
    }
    dmarsim::RunRequest request(silicon);
    request.processEndsAfter = kEndWithoutTakingDown;
    request.json = args->json;
    request.hexdump = args->hexdump;
    request.inProcess = args->inProcess;
    if (args->traceIoOption->count() > 0) {
      try {
        request.traceIo =
            args->traceIo.empty() ? dmarsim::IoFilter{} : dmarsim::ParseIoFilter(args->traceIo);
      } catch (const std::invalid_argument& error) {
        throw dmarsim::UsageError(std::string("--trace-io: ") + error.what());
      }
    }
    return dmarsim::RunCommand(args->profile, args->out, std::cout, request);
  };
}

Action AddExport(CLI::App& app) {
  struct Arguments {
    std::string profile, out = "out";
    CLI::Option *profileOption, *outOption;
  };
  auto args = std::make_shared<Arguments>();
  auto* command = app.add_subcommand(
      "export", "write the platform description the platform application boots in firmware");
  args->profileOption =
      command->add_option("--profile", args->profile, kProfileHelp)->type_name("FILE");
  args->outOption =
      command->add_option("--out", args->out, kOutHelp)->type_name("DIR")->capture_default_str();
  return [args] {
    RequireNonEmpty(args->profileOption, args->profile);
    RequireNonEmpty(args->outOption, args->out);
    return dmarsim::ExportCommand(args->profile, args->out, std::cout);
  };
}

Action AddDecode(CLI::App& app) {
  struct Arguments {
    std::string path, memoryMap;
  };
  auto args = std::make_shared<Arguments>();
  auto* decode = app.add_subcommand("decode", "decode a DMAR table file and lint it");
  // CLI11 rejects a missing FILE while parsing, so the action runs only when one was given.
  decode->add_option("FILE", args->path, "DMAR table (binary; - for standard input)")
      ->required()
      ->type_name("");
  dmarsim::AddMemoryMapOption(*decode, args->memoryMap);
  return [args] { return dmarsim::DecodeCommand(args->path, std::cout, args->memoryMap); };
}

Action AddOptions(CLI::App& app) {
  struct Arguments {
    dmarsim::OptionsRequest request;
    std::string offset, size;
    CLI::Option *profileOption, *offsetOption, *sizeOption;
  };
  auto args = std::make_shared<Arguments>();
  auto* options = app.add_subcommand(
      "options", "boot (entry and the profile's option reads) and print a setup structure's "
                 "bytes as GetOptionData reads them");
  args->profileOption =
      options->add_option("--profile", args->request.profilePath, kProfileHelp)->type_name("FILE");
  options->add_flag("--trace", args->request.trace,
                    "show which overlay step changed which bytes, old and new values");
  dmarsim::AddInProcessFlag(*options, args->request.inProcess);
  std::vector<std::string> structures;
  for (const auto& info : sim::kSetupStructures) {
    structures.emplace_back(info.name);
  }
  options
      ->add_option("STRUCTURE", args->request.structure,
                   "setup structure: " + sim::Listed(structures, "or"))
      ->required()
      ->type_name("");
  args->offsetOption =
      options
          ->add_option("OFFSET", args->offset,
                       "byte offset, decimal or 0x hex (default: the whole structure)")
          ->type_name("");
  args->sizeOption =
      options->add_option("SIZE", args->size, "byte count (default: 1 with an offset)")
          ->type_name("");
  return [args] {
    RequireNonEmpty(args->profileOption, args->request.profilePath);
    if (args->offsetOption->count() != 0) {
      args->request.offset = dmarsim::ParseNumber(args->offset, "OFFSET", UINT64_MAX);
    }
    if (args->sizeOption->count() != 0) {
      args->request.size = dmarsim::ParseNumber(args->size, "SIZE", UINT64_MAX);
    }
    return dmarsim::OptionsCommand(args->request, std::cout);
  };
}

// The subcommand on the command line, for the help a usage error points at.
std::string Chosen(const CLI::App& app) {
  // Without a filter get_subcommands() returns only those that were parsed. There is at most one,
  // and none when parsing failed before reaching it, which gives an empty string.
  auto chosen = app.get_subcommands();
  return chosen.empty() ? "" : chosen[0]->get_name();
}

// "run, decode or options": every subcommand, for the messages that list them.
std::string SubcommandNames(CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    names.push_back(command->get_name());
  }
  return sim::Listed(names, "or");
}

} // namespace

int main(int argc, char** argv) {
  // Named as installed, whatever path started it: the help, the man page and the completion
  // made from the help say "dmarsim".
  CLI::App app{"dmarsim: boot the DMA-remapping driver against a platform profile", "dmarsim"};
  app.set_version_flag("--version", std::string("dmarsim ") + DMARSIM_VERSION);
  // At most one; none is reported below with the list of subcommands.
  app.require_subcommand(0, 1);
  app.footer(dmarsim::kExitCodeHelp);
  const std::vector<std::pair<std::string, Action>> actions = {
      {"run", AddRun(app)},
      {"export", AddExport(app)},
      {"decode", AddDecode(app)},
      {"options", AddOptions(app)},
      {"lint", dmarsim::AddLintCommand(app)},
      {"diff", dmarsim::AddDiffCommand(app)},
      {"sweep", dmarsim::AddSweepCommand(app)},
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& help) {
    return app.exit(help); // --help, --version
  } catch (const CLI::ParseError& error) {
    // CLI11's own codes (105, 106, 109...) mean nothing to a script; a usage error is 64.
    std::string message = error.what();
    if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-') {
      message = std::string("unknown subcommand '") + argv[1] + "' (" + SubcommandNames(app) + ")";
    }
    return dmarsim::UsageFailure(message, std::cerr, Chosen(app));
  }
  if (app.get_subcommands().empty()) {
    return dmarsim::UsageFailure("a subcommand is required: " + SubcommandNames(app), std::cerr);
  }
  for (const auto& [name, action] : actions) {
    if (name == Chosen(app)) {
      const int code = dmarsim::RunGuarded(action, std::cerr, name);
      if (kEndWithoutTakingDown) {
        std::cout.flush();
        std::_Exit(code);
      }
      return code;
    }
  }
  return dmarsim::kExitInternal; // a subcommand without an action
}
