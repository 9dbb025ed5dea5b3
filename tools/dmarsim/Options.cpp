#include "tools/dmarsim/Options.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "Guid/OverlayPcds.h"
#include "Library/SetupLib/SetupStructures.h"
#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/SetupNames.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/HexDump.h"
#include "tools/dmarsim/OverlayTrace.h"
#include "tools/dmarsim/ProcessorReport.h"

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

std::string StoreValue(sim::Boot& boot, const char16_t* name) {
  const auto& store = boot.attributes().Store();
  auto found = store.find(name);
  return found == store.end() ? "(absent)" : sim::AttributeValueText(found->second);
}

// The value the entry's reads found: the profile's store as the boot began (reads made
// after the entry may have written the store since).
std::string EntryStoreValue(sim::Boot& boot, const char16_t* name) {
  const auto& store = boot.profile().attributes.values;
  auto found = store.find(name);
  return found == store.end() ? "(absent)" : sim::AttributeValueText(found->second);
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
  sim::Boot boot(ProfileFrom(request.profilePath));
  boot.machine().SetTracing(false);
  boot.Start();
  if (boot.halted()) {
    out << "MACHINE HALTED during the entry: " << boot.machine().HaltReason() << "\n";
    return kExitHalted;
  }
  if (request.trace) {
    PrintOverlayTrace(TraceOverlayPass(boot, info), offset, offset + size, out);
  }
  auto getOption = boot.image().Symbol<GET_OPTION_DATA>("GetOptionData");
  if (getOption == nullptr) {
    throw std::runtime_error("the image exports no GetOptionData");
  }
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

EntryReadTrace TraceEntryRead(const sim::Profile& profile) {
  // A boot of its own: the traced steps print, allocate and write PCDs, and none of that
  // may reach the boot the report is about.
  sim::Boot boot(profile);
  boot.machine().SetTracing(false);
  boot.Start();
  if (boot.halted()) {
    EntryReadTrace result;
    result.unavailable = "the machine halted during the entry";
    return result;
  }
  return TraceEntryRead(boot);
}

EntryReadTrace TraceEntryRead(sim::Boot& boot) {
  EntryReadTrace result;
  // The profile's numbered faults count for its boot, not for the traced steps.
  boot.firmware().ClearAllocationFaults();
  boot.attributes().ClearCallFaults();
  const sim::SetupStructureInfo& iio = sim::kSetupStructures[0];
  OverlayTrace trace = TraceOverlayPass(boot, iio);
  if (!trace.cached || trace.missing != 0) {
    result.unavailable = trace.cached ? "the image exports no overlay pass table"
                                      : "the image exports no setup cache";
    return result;
  }
  result.available = true;
  for (const DmaOption& option : kDmaOptions) {
    Decider decider = DecideByte(boot, trace, option.offset);
    OptionDecider entry;
    entry.text = DeciderText(decider);
    if (decider.step != nullptr) {
      entry.step = decider.step->number;
      entry.stepName = decider.step->name;
    }
    entry.attribute = sim::FromUtf16(decider.attribute.c_str());
    entry.value = decider.value;
    for (const auto& [name, value] : decider.read) {
      entry.read.push_back({sim::FromUtf16(name.c_str()), value});
    }
    result.options.push_back(std::move(entry));
  }
  for (const StepTrace& step : trace.steps) {
    const std::string prefix = sim::Sprintf("step %u %s ", step.number, step.name);
    if (step.stoppedAt) {
      result.stops.push_back(prefix + StopText(step));
    } else if (std::string failed = FailedReadText(step); !failed.empty()) {
      result.failedReads.push_back(prefix + failed);
    }
  }
  if (trace.halted) {
    result.stops.push_back("the machine halted in the traced pass");
  }
  return result;
}

void PrintAttributeReport(sim::Boot& boot, std::ostream& out, const EntryReadTrace* trace) {
  EntryReadTrace own;
  if (trace == nullptr) {
    own = TraceEntryRead(boot.profile());
    trace = &own;
  }
  out << "DMA options as the entry read them (SocketIioConfig after the last overlay pass;\n"
         "decided by the step that last wrote the byte in a traced pass)\n";
  UINT8* iio = boot.started() ? CachedCopy(boot, sim::kSetupStructures[0]) : nullptr;
  for (std::size_t i = 0; i < std::size(kDmaOptions); i++) {
    const DmaOption& option = kDmaOptions[i];
    if (iio == nullptr) {
      out << sim::Sprintf("  %-21s (not read)\n", option.name);
      continue;
    }
    out << sim::Sprintf("  %-21s %u   %s\n", option.name, iio[option.offset],
                        trace->available ? trace->options[i].text.c_str()
                                         : ("not traced: " + trace->unavailable).c_str());
  }
  for (const std::string& stop : trace->stops) {
    out << "  " << stop << "\n";
  }
  for (const std::string& failed : trace->failedReads) {
    out << "  " << failed << "\n";
  }
  out << "  Deciding attributes:";
  for (const char16_t* name :
       {u"ProcVirtualization", u"BootMode", u"KernelDmaProtection", u"HalvoTxt", u"ProcX2Apic"}) {
    out << " " << sim::FromUtf16(name) << "=" << EntryStoreValue(boot, name);
  }
  auto policy =
      boot.pcds().Value(gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN);
  out << sim::Sprintf("\n  DMA-protection policy PCD now 0x%02llX\n",
                      static_cast<unsigned long long>(policy.value_or(0)));

  out << "\nAttribute store after the boot\n";
  const auto& store = boot.attributes().Store();
  std::vector<std::u16string> written;
  for (const auto& name : boot.attributes().Written()) {
    if (std::find(written.begin(), written.end(), name) == written.end()) {
      written.push_back(name);
    }
  }
  out << sim::Sprintf("  %zu attribute(s); written by the driver:%s\n", store.size(),
                      written.empty() ? " none" : "");
  for (const auto& name : written) {
    out << "    " << sim::FromUtf16(name.c_str()) << " = " << StoreValue(boot, name.c_str())
        << "\n";
  }
}

} // namespace dmarsim
