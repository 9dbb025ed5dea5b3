#include "tools/dmarsim/Commands.h"

#include <fstream>
#include <iterator>
#include <string_view>

#include "sim/Boot.h"
#include "tools/dmarsim/DmarDecoder.h"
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
  sim::Boot boot(ProfileFrom(profilePath));
  boot.Run();
  PrintReport(boot, out, silicon);
  out << "\n";
  WriteOutputs(boot, outDir, out);
  return ExitCode(boot);
}

int DecodeCommand(const std::string& path, std::ostream& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path);
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  DmarDecodeResult result = DecodeDmar(bytes);
  out << result.text;
  return result.ok() ? 0 : 1;
}

} // namespace dmarsim
