/*
 * Turns the record of a finished boot, its profile and a trace of the entry's pass into one Report
 * of plain records. BuildReport copies the boot's outcome first, then fills the sections through
 * the helpers above it, and leaves the headline and the warnings for last because both take the
 * report as filled so far. The options and the rule sections all draw on the same trace, either
 * the caller's or one made on the spot. TraceForReport and NeedsReference work on such a trace
 * before that: one cuts it down to the bytes the sections look at, the other tells whether a
 * reference pass would add anything.
 */
#include "tools/dmarsim/ReportModel.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <span>

#include "Guid/OverlayPcds.h"
#include "sim/Text.h"
#include "sim/profile/AttributeProfile.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DmaOptions.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/Headline.h"
#include "tools/dmarsim/MemoryMap.h"
#include "tools/dmarsim/Report.h"
#include "tools/dmarsim/Warnings.h"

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
    // A serial equal to the count was reached, so the comparison is strict.
    if (serial > boot.allocations) {
      faults.push_back({InjectedFault::Kind::AllocationNotReached, serial, false, 0, "", "",
                        EFI_SUCCESS, boot.allocations});
    }
  }
  for (const auto& call : boot.injectedCalls) {
    faults.push_back({InjectedFault::Kind::ServiceCall, call.number, false, 0,
                      sim::AttributeServiceName(call.service), sim::FromUtf16(call.name.c_str()),
                      call.status, 0});
  }
  for (std::uint64_t serial : profile.attributes.failCalls) {
    if (serial > boot.serviceCalls) {
      faults.push_back({InjectedFault::Kind::ServiceCallNotReached, serial, false, 0, "", "",
                        EFI_SUCCESS, boot.serviceCalls});
    }
  }
  return faults;
}

// The bytes are read through the member pointers of kProtocolBytes, so that table alone sets the
// names, the keys and the order of the fields.
std::vector<ProtocolField> Protocol(const DMA_REMAP_PROTOCOL& protocol) {
  std::vector<ProtocolField> fields;
  for (const ProtocolByte& byte : kProtocolBytes) {
    fields.push_back({byte.name, byte.key, protocol.*byte.field});
  }
  return fields;
}

// Null and empty are different answers: a null pointer gives "(absent)", while an empty value goes
// through AttributeValueText like any other.
std::string ValueText(const std::vector<std::uint8_t>* value) {
  return value == nullptr ? "(absent)" : sim::AttributeValueText(*value);
}

// The x2APIC/VT rule's options, in the entry's structure, and the power-limit rule's.
constexpr NamedOption kRemapOptions[] = {
    {"DMA-remap group", IIO_DMA_REMAP_GROUP[0]}, {"DMA-remap group", IIO_DMA_REMAP_GROUP[1]},
    {"DMA-remap group", IIO_DMA_REMAP_GROUP[2]}, {"DMA-remap group", IIO_DMA_REMAP_GROUP[3]},
    {"X2ApicEnabled", IIO_X2APIC_ENABLED},
};
constexpr NamedOption kPowerOptions[] = {
    {"PackagePowerLimit", PM_PACKAGE_POWER_LIMIT},
    {"PackagePowerLimit2", PM_PACKAGE_POWER_LIMIT_2},
    {"PowerLimitFlag", PM_POWER_LIMIT_FLAG},
    {"PowerLimitConfig", PM_POWER_LIMIT_CONFIG},
};

// Whether any of the options covers the offset.
bool Covers(std::span<const NamedOption> options, std::size_t offset) {
  // The range is half open: an option at offset 16 with width 2 covers 16 and 17 but not 18.
  return std::any_of(options.begin(), options.end(), [&](const NamedOption& named) {
    return offset >= named.option.Offset && offset < named.option.Offset + named.option.Width;
  });
}

// The trace's gap, or the boot's when it halted before the trace.
TraceGap GapOf(const EntryReadTrace& trace, const PassTrace& pass) {
  return trace.gap != TraceGap::None ? trace.gap : pass.gap;
}

// Steps that did not run are kept beside those that failed, in the order of the pass.
std::vector<StepOutcome> FailedSteps(const PassTrace& pass) {
  std::vector<StepOutcome> failed;
  for (const StepTrace& step : pass.steps) {
    if (step.Failed() || !step.ran) {
      failed.push_back(step);
    }
  }
  return failed;
}

// The name alone is the key and the first read wins; a later read of the same attribute is dropped
// even when its status differs. The order in which callers add reads therefore decides which one
// is shown.
void AddOnce(std::vector<AttributeRead>& reads, const AttributeRead& read) {
  if (std::none_of(reads.begin(), reads.end(),
                   [&](const AttributeRead& known) { return known.name == read.name; })) {
    reads.push_back(read);
  }
}

// The bytes the profile's setup HOB of the structure gives.
const std::map<std::uint64_t, std::uint8_t>* HobBytes(const sim::Profile& profile,
                                                      const sim::SetupStructureInfo& info) {
  // The index is the distance from the start of the table, so info has to be a reference into
  // sim::kSetupStructures and not a copy. The profile's setup entries are matched to the table by
  // position, and a shorter list gives null.
  const std::size_t index = static_cast<std::size_t>(&info - sim::kSetupStructures);
  return index < profile.setup.size() ? &profile.setup[index].bytes : nullptr;
}

