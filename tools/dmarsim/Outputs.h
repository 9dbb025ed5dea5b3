// The output directory of `dmarsim run`: checked before the boot, and written so that it
// holds this run's files only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dmarsim {

// Every file `run` can write. A run removes those of them it did not write this time, so
// no file of an earlier run is mistaken for this one's (an event log from a run that
// measured, a table from a run whose fetch failed). A new output is added here.
inline constexpr const char* kRunOutputs[] = {
    "DMAR.dat",
    "eventlog.bin",
    "serial.log",
    "serial-com2.log",
};

// Creates dir when missing and checks that it is a directory this process can write;
// throws OutputError naming --out and the system's reason.
void PrepareOutputDirectory(const std::filesystem::path& dir);

// Writes the outputs of one run and lists each on out ("wrote out/DMAR.dat").
class OutputWriter {
public:
  OutputWriter(std::filesystem::path dir, std::ostream& out);

  // Writes name (one of kRunOutputs); note is shown after the path. Throws OutputError.
  void Write(const std::string& name, std::string_view bytes, const std::string& note = "");
  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes,
             const std::string& note = "");
  // Removes the outputs this run did not write, and lists them.
  void Finish();
  // The paths written, in the order of kRunOutputs.
  std::vector<std::string> Written() const;

private:
  std::filesystem::path dir_;
  std::ostream& out_;
  std::set<std::string> written_;
};

} // namespace dmarsim
