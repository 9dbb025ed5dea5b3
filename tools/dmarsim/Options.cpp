#include "tools/dmarsim/Options.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "sim/Text.h"
#include "sim/profile/SetupNames.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/HexDump.h"
#include "tools/dmarsim/ProcessorReport.h"
#include "tools/dmarsim/Worker.h"
#include "tools/dmarsim/TraceText.h"

namespace dmarsim {

namespace {

typedef EFI_STATUS(EFIAPI* GET_OPTION_DATA)(const EFI_GUID* Guid, UINTN Offset, VOID* Buffer,
                                            UINTN Size);

const sim::SetupStructureInfo& Structure(const std::string& name) {
  const sim::SetupStructureInfo* info = sim::FindSetupStructureInfo(name);
  if (info == nullptr) {
    std::string names;
    for (const auto& known : sim::kSetupStructures) {
      names += std::string(names.empty() ? "" : ", ") + known.name;
    }
    throw UsageError("STRUCTURE: unknown setup structure '" + name + "' (one of " + names + ")");
  }
  return *info;
}

} // namespace

namespace {

// The read on the image: the entry, the profile's option reads, the trace when asked, the
// read itself. Tells phase of each part as it begins.
int ReadOnImage(const sim::Profile& profile, const OptionsRequest& request,
                const sim::SetupStructureInfo& info, std::uint64_t offset, std::uint64_t size,
                std::ostream& out, const std::function<void(const std::string&)>& phase) {
  sim::BootOptions options;
  options.onPhase = [&phase](const std::string& name) {
    if (!name.empty()) {
      phase(name);
    }
  };
  sim::Boot boot(profile, std::move(options));
  boot.machine().SetTracing(false);
  boot.Start();
  if (boot.halted()) {
    out << "MACHINE HALTED during the entry: " << boot.machine().HaltReason() << "\n";
    return kExitHalted;
  }
  // The profile's consumers read first: what their reads left (attributes a rule wrote,
  // bytes a fixed value now keeps) is what the next consumer, this read, sees.
  boot.ReadOptions();
  if (boot.halted()) {
    out << "MACHINE HALTED in the profile's option reads: " << boot.machine().HaltReason() << "\n";
    return kExitHalted;
  }
  if (request.trace) {
    phase("the traced pass");
    PrintPassTrace(TracePass(boot, info), offset, offset + size, out);
  }
  auto getOption = boot.image().Symbol<GET_OPTION_DATA>("GetOptionData");
  if (getOption == nullptr) {
    throw std::runtime_error("the image exports no GetOptionData");
  }
  phase("GetOptionData");
  std::vector<std::uint8_t> bytes(size, 0);
  EFI_STATUS status = EFI_NOT_STARTED;
  if (!boot.OnProcessor([&] { status = getOption(info.guid, offset, bytes.data(), size); })) {
    out << "MACHINE HALTED in GetOptionData: " << boot.machine().HaltReason() << "\n";
    return kExitHalted;
  }
  out << sim::Sprintf("GetOptionData(%s, 0x%llX, %llu): %s\n", info.name,
                      static_cast<unsigned long long>(offset),
                      static_cast<unsigned long long>(size), sim::StatusText(status).c_str());
  if (EFI_ERROR(status)) {
    return kExitDriverFailed;
  }
  HexDump(bytes, offset, out);
  PrintDriverAttributeWrites(boot, out);
  return kExitSuccess;
}

} // namespace

int OptionsCommand(const OptionsRequest& request, std::ostream& out) {
  const sim::SetupStructureInfo& info = Structure(request.structure);
  const std::uint64_t offset = request.offset.value_or(0);
  const std::uint64_t size = request.size.value_or(request.offset ? 1 : info.size);
  // The bytes are read into a buffer of SIZE bytes; no read of the structure needs more.
  // A read that starts inside and runs past the end still goes to GetOptionData, whose
  // refusal is worth seeing.
  if (size > info.size) {
    throw UsageError(sim::Sprintf("SIZE: %llu bytes is more than %s holds (%zu bytes)",
                                  static_cast<unsigned long long>(size), info.name,
                                  static_cast<std::size_t>(info.size)));
  }
  const sim::Profile profile = ProfileFrom(request.profilePath);
  if (request.inProcess) {
    return ReadOnImage(profile, request, info, offset, size, out, [](const std::string&) {});
  }
  // In a worker, the text goes to the supervisor as each part of the read begins.
  Worker worker(
      [&](const nlohmann::json&, WorkerChannel& channel) {
        std::ostringstream text;
        auto flush = [&] {
          if (!text.str().empty()) {
            channel.Send({{"text", text.str()}});
            text.str("");
          }
        };
        const int code =
            ReadOnImage(profile, request, info, offset, size, text, [&](const std::string& phase) {
              flush();
              channel.Phase(phase);
            });
        flush();
        channel.Send({{"exit", code}});
      },
      profile.wallMilliseconds);
  const WorkerReply reply = worker.Ask(nlohmann::json::object());
  RethrowWorkerError(reply);
  int code = kExitInternal;
  for (const nlohmann::json& record : reply.records) {
    out << record.value("text", "");
    code = record.value("exit", code);
  }
  if (reply.crash) {
    out << "MACHINE HALTED (crash, in " << reply.phase << "): " << *reply.crash << "\n";
    return kExitHalted;
  }
  return code;
}

EntryReadTrace TraceEntryRead(const sim::Profile& profile) {
  // A boot of its own: the traced steps print, allocate and write PCDs, and none of that
  // may reach the boot the report is about.
  sim::Boot boot(profile);
  boot.machine().SetTracing(false);
  boot.Start();
  if (boot.halted()) {
    EntryReadTrace result;
    result.gap = TraceGap::HaltedDuringEntry;
    return result;
  }
  return TraceEntryRead(boot);
}

EntryReadTrace TraceEntryRead(sim::Boot& boot) {
  EntryReadTrace result;
  // The profile's numbered faults count for its boot, not for the traced steps.
  boot.firmware().ClearAllocationFaults();
  boot.attributes().ClearCallFaults();
  result.entry = TracePass(boot, StructureOf(IIO_DMA_REMAP_ENABLED));
  if (result.entry.gap == TraceGap::HaltedInPass) {
    result.power.gap = TraceGap::HaltedInPass;
  } else {
    result.power = TracePass(boot, StructureOf(PM_PACKAGE_POWER_LIMIT));
  }
  return result;
}

} // namespace dmarsim
