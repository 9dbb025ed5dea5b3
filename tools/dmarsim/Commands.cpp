#include "tools/dmarsim/Commands.h"

#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "sim/Boot.h"
#include "sim/profile/BuiltInProfile.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/DmarLint.h"
#include "tools/dmarsim/InputFile.h"
#include "tools/dmarsim/MemoryMap.h"
#include "tools/dmarsim/JsonReport.h"
#include "tools/dmarsim/Outputs.h"
#include "tools/dmarsim/Report.h"

namespace dmarsim {

namespace {

// What the report asks of the driver, asked in a boot beside the reported one, so that
// nothing of it reaches that boot or its logs: the profile booted up to End of DXE (not
// signalled), then the option trace over the SocketIioConfig the entry left and the
// silicon queries, as other platform drivers late in DXE would ask them. It runs on the
// reported boot's image, reset for it and put back afterwards, and takes that boot's
// measurement of the performance counter.
SiliconFacts AskApart(sim::Boot& reported, const SiliconQuery& query, EntryReadTrace& deciders) {
  sim::Boot boot(reported.profile(), {.beside = &reported});
  // Only the queries' own port accesses are shown.
  boot.machine().SetTracing(false);
  std::optional<SiliconFacts> facts;
  // The trace stands for the entry's read: later consumers' reads would have moved the
  // attribute store on first.
  boot.Run(
      [&] {
        deciders = TraceEntryRead(boot);
        boot.machine().SetTracing(true);
        facts = QuerySiliconApart(boot, query);
      },
      {.optionReads = true, .endOfDxe = true});
  if (!facts) {
    // The machine halted before: both say so.
    deciders.gap = TraceGap::HaltedBeforeTheTrace;
    boot.machine().SetTracing(true);
    facts = QuerySiliconApart(boot, query);
  }
  return *facts;
}

} // namespace

sim::Profile DefaultProfile() {
  return BuiltInProfile();
}

sim::Profile ProfileFrom(const std::string& path) {
  return path.empty() ? DefaultProfile() : sim::LoadProfile(path);
}

int RunCommand(const std::string& profilePath, const std::string& outDir, std::ostream& out,
               const RunRequest& request) {
  auto owned = std::make_unique<sim::Boot>(ProfileFrom(profilePath));
  sim::Boot& boot = *owned;
  // Before the boot, so that a bad --out does not come after a whole report.
  PrepareOutputDirectory(outDir);
  boot.machine().SetTracing(request.traceIo.has_value());
  boot.Run();
  EntryReadTrace deciders;
  ReportExtras extras;
  extras.silicon = AskApart(boot, request.silicon, deciders);
  extras.deciders = &deciders;
  extras.hexdump = request.hexdump;
  extras.traceIo = request.traceIo ? &*request.traceIo : nullptr;
  const sim::BootRecord record = boot.Record();
  Report report = BuildReport(boot.profile(), record, extras);
  if (request.json) {
    std::ostringstream listing; // only the document goes to out; it lists the files
    report.outputs = WriteOutputs(record, outDir, listing, OutputDirectory::kPrepared);
    WriteJsonReport(report, out);
  } else {
    PrintReport(report, out);
    out << "\n";
    WriteOutputs(record, outDir, out, OutputDirectory::kPrepared);
  }
  if (request.processEndsAfter) {
    (void)owned.release();
  }
  return report.exitCode;
}

int DecodeCommand(const std::string& path, std::ostream& out, const std::string& memoryMap) {
  const std::string bytes = ReadInputFile(path, "table");
  std::optional<std::vector<sim::MemoryRegion>> memory;
  if (!memoryMap.empty()) {
    memory = ReadMemoryMap(memoryMap);
  }
  const DmarDecoding decoding = DecodeDmarTable(AsBytes(bytes));
  out << DmarText(decoding) << "\n" << LintText(LintDmar(decoding, memory ? &*memory : nullptr));
  return decoding.ok() ? kExitSuccess : kExitBadInput;
}

} // namespace dmarsim
