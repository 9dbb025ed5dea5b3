#include "tools/dmarsim/Commands.h"

#include <fstream>
#include <iterator>
#include <string_view>

#include "sim/Boot.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/JsonReport.h"
#include "tools/dmarsim/Report.h"

extern const std::string_view kDefaultProfileToml;

namespace dmarsim {

sim::Profile DefaultProfile() {
  return sim::ParseProfile(kDefaultProfileToml, "default.toml");
}

sim::Profile ProfileFrom(const std::string& path) {
  return path.empty() ? DefaultProfile() : sim::LoadProfile(path);
}

int RunCommand(const std::string& profilePath, const std::string& outDir, std::ostream& out,
               const RunRequest& request) {
  const sim::Profile profile = ProfileFrom(profilePath);
  // The option trace and the silicon queries boot on their own first: nothing of them
  // reaches the boot below, whose logs must be what the platform would log.
  const EntryReadTrace deciders = TraceEntryRead(profile);
  ReportExtras extras;
  extras.silicon = QuerySiliconApart(profile, request.silicon);
  extras.deciders = &deciders;
  extras.hexdump = request.hexdump;
  extras.traceIo = request.traceIo ? &*request.traceIo : nullptr;
  sim::Boot boot(profile);
  boot.Run();
  if (request.json) {
    std::vector<std::string> written = WriteOutputs(boot, outDir, nullptr);
    WriteJsonReport(boot, extras, written, out);
  } else {
    PrintReport(boot, out, extras);
    out << "\n";
    WriteOutputs(boot, outDir, &out);
  }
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
