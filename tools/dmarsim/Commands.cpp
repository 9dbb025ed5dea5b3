#include "tools/dmarsim/Commands.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "sim/Boot.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/JsonReport.h"
#include "tools/dmarsim/Report.h"

extern const std::string_view kDefaultProfileToml;

namespace dmarsim {

namespace {

// What the report asks of the driver, asked in a boot beside the reported one, so that
// nothing of it reaches that boot or its logs: the profile booted up to End of DXE (not
// signalled), then the option trace over the SocketIioConfig the entry left and the
// silicon queries, as other platform drivers late in DXE would ask them.
SiliconFacts AskApart(const sim::Profile& profile, const SiliconQuery& query,
                      EntryReadTrace& deciders) {
  sim::Profile own = profile;
  own.signalEndOfDxe = false;
  sim::Boot boot(own);
  std::optional<SiliconFacts> facts;
  boot.Run([&] {
    deciders = TraceEntryRead(boot);
    facts = QuerySiliconApart(boot, query);
  });
  if (!facts) {
    // The machine halted before: both say so.
    deciders.unavailable = "the machine halted before the trace";
    facts = QuerySiliconApart(boot, query);
  }
  return *facts;
}

} // namespace

sim::Profile DefaultProfile() {
  return sim::ParseProfile(kDefaultProfileToml, "default.toml");
}

sim::Profile ProfileFrom(const std::string& path) {
  return path.empty() ? DefaultProfile() : sim::LoadProfile(path);
}

int RunCommand(const std::string& profilePath, const std::string& outDir, std::ostream& out,
               const RunRequest& request) {
  const sim::Profile profile = ProfileFrom(profilePath);
  EntryReadTrace deciders;
  ReportExtras extras;
  extras.silicon = AskApart(profile, request.silicon, deciders);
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
