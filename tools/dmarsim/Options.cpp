#include "tools/dmarsim/Options.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "Guid/OverlayPcds.h"
#include "Library/SetupLib/QuorProcessorRuleOptions.h"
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

// The status each attribute's read ended with in a step: a read that retries after
// Buffer Too Small ends with its last call.
std::vector<AttributeRead> Reads(const StepTrace& step) {
  std::vector<AttributeRead> reads;
  for (const auto& call : step.calls) {
    if (call.name.empty() || call.service == "SetAttribute") {
      continue;
    }
    const std::string name = sim::FromUtf16(call.name.c_str());
    auto known = std::find_if(reads.begin(), reads.end(),
                              [&](const AttributeRead& read) { return read.name == name; });
    if (known == reads.end()) {
      reads.push_back({name, "", call.status});
    } else {
      known->status = call.status;
    }
  }
  return reads;
}

// A step that returned an error or whose reads failed, with those reads and their
// statuses; empty for a step that read and returned without a failure.
std::string FailureText(const StepTrace& step) {
  if (!step.ran) {
    return "";
  }
  const std::string head = sim::Sprintf("step %u %s", step.number, step.name);
  if (step.stoppedAt) {
    return head + " " + StopText(step);
  }
  std::string failed;
  for (const AttributeRead& read : Reads(step)) {
    if (EFI_ERROR(read.status)) {
      failed += std::string(failed.empty() ? "" : ", ") + "\"" + read.name + "\" (" +
                sim::StatusText(read.status) + ")";
    }
  }
  if (failed.empty() && !EFI_ERROR(step.status)) {
    return "";
  }
  return head + ": " + sim::StatusText(step.status) +
         (failed.empty() ? "" : ", a read failed: " + failed);
}

// A traced pass with the MSRs and PCDs it read.
struct Traced {
  OverlayTrace trace;
  PassInputs inputs;
};

Traced Trace(sim::Boot& boot, const sim::SetupStructureInfo& info) {
  const std::size_t accesses = boot.machine().Trace().size();
  const std::size_t pcdCalls = boot.pcds().Log().size();
  Traced pass{TraceOverlayPass(boot, info), {}};
  const auto& machine = boot.machine().Trace();
  for (std::size_t i = accesses; i < machine.size(); i++) {
    const sim::Access& access = machine[i];
    const auto index = static_cast<std::uint32_t>(access.address);
    if (access.kind == sim::Access::Kind::MsrRead &&
        std::none_of(pass.inputs.msrs.begin(), pass.inputs.msrs.end(),
                     [&](const auto& msr) { return msr.first == index; })) {
      pass.inputs.msrs.push_back({index, access.value});
    }
  }
  const auto& pcds = boot.pcds().Log();
  for (std::size_t i = pcdCalls; i < pcds.size(); i++) {
    const auto& call = pcds[i];
    if (call.service.find("Set") == std::string::npos &&
        std::none_of(pass.inputs.pcds.begin(), pass.inputs.pcds.end(),
                     [&](const auto& read) { return read.token == call.token; })) {
      pass.inputs.pcds.push_back({call.service, call.token, call.value, call.status});
    }
  }
  return pass;
}

// What last wrote the byte, with the step's failed reads shown by their status.
OptionDecider Decide(sim::Boot& boot, const Traced& pass, std::size_t offset) {
  Decider decider = DecideByte(boot, pass.trace, offset);
  OptionDecider entry;
  if (decider.step != nullptr) {
    entry.step = decider.step->number;
    entry.stepName = decider.step->name;
    const std::vector<AttributeRead> reads = Reads(*decider.step);
    for (auto& [name, value] : decider.read) {
      const std::string text = sim::FromUtf16(name.c_str());
      auto read = std::find_if(reads.begin(), reads.end(),
                               [&](const AttributeRead& r) { return r.name == text; });
      if (read != reads.end() && EFI_ERROR(read->status)) {
        value = "(" + sim::StatusText(read->status) + ")";
        entry.read.push_back({text, "", read->status});
      } else {
        entry.read.push_back({text, value, EFI_SUCCESS});
      }
    }
  }
  entry.text = DeciderText(decider);
  entry.attribute = sim::FromUtf16(decider.attribute.c_str());
  entry.value = decider.value;
  return entry;
}