// Only the option's first byte is looked up, so an option of several bytes counts as given as soon
// as that byte is.
bool GivenByProfile(const sim::Profile& profile, const SETUP_OPTION& option) {
  const auto* bytes = HobBytes(profile, StructureOf(option));
  return bytes != nullptr && bytes->count(option.Offset) != 0;
}

// The step that writes the byte on the built-in profile, as this pass ran it, when it
// failed a read here.
std::optional<StepOutcome> BlockedWriter(const PassTrace& pass, const PassTrace& reference,
                                         std::size_t offset) {
  const ByteDecider writer = DecideByte(reference, offset);
  // Step 0 means that no step wrote the byte. The writer found in the reference is looked up in
  // this pass by name, not by number.
  const StepTrace* step = writer.step == 0 ? nullptr : pass.StepNamed(writer.stepName);
  if (step == nullptr || !step->Failed()) {
    return std::nullopt;
  }
  return *step;
}

// Each DMA option gets its value from the boot's cache but its explanation from the trace, so the
// two come from different passes. The attributes behind the deciders are added to the deciding
// list before those that stopped a step, and AddOnce keeps the earlier entry.
OptionsSection Options(const sim::Profile& profile, const sim::BootRecord& boot,
                       const EntryReadTrace& trace, const PassTrace* reference) {
  OptionsSection section;
  section.gap = GapOf(trace, trace.entry);
  // A pass that halted explains the bytes up to the halt.
  section.traced = section.gap == TraceGap::None || section.gap == TraceGap::HaltedInPass;
  if (section.traced) {
    section.stops = FailedSteps(trace.entry);
  }
  for (const NamedOption& named : kDmaOptions) {
    DmaOptionRecord option{};
    option.name = named.name;
    option.offset = named.option.Offset;
    option.fromProfile = GivenByProfile(profile, named.option);
    // An offset past the end of the cache, which may be empty, leaves the value unset, so "not
    // read" stays distinct from a byte that is 0.
    if (named.option.Offset < boot.iioCache.size()) {
      option.value = boot.iioCache[named.option.Offset];
    }
    if (section.traced) {
      option.decidedBy = DecideByte(trace.entry, named.option.Offset);
      // The reference is asked only about bytes that no step wrote here; a byte with a writer is
      // already explained.
      if (option.decidedBy->step == 0 && reference != nullptr) {
        option.blockedWriter = BlockedWriter(trace.entry, *reference, named.option.Offset);
      }
      // A step's reads can be of several kinds, and only the attribute reads belong in the list.
      for (const StepRead& read : option.decidedBy->reads) {
        if (const auto* attribute = std::get_if<AttributeRead>(&read)) {
          AddOnce(section.deciding, *attribute);
        }
      }
      if (option.decidedBy->stoppedBy) {
        AddOnce(section.deciding, *option.decidedBy->stoppedBy);
      }
    }
    section.options.push_back(std::move(option));
  }
  // A step that stopped leaves the bytes it would have written after the read it stopped at.
  for (const StepOutcome& stop : section.stops) {
    if (stop.stoppedBy) {
      AddOnce(section.deciding, *stop.stoppedBy);
    }
  }
  // When the database has no entry for the token, policyPcd stays empty instead of showing 0.
  if (const sim::PcdDatabase::Entry* policy =
          boot.Pcd(gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN)) {
    section.policyPcd = policy->value;
  }
  section.store = boot.store;
  for (const auto& name : boot.written) {
    section.written.push_back({sim::FromUtf16(name.c_str()), ValueText(boot.Stored(name))});
  }
  return section;
}

// The options' values as the pass left them and the step that decided each.
RuleOptions Rule(const EntryReadTrace& trace, const PassTrace& pass,
                 std::span<const NamedOption> options) {
  RuleOptions rule;
  rule.gap = GapOf(trace, pass);
  rule.structure = pass.structure;
  // Any gap ends the work here, even a halt within the pass, which Options would still use up to
  // that point. A reader has to check gap before taking the empty lists to mean that nothing was
  // read or failed.
  if (rule.gap != TraceGap::None) {
    return rule;
  }
  rule.msrs = pass.msrs;
  rule.pcds = pass.pcds;
  rule.failures = FailedSteps(pass);
  for (const NamedOption& named : options) {
    // The value spans the option's whole width, but the decider is that of its first byte.
    rule.options.push_back({named.name, named.option.Offset, named.option.Width,
                            ValueAfter(pass, named.option), DecideByte(pass, named.option.Offset)});
  }
  return rule;
}

