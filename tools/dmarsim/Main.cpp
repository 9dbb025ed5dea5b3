// dmarsim: boots the DMA-remapping driver on a simulated platform described by a
// profile, and shows the DMAR table, the options, the serial log and the TPM log.
#include <fstream>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "sim/profile/ProfileTable.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/Export.h"
#include "tools/dmarsim/Options.h"

int main(int argc, char** argv) {
  CLI::App app{"dmarsim: boot the DMA-remapping driver against a platform profile"};
  app.require_subcommand(1);

  std::string profilePath;
  std::string outDir = "out";
  auto* run = app.add_subcommand("run", "boot the driver and write DMAR.dat and the logs");
  run->add_option("--profile", profilePath, "platform profile (TOML); default: the built-in one");
  run->add_option("--out", outDir, "output directory")->capture_default_str();
  std::vector<std::string> cpuRevision;
  run->add_option("--cpu-revision", cpuRevision,
                  "ask IsCpuAndRevision for processor TYPE and revision REV (such as 6 0x55)")
      ->expected(2);

  std::string exportProfile;
  std::string exportDir = "out";
  auto* exportCommand = app.add_subcommand(
      "export", "write the platform description the platform application boots in firmware");
  exportCommand->add_option("--profile", exportProfile,
                            "platform profile (TOML); default: the built-in one");
  exportCommand->add_option("--out", exportDir, "output directory")->capture_default_str();

  std::string decodePath;
  auto* decode = app.add_subcommand("decode", "decode a DMAR table file");
  decode->add_option("FILE", decodePath, "DMAR table (binary)")->required();

  dmarsim::OptionsRequest optionsRequest;
  auto* options = app.add_subcommand(
      "options",
      "boot (entry only) and print a setup structure's bytes as GetOptionData reads them");
  options->add_option("--profile", optionsRequest.profilePath,
                      "platform profile (TOML); default: the built-in one");
  options->add_flag("--trace", optionsRequest.trace,
                    "show which overlay step changed which bytes, old and new values");
  options
      ->add_option("STRUCTURE", optionsRequest.structure,
                   "setup structure, such as SocketIioConfig")
      ->required();
  options->add_option("OFFSET", optionsRequest.offset,
                      "byte offset (default: the whole structure)");
  options->add_option("SIZE", optionsRequest.size, "byte count (default: 1 with an offset)");

  CLI11_PARSE(app, argc, argv);
  try {
    if (*run) {
      dmarsim::SiliconQuery silicon;
      if (!cpuRevision.empty()) {
        unsigned long type = std::stoul(cpuRevision[0], nullptr, 0);
        unsigned long revision = std::stoul(cpuRevision[1], nullptr, 0);
        if (type > 0xFF || revision > 0xFFFF) {
          throw std::runtime_error("--cpu-revision: TYPE is 0 to 255, REV 0 to 0xFFFF");
        }
        silicon.cpuRevision = {static_cast<std::uint8_t>(type),
                               static_cast<std::uint16_t>(revision)};
      }
      return dmarsim::RunCommand(profilePath, outDir, std::cout, silicon);
    }
    if (*options) {
      return dmarsim::OptionsCommand(optionsRequest, std::cout);
    }
    if (*exportCommand) {
      return dmarsim::ExportCommand(exportProfile, exportDir, std::cout);
    }
    if (*decode) {
      return dmarsim::DecodeCommand(decodePath, std::cout);
    }
  } catch (const sim::ProfileError& error) {
    std::cerr << "dmarsim: " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "dmarsim: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
