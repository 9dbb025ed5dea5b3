#include "tools/dmarsim/Commands.h"

#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "sim/Boot.h"
#include "sim/profile/Profile.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/DmarLint.h"
#include "tools/dmarsim/InputFile.h"
#include "tools/dmarsim/MemoryMap.h"
#include "tools/dmarsim/JsonReport.h"
#include "tools/dmarsim/Outputs.h"
#include "tools/dmarsim/Report.h"
#include "tools/dmarsim/RunBoot.h"

namespace dmarsim {

sim::Profile DefaultProfile() {
  return sim::DefaultProfile();
}

sim::Profile ProfileFrom(const std::string& path) {
  return path.empty() ? DefaultProfile() : sim::LoadProfile(path);
}

int RunCommand(const std::string& profilePath, const std::string& outDir, std::ostream& out,
               const RunRequest& request) {
  const sim::Profile profile = ProfileFrom(profilePath);
  const RunBootRequest boot{request.silicon, request.traceIo.has_value(), request.processEndsAfter};
  std::optional<Worker> worker; // reaped once the report is out
  if (!request.inProcess) {
    StartRunWorker(worker, profile, boot);
  }
  // Before the report, so that a bad --out does not come after a whole report.
  PrepareOutputDirectory(outDir);
  const RunBoots boots = request.inProcess ? BootInProcess(profile, boot) : CollectRun(*worker);
  ReportExtras extras;
  extras.silicon = boots.silicon;
  extras.deciders = &boots.deciders;
  extras.hexdump = request.hexdump;
  extras.traceIo = request.traceIo ? &*request.traceIo : nullptr;
  extras.reference = boots.reference ? &*boots.reference : nullptr;
  extras.attributesRead = &boots.attributesRead;
  Report report = BuildReport(profile, boots.record, extras);
  if (request.json) {
    std::ostringstream listing; // only the document goes to out; it lists the files
    report.outputs = WriteOutputs(boots.record, outDir, listing, OutputDirectory::kPrepared);
    WriteJsonReport(report, out);
  } else {
    PrintReport(report, out);
    out << "\n";
    WriteOutputs(boots.record, outDir, out, OutputDirectory::kPrepared);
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
