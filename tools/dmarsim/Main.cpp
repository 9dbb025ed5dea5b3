// dmarsim: boots the DMA-remapping driver on a simulated platform described by a
// profile, and shows the DMAR table, the options, the serial log and the TPM log.
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/Export.h"
#include "tools/dmarsim/LintCommandLine.h"
#include "tools/dmarsim/Options.h"

namespace {

// The subcommand on the command line, for the help a usage error points at.
std::string Chosen(const CLI::App& app) {
  auto chosen = app.get_subcommands();
  return chosen.empty() ? "" : chosen[0]->get_name();
}

// "run, decode or options": every subcommand, for the messages that list them.
std::string SubcommandNames(CLI::App& app) {
  auto all = app.get_subcommands([](CLI::App*) { return true; });
  std::string names;
  for (std::size_t i = 0; i < all.size(); i++) {
    names += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i]->get_name();
  }
  return names;
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"dmarsim: boot the DMA-remapping driver against a platform profile"};
  app.set_version_flag("--version", std::string("dmarsim ") + DMARSIM_VERSION);
  // At most one; none is reported below with the list of subcommands.
  app.require_subcommand(0, 1);
  app.footer(dmarsim::kExitCodeHelp);

  std::string profilePath;
  std::string outDir = "out";
  auto* run = app.add_subcommand("run", "boot the driver and write DMAR.dat and the logs");
  auto* runProfile = run->add_option("--profile", profilePath,
                                     "platform profile (TOML); default: the built-in one")
                         ->type_name("FILE");
  auto* runOut = run->add_option("--out", outDir, "output directory (created when missing)")
                     ->type_name("DIR")
                     ->capture_default_str();
  std::vector<std::string> cpuRevision;
  run->add_option("--cpu-revision", cpuRevision,
                  "ask IsCpuAndRevision for processor TYPE and revision REV (such as 6 0x55)")
      ->expected(2)
      ->type_name("TYPE REV");
  bool json = false, hexdump = false;
  run->add_flag("--json", json,
                "print the whole report as one JSON document (schemaVersion 1) instead of text");
  run->add_flag("--hexdump", hexdump, "add a hex dump of the published table to the report");
  std::string traceIo;
  auto* traceIoOption =
      run->add_option("--trace-io", traceIo,
                      "add every port and MMIO access in order with the device that answered; "
                      "FILTER (optional) is a comma-separated list of device names (cmos, "
                      "superio, com1, com2, delay, progress, hsiox, smi-enable, pm-timer, ecam, "
                      "none) and port or address ranges such as 0x3F8-0x3FF")
          ->expected(0, 1)
          ->type_name("[FILTER]");

  std::string exportProfile;
  std::string exportDir = "out";
  auto* exportCommand = app.add_subcommand(
      "export", "write the platform description the platform application boots in firmware");
  auto* exportProfileOption = exportCommand
                                  ->add_option("--profile", exportProfile,
                                               "platform profile (TOML); default: the built-in one")
                                  ->type_name("FILE");
  auto* exportOut =
      exportCommand->add_option("--out", exportDir, "output directory (created when missing)")
          ->type_name("DIR")
          ->capture_default_str();

  std::string decodePath;
  std::string decodeMemoryMap;
  auto* decode = app.add_subcommand("decode", "decode a DMAR table file and lint it");
  decode->add_option("FILE", decodePath, "DMAR table (binary; - for standard input)")
      ->required()
      ->type_name("");
  dmarsim::AddMemoryMapOption(*decode, decodeMemoryMap);

  dmarsim::LintRequest lintRequest;
  dmarsim::DiffRequest diffRequest;
  dmarsim::TableOperands lintTables, diffTables;
  auto* lint = dmarsim::AddLintCommand(app, lintRequest, lintTables);
  auto* diff = dmarsim::AddDiffCommand(app, diffRequest, diffTables);

  dmarsim::OptionsRequest optionsRequest;
  std::string offsetText;
  std::string sizeText;
  auto* options = app.add_subcommand(
      "options",
      "boot (entry only) and print a setup structure's bytes as GetOptionData reads them");
  auto* optionsProfile = options
                             ->add_option("--profile", optionsRequest.profilePath,
                                          "platform profile (TOML); default: the built-in one")
                             ->type_name("FILE");
  options->add_flag("--trace", optionsRequest.trace,
                    "show which overlay step changed which bytes, old and new values");
  options
      ->add_option("STRUCTURE", optionsRequest.structure,
                   "setup structure, such as SocketIioConfig")
      ->required()
      ->type_name("");
  auto* offsetOption =
      options
          ->add_option("OFFSET", offsetText,
                       "byte offset, decimal or 0x hex (default: the whole structure)")
          ->type_name("");
  auto* sizeOption = options->add_option("SIZE", sizeText, "byte count (default: 1 with an offset)")
                         ->type_name("");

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

  return dmarsim::RunGuarded(
      [&]() -> int {
        // An empty path would silently mean the built-in profile or the current directory.
        for (const auto& [option, path] :
             {std::pair{runProfile, &profilePath}, std::pair{runOut, &outDir},
              std::pair{optionsProfile, &optionsRequest.profilePath},
              std::pair{exportProfileOption, &exportProfile}, std::pair{exportOut, &exportDir}}) {
          if (option->count() != 0 && path->empty()) {
            throw dmarsim::UsageError(option->get_name() + ": the path is empty");
          }
        }
        if (*run) {
          dmarsim::SiliconQuery silicon;
          if (!cpuRevision.empty()) {
            silicon.cpuRevision = {static_cast<std::uint8_t>(dmarsim::ParseNumber(
                                       cpuRevision[0], "--cpu-revision TYPE", 0xFF)),
                                   static_cast<std::uint16_t>(dmarsim::ParseNumber(
                                       cpuRevision[1], "--cpu-revision REV", 0xFFFF))};
          }
          dmarsim::RunRequest request(silicon);
          request.json = json;
          request.hexdump = hexdump;
          if (traceIoOption->count() > 0) {
            try {
              request.traceIo =
                  traceIo.empty() ? dmarsim::IoFilter{} : dmarsim::ParseIoFilter(traceIo);
            } catch (const std::invalid_argument& error) {
              throw dmarsim::UsageError(std::string("--trace-io: ") + error.what());
            }
          }
          return dmarsim::RunCommand(profilePath, outDir, std::cout, request);
        }
        if (*options) {
          if (offsetOption->count() != 0) {
            optionsRequest.offset = dmarsim::ParseNumber(offsetText, "OFFSET", UINT64_MAX);
          }
          if (sizeOption->count() != 0) {
            optionsRequest.size = dmarsim::ParseNumber(sizeText, "SIZE", UINT64_MAX);
          }
          return dmarsim::OptionsCommand(optionsRequest, std::cout);
        }
        if (*exportCommand) {
          return dmarsim::ExportCommand(exportProfile, exportDir, std::cout);
        }
        if (*decode) {
          return dmarsim::DecodeCommand(decodePath, std::cout, decodeMemoryMap);
        }
        if (*lint) {
          dmarsim::FinishLintCommand(*lint, lintTables, lintRequest);
          return dmarsim::LintCommand(lintRequest, std::cout);
        }
        if (*diff) {
          dmarsim::FinishDiffCommand(*diff, diffTables, diffRequest);
          return dmarsim::DiffCommand(diffRequest, std::cout);
        }
        return dmarsim::kExitInternal; // a subcommand without a branch here
      },
      std::cerr, Chosen(app));
}