const sim::SetupStructureInfo* StructureOf(const EFI_GUID* guid) {
  for (const auto& info : sim::kSetupStructures) {
    if (info.guid == guid) {
      return &info;
    }
  }
  return nullptr;
}

// The options' values as the pass left them (the cached bytes where no step wrote) and
// the step that decided each.
RuleTrace RuleOptions(sim::Boot& boot, const Traced& pass,
                      std::initializer_list<std::pair<const char*, RULE_OPTION>> options) {
  RuleTrace rule;
  rule.structure = pass.trace.info->name;
  rule.inputs = pass.inputs;
  const UINT8* cached = CachedCopy(boot, *pass.trace.info);
  if (!pass.trace.cached || cached == nullptr) {
    rule.unavailable = "the image exports no setup cache";
    return rule;
  }
  if (pass.trace.halted) {
    rule.unavailable = "the machine halted in the traced pass";
    return rule;
  }
  rule.available = true;
  for (const StepTrace& step : pass.trace.steps) {
    if (std::string failure = FailureText(step); !failure.empty()) {
      rule.failures.push_back(failure);
    }
  }
  for (const auto& [name, option] : options) {
    TracedOption traced;
    traced.name = name;
    traced.offset = option.Offset;
    traced.width = option.Width;
    for (unsigned i = 0; i < option.Width; i++) {
      std::uint8_t byte = cached[option.Offset + i];
      for (const StepTrace& step : pass.trace.steps) {
        for (const auto& write : step.writes) {
          if (write.offset == option.Offset + i) {
            byte = write.after;
          }
        }
      }
      traced.value |= static_cast<std::uint64_t>(byte) << (8 * i);
    }
    traced.decider = Decide(boot, pass, option.Offset);
    rule.options.push_back(std::move(traced));
  }
  return rule;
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
  Traced pass = Trace(boot, iio);
  if (!pass.trace.cached) {
    result.unavailable = "the image exports no setup cache";
    return result;
  }
  result.available = true;
  for (const DmaOption& option : kDmaOptions) {
    result.options.push_back(Decide(boot, pass, option.offset));
  }
  for (const StepTrace& step : pass.trace.steps) {
    if (std::string failure = FailureText(step); !failure.empty()) {
      result.stops.push_back(failure);
    }
    for (const AttributeRead& read : Reads(step)) {
      if (EFI_ERROR(read.status)) {
        auto known = std::find_if(result.failedReads.begin(), result.failedReads.end(),
                                  [&](const auto& entry) { return entry.first == read.name; });
        if (known == result.failedReads.end()) {
          result.failedReads.push_back({read.name, read.status});
        } else {
          known->second = read.status;
        }
      }
    }
  }
  if (pass.trace.halted) {
    result.stops.push_back("the machine halted in the traced pass");
  }
  result.remap = RuleOptions(boot, pass,
                             {{"DMA-remap group", IIO_DMA_REMAP_GROUP[0]},
                              {"DMA-remap group", IIO_DMA_REMAP_GROUP[1]},
                              {"DMA-remap group", IIO_DMA_REMAP_GROUP[2]},
                              {"DMA-remap group", IIO_DMA_REMAP_GROUP[3]},
                              {"X2ApicEnabled", IIO_X2APIC_ENABLED}});
  if (!pass.trace.halted) {
    const sim::SetupStructureInfo* power = StructureOf(PM_PACKAGE_POWER_LIMIT.Structure);
    Traced powerPass = Trace(boot, *power);
    result.power = RuleOptions(boot, powerPass,
                               {{"PackagePowerLimit", PM_PACKAGE_POWER_LIMIT},
                                {"PackagePowerLimit2", PM_PACKAGE_POWER_LIMIT_2},
                                {"PowerLimitFlag", PM_POWER_LIMIT_FLAG},
                                {"PowerLimitConfig", PM_POWER_LIMIT_CONFIG}});
  } else {
    result.power.unavailable = "the machine halted in the traced pass";
  }
  return result;
}

std::string ReadText(const AttributeRead& read) {
  return read.name + "=" +
         (EFI_ERROR(read.status) ? "(" + sim::StatusText(read.status) + ")" : read.value);
}

} // namespace dmarsim
