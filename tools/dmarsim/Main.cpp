// dmarsim: boots the DMA-remapping driver on a simulated platform described by a
// profile, and shows the DMAR table, the options, the serial log and the TPM log.
#include <fstream>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "sim/profile/ProfileTable.h"
#include "tools/dmarsim/Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"dmarsim: boot the DMA-remapping driver against a platform profile"};
  app.require_subcommand(1);

  std::string profilePath;
  std::string outDir = "out";
  auto* run = app.add_subcommand("run", "boot the driver and write DMAR.dat and the logs");
  run->add_option("--profile", profilePath, "platform profile (TOML); default: the built-in one");
  run->add_option("--out", outDir, "output directory")->capture_default_str();

  std::string decodePath;
  auto* decode = app.add_subcommand("decode", "decode a DMAR table file");
  decode->add_option("FILE", decodePath, "DMAR table (binary)")->required();

  CLI11_PARSE(app, argc, argv);
  try {
    if (*run) {
      return dmarsim::RunCommand(profilePath, outDir, std::cout);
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
