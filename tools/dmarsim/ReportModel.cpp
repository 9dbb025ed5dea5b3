#include "tools/dmarsim/ReportModel.h"

#include <algorithm>

#include "Guid/OverlayPcds.h"
#include "sim/Text.h"
#include "sim/profile/AttributeProfile.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/MemoryMap.h"
#include "tools/dmarsim/OverlayTrace.h"
#include "tools/dmarsim/Report.h"

namespace dmarsim {

namespace {

using sim::operator==;

std::vector<InjectedFault> InjectedFaults(const sim::Profile& profile,
                                          const sim::BootRecord& boot) {
  std::vector<InjectedFault> faults;
  for (const auto& refused : boot.refused) {
    faults.push_back({InjectedFault::Kind::Allocation, refused.serial, refused.pages, refused.size,
                      "", "", EFI_OUT_OF_RESOURCES, 0});
  }
  for (std::uint64_t serial : profile.failAllocations) {
    if (serial > boot.allocations) {
      faults.push_back({InjectedFault::Kind::AllocationNotReached, serial, false, 0, "", "",
                        EFI_SUCCESS, boot.allocations});
    }
  }
  for (const auto& call : boot.injectedCalls) {
    faults.push_back({InjectedFault::Kind::ServiceCall, call.number, false, 0, call.service,
                      sim::FromUtf16(call.name.c_str()), call.status, 0});
  }
  for (std::uint64_t serial : profile.attributes.failCalls) {
    if (serial > boot.serviceCalls) {
      faults.push_back({InjectedFault::Kind::ServiceCallNotReached, serial, false, 0, "", "",
                        EFI_SUCCESS, boot.serviceCalls});
    }
  }
  return faults;
}

std::vector<ProtocolField> Protocol(const DMA_REMAP_PROTOCOL& protocol) {
  return {{"DmaRemapEnabled", protocol.DmaRemapEnabled},
          {"DmaProtectionEnabled", protocol.DmaProtectionEnabled},
          {"IioOption3Effective", protocol.IioOption3Effective},
          {"X2ApicEnabled", protocol.X2ApicEnabled},
          {"IioOption5", protocol.IioOption5},
          {"IioOption6", protocol.IioOption6}};
}

std::string ValueText(const std::vector<std::uint8_t>* value) {
  return value == nullptr ? "(absent)" : sim::AttributeValueText(*value);
}

std::string ProfileValueText(const sim::Profile& profile, const std::u16string& name) {
  auto found = profile.attributes.values.find(name);
  return ValueText(found == profile.attributes.values.end() ? nullptr : &found->second);
}

OptionsSection Options(const sim::Profile& profile, const sim::BootRecord& boot,
                       const EntryReadTrace& trace) {
  OptionsSection section;
  section.traced = trace.available;
  section.untracedReason = trace.unavailable;
  section.stops = trace.stops;
  for (std::size_t i = 0; i < std::size(kDmaOptions); i++) {
    DmaOptionRecord option{kDmaOptions[i].name, kDmaOptions[i].offset, std::nullopt, std::nullopt};
    if (kDmaOptions[i].offset < boot.iioCache.size()) {
      option.value = boot.iioCache[kDmaOptions[i].offset];
    }
    if (trace.available) {
      option.decidedBy = trace.options[i];
    }
    section.options.push_back(std::move(option));
  }
  // The entry's reads found the profile's store as the boot began; reads made after the
  // entry may have written the store since.
  for (const char16_t* name :
       {u"ProcVirtualization", u"BootMode", u"KernelDmaProtection", u"HalvoTxt", u"ProcX2Apic"}) {
    AttributeValue value{sim::FromUtf16(name), ProfileValueText(profile, name), EFI_SUCCESS};
    for (const auto& [failed, status] : trace.failedReads) {
      if (failed == value.name) {
        value.status = status;
      }
    }
    section.deciding.push_back(std::move(value));
  }
  section.policyPcd = boot.Pcd(gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN);
  section.store = boot.store;
  for (const auto& name : boot.written) {
    section.written.push_back({sim::FromUtf16(name.c_str()), ValueText(boot.Stored(name))});
  }
  return section;
}

PlatformConfigSection PlatformConfig(const sim::BootRecord& boot) {
  PlatformConfigSection section;
  for (const auto& read : boot.optionReads) {
    section.optionReads.push_back({read.structure, read.status});
  }
  for (const auto& call : boot.pcdCalls) {
    if (call.service == "TokenSetBool" && call.token == PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN) {
      section.writes++;
      if (EFI_ERROR(call.status)) {
        section.failed++;
        section.lastFailure = call.status;
      }
    }
  }
  section.token = PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN;
  section.resizableBar =
      boot.Pcd(gAcpiFeatureTokenSpaceGuid, PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN).value_or(0) != 0;
  return section;
}

TpmRecord Tpm(const sim::BootRecord::Tpm& tpm, const char* title, const char* bank) {
  TpmRecord record{title, bank, tpm.calls, {}, sim::HexText(tpm.pcr7.data(), tpm.pcr7.size())};
  for (const auto& event : tpm.events) {
    record.events.push_back(
        {event.pcr, event.type, std::string(event.data.begin(), event.data.end())});
  }
  return record;
}

MeasurementSection Measurement(const sim::BootRecord& boot) {
  MeasurementSection section;
  section.endOfDxe = boot.endOfDxe;
  if (boot.tpm2) {
    section.tpm2 = Tpm(*boot.tpm2, "TPM 2.0", "sha256");
  }
  if (boot.tpm12) {
    section.tpm12 = Tpm(*boot.tpm12, "TPM 1.2", "sha1");
  }
  return section;
}

SerialSection Serial(const sim::Profile& profile, const sim::BootRecord& boot) {
  SerialSection section{boot.com1,
                        boot.com2,
                        boot.redirectPresent,
                        profile.diagnostics.redirect.mask,
                        boot.redirectMessages,
                        {}};
  for (const auto& device : boot.serialIo) {
    section.serialIo.push_back({device.usb, device.writes, device.received});
  }
  return section;
}

} // namespace

Report BuildReport(const sim::Profile& profile, const sim::BootRecord& boot,
                   const ReportExtras& extras) {
  Report report;
  report.profileName = profile.name;
  report.profileFile = profile.file;
  report.profileDescription = profile.description;
  report.started = boot.started;
  report.entryStatus = boot.entryStatus;
  if (boot.halt) {
    report.halted = boot.halt->reason;
    report.haltKind = sim::HaltKindName(boot.halt->kind);
    report.haltPhase = boot.halt->phase;
  }
  report.breakpoints = boot.breakpoints;
  report.exitCode = ExitCode(boot);
  report.faultsInjected = !profile.failAllocations.empty() || !profile.attributes.failCalls.empty();
  report.faults = InjectedFaults(profile, boot);
  if (boot.protocol) {
    report.protocol = Protocol(*boot.protocol);
  } else if (boot.protocolAddress != 0) {
    report.protocolUnreadableAt = boot.protocolAddress;
  }

  EntryReadTrace own;
  const EntryReadTrace* trace = extras.deciders;
  if (trace == nullptr) {
    own = TraceEntryRead(profile);
    trace = &own;
  }
  report.options = Options(profile, boot, *trace);
  report.processor.remap = trace->remap;
  report.processor.power = trace->power;
  if (extras.silicon && extras.silicon->available) {
    report.processor.socketCount = extras.silicon->socketCount;
    report.processor.thirdAndFourth = extras.silicon->thirdAndFourth;
    report.processor.presence = extras.silicon->presence;
  }
  report.platformConfig = PlatformConfig(boot);

  for (const auto& insert : boot.inserts) {
    report.insertions.push_back(
        {insert.type, DmarStructureName(insert.type), insert.label, insert.status});
  }
  report.table.fetched = boot.fetch.attempted;
  report.table.status = boot.fetch.status;
  report.table.bytes = boot.fetch.table;
  if (!report.table.bytes.empty()) {
    report.table.decoded = DecodeDmar(report.table.bytes);
    report.table.lint = LintDmar(report.table.decoded.decoding, MemoryMapOf(profile));
  }
  report.table.hexdump = extras.hexdump;
  report.measurement = Measurement(boot);
  if (boot.halt) {
    report.measurement.haltedIn = report.haltPhase;
    if (!report.table.fetched || report.haltPhase == "the table fetch") {
      report.table.haltedIn = report.haltPhase;
    }
  }
  report.memory.allocations = boot.allocations;
  for (const auto& allocation : boot.outstanding) {
    report.memory.held.push_back(
        {allocation.serial, allocation.pages, allocation.size, MemoryTypeName(allocation.type)});
  }
  report.silicon = extras.silicon;
  // A halt of the queries' own boot ends the run as one of the reported boot would.
  if (!report.halted && extras.silicon && !extras.silicon->haltedDuring.empty()) {
    report.halted = extras.silicon->haltedDuring;
    report.haltKind = sim::HaltKindName(extras.silicon->haltKind);
    report.haltPhase = "a query";
    report.exitCode = kExitHalted;
  }
  report.serial = Serial(profile, boot);
  if (extras.traceIo != nullptr) {
    report.io = BuildIoSection(boot, *extras.traceIo);
  }
  return report;
}

Report BuildReport(sim::Boot& boot, const ReportExtras& extras) {
  const sim::BootRecord record = boot.Record();
  return BuildReport(boot.profile(), record, extras);
}

} // namespace dmarsim