PlatformConfigSection PlatformConfig(const sim::BootRecord& boot) {
  PlatformConfigSection section;
  section.optionReads = boot.optionReads;
  const sim::PcdDatabase::Entry* bar =
      boot.Pcd(gAcpiFeatureTokenSpaceGuid, PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN);
  // Without an entry for the token the counts stay 0 and resizableBar stays false; the token
  // itself is filled in either way.
  if (bar != nullptr) {
    section.writes = static_cast<unsigned>(bar->writes);
    section.failed = static_cast<unsigned>(bar->failedWrites);
    section.lastFailure = bar->lastFailure;
    section.resizableBar = bar->value != 0;
  }
  section.token = PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN;
  return section;
}

// The record keeps the title and bank pointers as they are, so they must outlive it, as string
// literals do. Event data is copied byte for byte and may hold zeros or unprintable characters.
TpmRecord Tpm(const sim::TpmOutcome& tpm, const char* title, const char* bank) {
  TpmRecord record{title, bank, tpm.calls, {}, sim::HexText(tpm.pcr7.data(), tpm.pcr7.size())};
  for (const auto& event : tpm.events) {
    record.events.push_back(
        {event.pcr, event.type, std::string(event.data.begin(), event.data.end())});
  }
  return record;
}

// A TPM's record stays empty when the boot has no outcome for it. BuildReport adds the phase of a
// halt afterwards.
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
  // The initialisers are positional and must follow the order of SerialSection's members. The mask
  // is what the profile configures, while the messages are what the boot recorded.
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

// The entry's pass keeps the bytes of two tables because both Options and the remap rule read it;
// the power pass needs only its own. The sections loop over the same tables, so an option added to
// one of them is kept here too.
EntryReadTrace TraceForReport(const EntryReadTrace& trace) {
  EntryReadTrace kept;
  kept.gap = trace.gap;
  kept.entry = Restricted(trace.entry, [](std::size_t offset) {
    return Covers(kDmaOptions, offset) || Covers(kRemapOptions, offset);
  });
  kept.power =
      Restricted(trace.power, [](std::size_t offset) { return Covers(kPowerOptions, offset); });
  return kept;
}

// Two conditions must hold together: a step failed, and some DMA option has no writer. If a step
// failed but every option was still written, the answer is false, since BlockedWriter would never
// be asked.
bool NeedsReference(const EntryReadTrace& trace) {
  if (trace.gap != TraceGap::None || trace.entry.gap != TraceGap::None) {
    return false;
  }
  const bool failed = std::any_of(trace.entry.steps.begin(), trace.entry.steps.end(),
                                  [](const StepTrace& step) { return step.Failed(); });
  return failed &&
         std::any_of(std::begin(kDmaOptions), std::end(kDmaOptions), [&](const NamedOption& named) {
           return DecideByte(trace.entry, named.option.Offset).step == 0;
         });
}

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
  // This follows the profile's request, so it is true even when the boot ended before any fault
  // was due.
  report.faultsInjected = !profile.failAllocations.empty() || !profile.attributes.failCalls.empty();
  report.faults = InjectedFaults(profile, boot);
  // There are three outcomes: a record that could be read, an address with no readable record, and
  // neither, in which case both fields stay empty.
  if (boot.protocol) {
    report.protocol = Protocol(*boot.protocol);
  } else if (boot.protocolAddress != 0) {
    report.protocolUnreadableAt = boot.protocolAddress;
  }

  // Declared outside the branch because trace may point to it until the report is complete.
  EntryReadTrace own;
  const EntryReadTrace* trace = extras.deciders;
  if (trace == nullptr) {
    own = TraceEntryRead(profile);
    trace = &own;
  }
  report.options = Options(profile, boot, *trace, extras.reference);
  report.processor.remap = Rule(*trace, trace->entry, kRemapOptions);
  report.processor.power = Rule(*trace, trace->power, kPowerOptions);
  // Without usable answers the three presence fields stay empty, which differs from an answer of 0
  // or false.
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
  // An empty table is neither decoded nor linted, and the decoding has to come first because the
  // lint works on its result.
  if (!report.table.bytes.empty()) {
    report.table.decoded = DecodeDmar(report.table.bytes);
    report.table.lint = LintDmar(report.table.decoded.decoding, MemoryMapOf(profile));
  }
  report.table.hexdump = extras.hexdump;
  report.measurement = Measurement(boot);
  if (boot.halt) {
    report.measurement.haltedIn = report.haltPhase;
    // The halt is charged to the table only if the fetch was never tried or was itself cut short.
    // A halt after a completed fetch leaves table.haltedIn empty.
    if (!boot.fetch.attempted || boot.fetch.halted) {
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
  // io stays empty when no filter was given, so "not asked for" differs from "no accesses".
  if (extras.traceIo != nullptr) {
    report.io = BuildIoSection(boot, *extras.traceIo);
  }
  report.headline = BuildHeadline(report, boot);
  report.warnings = FindWarnings(profile, report, extras.attributesRead);
  return report;
}

Report BuildReport(sim::Boot& boot, const ReportExtras& extras) {
  // The record is taken once and held for the whole call, so every section describes the same
  // state of the boot.
  const sim::BootRecord record = boot.Record();
  return BuildReport(boot.profile(), record, extras);
}

} // namespace dmarsim
