/*
 * Collects the state of a boot into a Report, the plain data that the text renderer prints.
 * BuildReport drives it: the helpers each turn one source, such as the fault logs, the PCD log,
 * the TPM models or the serial ports, into one section. Which step decided an option comes from an
 * EntryReadTrace, either handed in through extras or made here from the profile. Two sections do
 * not stand alone: the options section keeps a pointer to the boot's attribute store, so the boot
 * must outlive any use of it, and the table section needs decoding before lint.
 */
#include "tools/dmarsim/ReportModel.h"

#include <algorithm>

#include "Guid/OverlayPcds.h"
#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/platform/DiagnosticsPlatform.h"
#include "sim/profile/AttributeProfile.h"
#include "sim/profile/SetupNames.h"
#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/MemoryMap.h"
#include "tools/dmarsim/OverlayTrace.h"
#include "tools/dmarsim/Report.h"

namespace dmarsim {

namespace {

using sim::operator==;

// Faults that took effect come from the logs of the firmware and the attribute services. Those
// that did not are found by comparing the requested numbers with the final count: after 40
// allocations a requested 50 is listed as not reached, with 40 as the number made, while a
// requested 40 is not, since the comparison is strict.
std::vector<InjectedFault> InjectedFaults(sim::Boot& boot) {
  const sim::Profile& profile = boot.profile();
  std::vector<InjectedFault> faults;
  for (const auto& refused : boot.firmware().Refused()) {
    faults.push_back({InjectedFault::Kind::Allocation, refused.serial, refused.pages, refused.size,
                      "", "", EFI_OUT_OF_RESOURCES, 0});
  }
  const std::uint64_t allocations = boot.firmware().Allocations();
  for (std::uint64_t serial : profile.failAllocations) {
    if (serial > allocations) {
      faults.push_back({InjectedFault::Kind::AllocationNotReached, serial, false, 0, "", "",
                        EFI_SUCCESS, allocations});
    }
  }
  for (const auto& call : boot.attributes().Injected()) {
    faults.push_back({InjectedFault::Kind::ServiceCall, call.number, false, 0, call.service,
                      sim::FromUtf16(call.name.c_str()), call.status, 0});
  }
  const std::uint64_t calls = boot.attributes().CallCount();
  for (std::uint64_t serial : profile.attributes.failCalls) {
    if (serial > calls) {
      faults.push_back({InjectedFault::Kind::ServiceCallNotReached, serial, false, 0, "", "",
                        EFI_SUCCESS, calls});
    }
  }
  return faults;
}

// Read through the guarded accessor: a record the driver installed at a bad address shows
// as unreadable.
std::optional<std::vector<ProtocolField>> Protocol(sim::Boot& boot) {
  // Empty stands for two cases, no protocol installed and a record that cannot be read.
  // BuildReport tells them apart by the raw pointer.
  const std::optional<DMA_REMAP_PROTOCOL> record = boot.protocolRecord();
  if (!record) {
    return std::nullopt;
  }
  const DMA_REMAP_PROTOCOL* protocol = &*record;
  return std::vector<ProtocolField>{{"DmaRemapEnabled", protocol->DmaRemapEnabled},
                                    {"DmaProtectionEnabled", protocol->DmaProtectionEnabled},
                                    {"IioOption3Effective", protocol->IioOption3Effective},
                                    {"X2ApicEnabled", protocol->X2ApicEnabled},
                                    {"IioOption5", protocol->IioOption5},
                                    {"IioOption6", protocol->IioOption6}};
}

std::string ValueText(const std::vector<std::uint8_t>* value) {
  return value == nullptr ? "(absent)" : sim::AttributeValueText(*value);
}

// Looks the name up in the profile's own values and not in the live store, which the driver may
// have changed during the boot.
std::string ProfileValueText(const sim::Profile& profile, const std::u16string& name) {
  auto found = profile.attributes.values.find(name);
  return ValueText(found == profile.attributes.values.end() ? nullptr : &found->second);
}

OptionsSection Options(sim::Boot& boot, const EntryReadTrace& trace) {
  OptionsSection section;
  section.traced = trace.available;
  section.untracedReason = trace.unavailable;
  section.stops = trace.stops;
  // Without a started boot there is no cached copy to look for. The null then leaves each option's
  // value empty instead of zero. The offsets in kDmaOptions are applied to this structure, so
  // entry 0 of kSetupStructures has to stay the one they belong to.
  UINT8* iio = boot.started() ? CachedCopy(boot, sim::kSetupStructures[0]) : nullptr;
  for (std::size_t i = 0; i < std::size(kDmaOptions); i++) {
    DmaOptionRecord option{kDmaOptions[i].name, kDmaOptions[i].offset, std::nullopt, std::nullopt};
    if (iio != nullptr) {
      option.value = iio[kDmaOptions[i].offset];
    }
    if (trace.available) {
      // The trace's options run parallel to kDmaOptions, so both must keep the same order and
      // length.
      option.decidedBy = trace.options[i];
    }
    section.options.push_back(std::move(option));
  }
  // The entry's reads found the profile's store as the boot began; reads made after the
  // entry may have written the store since.
  for (const char16_t* name :
       {u"ProcVirtualization", u"BootMode", u"KernelDmaProtection", u"HalvoTxt", u"ProcX2Apic"}) {
    AttributeValue value{sim::FromUtf16(name), ProfileValueText(boot.profile(), name), EFI_SUCCESS};
    // The value stays the profile's and only the status changes. If a name failed more than once,
    // the last entry of the list decides the status.
    for (const auto& [failed, status] : trace.failedReads) {
      if (failed == value.name) {
        value.status = status;
      }
    }
    section.deciding.push_back(std::move(value));
  }
  section.policyPcd =
      boot.pcds().Value(gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN);
  const sim::AttributeServices& store = boot.attributes();
  section.storeSize = store.StoreSize();
  section.store = &store;
  // One line per name is enough because the value is the store's present one, not that of a
  // particular write. An attribute written twice is listed once, at the place of its first write.
  std::vector<std::u16string> written;
  for (const auto& name : boot.attributes().Written()) {
    if (std::find(written.begin(), written.end(), name) == written.end()) {
      written.push_back(name);
      section.written.push_back({sim::FromUtf16(name.c_str()), ValueText(store.Find(name))});
    }
  }
  return section;
}

PlatformConfigSection PlatformConfig(sim::Boot& boot) {
  PlatformConfigSection section;
  for (const auto& read : boot.optionReads()) {
    section.optionReads.push_back({read.structure, read.status});
  }
  for (const auto& call : boot.pcds().Log()) {
    if (call.service == "TokenSetBool" && call.token == PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN) {
      // A failed call counts here and again in failed, and lastFailure keeps the status of the
      // last one in the log. Three calls of which one failed give writes 3 and failed 1.
      section.writes++;
      if (EFI_ERROR(call.status)) {
        section.failed++;
        section.lastFailure = call.status;
      }
    }
  }
  section.token = PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN;
  // A PCD without a value is reported as FALSE, the same as one that holds zero.
  section.resizableBar =
      boot.pcds()
          .Value(gAcpiFeatureTokenSpaceGuid, PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN)
          .value_or(0) != 0;
  return section;
}

// Serves both TPM models, which offer the same calls and event fields. The digest is passed in
// because its accessor and size differ: N is 32 for SHA-256 and 20 for SHA-1.
template <typename Model, std::size_t N>
TpmRecord Tpm(const Model& tpm, const char* title, const char* bank,
              const std::array<std::uint8_t, N>& pcr7) {
  TpmRecord record{title, bank, tpm.Calls(), {}, sim::HexText(pcr7.data(), pcr7.size())};
  for (const auto& event : tpm.Events()) {
    // The event data is copied by its full length into the string, so the record does not depend
    // on the model's buffers.
    record.events.push_back(
        {event.pcr, event.type, std::string(event.data.begin(), event.data.end())});
  }
  return record;
}

MeasurementSection Measurement(sim::Boot& boot) {
  MeasurementSection section;
  section.endOfDxe = boot.endOfDxeSignalled();
  // A TPM the boot does not have leaves its record empty, which the renderer shows as absent. A
  // TPM that measured nothing still gets a record, with no events.
  if (sim::Tpm2Model* tpm = boot.tpm2()) {
    section.tpm2 = Tpm(*tpm, "TPM 2.0", "sha256", tpm->PcrSha256(7));
  }
  if (sim::Tpm12Model* tpm = boot.tpm12()) {
    section.tpm12 = Tpm(*tpm, "TPM 1.2", "sha1", tpm->PcrSha1(7));
  }
  return section;
}

SerialSection Serial(sim::Boot& boot) {
  sim::DiagnosticsPlatform& platform = boot.diagnostics();
  SerialSection section{boot.com1().Text(),
                        boot.com2().Text(),
                        platform.redirectPresent(),
                        boot.profile().diagnostics.redirect.mask,
                        {},
                        {}};
  if (section.redirectPresent) {
    section.redirectMessages = platform.redirectMessages();
  }
  for (const auto& device : platform.serialIo()) {
    // The type GUID is optional, so the pointer is tested before it is followed. A device without
    // one counts as not USB.
    const bool usb = device->protocol.DeviceTypeGuid != nullptr &&
                     *device->protocol.DeviceTypeGuid == gUsbSerialDeviceTypeGuid;
    section.serialIo.push_back({usb, device->writes, device->received});
  }
  return section;
}

} // namespace

Report BuildReport(sim::Boot& boot, const ReportExtras& extras) {
  const sim::Profile& profile = boot.profile();
  Report report;
  report.profileName = profile.name;
  report.profileFile = profile.file;
  report.profileDescription = profile.description;
  report.started = boot.started();
  report.entryStatus = boot.entryStatus();
  if (boot.halted()) {
    report.halted = boot.machine().HaltReason();
    report.haltKind = sim::HaltKindName(boot.machine().GetHaltKind());
    report.haltPhase = boot.haltPhase();
  }
  report.breakpoints = boot.machine().Breakpoints();
  report.exitCode = ExitCode(boot);
  report.faultsInjected = !profile.failAllocations.empty() || !profile.attributes.failCalls.empty();
  report.faults = InjectedFaults(boot);
  report.protocol = Protocol(boot);
  // A pointer without a readable record means that something was installed at a bad address. Only
  // the address is kept, and nothing is read through it.
  if (!report.protocol && boot.protocol() != nullptr) {
    report.protocolUnreadableAt = reinterpret_cast<std::uintptr_t>(boot.protocol());
  }

  // Declared outside the branch because trace may point to it until the end of the function. The
  // caller's trace is preferred, which spares a second one.
  EntryReadTrace own;
  const EntryReadTrace* trace = extras.deciders;
  if (trace == nullptr) {
    own = TraceEntryRead(profile);
    trace = &own;
  }
  report.options = Options(boot, *trace);
  report.processor.remap = trace->remap;
  report.processor.power = trace->power;
  // Without usable silicon results the three fields stay empty, and the processor section then
  // omits its line on silicon queries.
  if (extras.silicon && extras.silicon->available) {
    report.processor.socketCount = extras.silicon->socketCount;
    report.processor.thirdAndFourth = extras.silicon->thirdAndFourth;
    report.processor.presence = extras.silicon->presence;
  }
  report.platformConfig = PlatformConfig(boot);

  for (const auto& insert : boot.inserts()) {
    report.insertions.push_back(
        {insert.type, DmarStructureName(insert.type), insert.label, insert.status});
  }
  report.table.fetched = boot.fetch().attempted;
  report.table.status = boot.fetch().status;
  report.table.bytes = boot.fetch().table;
  if (!report.table.bytes.empty()) {
    report.table.decoded = DecodeDmar(report.table.bytes);
    // Lint works on the decoding made just above and checks it against the memory map of the
    // profile, so the two steps cannot change places.
    report.table.lint = LintDmar(report.table.decoded.decoding, MemoryMapOf(boot.profile()));
  }
  report.table.hexdump = extras.hexdump;
  report.measurement = Measurement(boot);
  if (boot.halted()) {
    report.measurement.haltedIn = report.haltPhase;
    // The measurement section names the phase of any halt, but the table section does so only if
    // the halt kept the fetch from being tried or came during it. A halt in a later phase leaves
    // the table's heading without it. The text must match the phase name the boot reports exactly.
    if (!report.table.fetched || report.haltPhase == "the table fetch") {
      report.table.haltedIn = report.haltPhase;
    }
  }
  report.memory.allocations = boot.firmware().Allocations();
  for (const auto& allocation : boot.firmware().Outstanding()) {
    report.memory.held.push_back(
        {allocation.serial, allocation.pages, allocation.size, MemoryTypeName(allocation.type)});
  }
  report.silicon = extras.silicon;
  report.serial = Serial(boot);
  // The section exists only if the caller asked for it by passing traceIo; the renderer leaves it
  // out otherwise.
  if (extras.traceIo != nullptr) {
    report.io = BuildIoSection(boot.machine(), boot.phases(), *extras.traceIo);
  }
  return report;
}

} // namespace dmarsim
