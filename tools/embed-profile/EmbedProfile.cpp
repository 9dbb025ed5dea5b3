// embed-profile: parses a profile and writes it as a C++ source file that builds the same
// profile without parsing (the build prepares the built-in profile this way).
//   embed-profile PROFILE.toml NAME OUTPUT.cpp
#include <filesystem>
#include <fstream>
#include <iostream>

#include "sim/ReadFile.h"
#include "sim/profile/ProfileSource.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed-profile PROFILE.toml NAME OUTPUT.cpp\n";
    return 64;
  }
  try {
    // Named by its file name, as the tool names the text it carries.
    std::string text, reason;
    if (!sim::ReadWholeFile(argv[1], text, reason)) {
      std::cerr << "embed-profile: cannot read " << argv[1] << ": " << reason << "\n";
      return 1;
    }
    const sim::Profile profile =
        sim::ParseProfile(text, std::filesystem::path(argv[1]).filename().string());
    std::ofstream out(argv[3], std::ios::trunc);
    out << sim::ProfileSource(profile, argv[2]);
    out.close();
    if (!out) {
      std::cerr << "embed-profile: cannot write " << argv[3] << "\n";
      return 1;
    }
  } catch (const std::exception& error) {
    std::cerr << "embed-profile: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
