#include "tools/dmarsim/Commands.h"

#include <string_view>

#include "sim/Boot.h"
#include "sim/ReadFile.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/Outputs.h"
#include "tools/dmarsim/Report.h"

namespace dmarsim {

sim::Profile DefaultProfile() {
  return sim::ParseProfile(sim::DefaultProfileText(), "default.toml");
}

sim::Profile ProfileFrom(const std::string& path) {
  return path.empty() ? DefaultProfile() : sim::LoadProfile(path);
}

int RunCommand(const std::string& profilePath, const std::string& outDir, std::ostream& out,
               const SiliconQuery& silicon) {
  sim::Profile profile = ProfileFrom(profilePath);
  // Before the boot, so that a bad --out does not come after a whole report.
  PrepareOutputDirectory(outDir);
  sim::Boot boot(profile);
  boot.Run();
  PrintReport(boot, out, silicon);
  out << "\n";
  WriteOutputs(boot, outDir, out);
  return ExitCode(boot);
}

int DecodeCommand(const std::string& path, std::ostream& out) {
  std::string bytes;
  std::string reason;
  if (!sim::ReadWholeFile(path, bytes, reason)) {
    throw InputError("cannot read " + path + ": " + reason);
  }
  DmarDecodeResult result =
      DecodeDmar(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  out << result.text;
  return result.ok() ? kExitSuccess : kExitBadInput;
}

} // namespace dmarsim
