/*
 * Explains how the options of a rule got their values, by tracing a pass over a setup structure
 * and reading its steps back. TracePass runs the pass and gathers the MSR and PCD reads made
 * meanwhile; RuleOptions then replays the steps' writes over the cached bytes and asks
 * DecideOption which step was behind each option. The remap rule uses a pass the caller already
 * holds, while the power limits get a pass of their own. StepReads and FailureText condense a
 * step's calls for these results.
 */
#include "tools/dmarsim/RuleTrace.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "Library/SetupLib/SetupOptions.h"
#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/SetupNames.h"

namespace dmarsim {

namespace {

const sim::SetupStructureInfo* StructureOf(const EFI_GUID* guid) {
  for (const auto& info : sim::kSetupStructures) {
    // The pointers are compared, not the GUIDs' contents, so a copy of a known GUID is not found.
    if (info.guid == guid) {
      return &info;
    }
  }
  return nullptr;
}

// The options' values as the pass left them (the cached bytes where no step wrote) and
// the step that decided each.
RuleTrace RuleOptions(sim::Boot& boot, const TracedPass& pass,
                      std::initializer_list<std::pair<const char*, SETUP_OPTION>> options) {
  RuleTrace rule;
  rule.structure = pass.trace.info->name;
  rule.inputs = pass.inputs;
  const UINT8* cached = CachedCopy(boot, *pass.trace.info);
  // The structure and the inputs are set before this check, so a rule without values still shows
  // what its pass read.
  if (!pass.trace.cached || cached == nullptr) {
    rule.unavailable = "the image exports no setup cache";
    return rule;
  }
  // A pass cut short may lack later writes, so no values are given from it.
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
      // Writes are applied in step order over the cached byte, so the last one wins. With cached
      // bytes 0x10 0x27 and one write of 0x2C to the first, a two-byte option comes out as 0x272C.
      for (const StepTrace& step : pass.trace.steps) {
        for (const auto& write : step.writes) {
          if (write.offset == option.Offset + i) {
            byte = write.after;
          }
        }
      }
      // The cast comes before the shift because a byte would otherwise be promoted to int, too
      // narrow for the upper bytes of a wide option.
      traced.value |= static_cast<std::uint64_t>(byte) << (8 * i);
    }
    traced.decider = DecideOption(boot, pass, option.Offset);
    rule.options.push_back(std::move(traced));
  }
  return rule;
}

} // namespace

// A read that retries after Buffer Too Small ends with its last call.
std::vector<AttributeRead> StepReads(const StepTrace& step) {
  // One entry is kept for each name, in the order of first use, and later calls only replace its
  // status. Buffer Too Small followed by success thus leaves a single successful read.
  std::vector<AttributeRead> reads;
  // The keys are views into the step's own calls, so the step must stay unchanged while the map is
  // in use.
  std::unordered_map<std::u16string_view, std::size_t> index; // name: its entry in reads
  for (const auto& call : step.calls) {
    if (call.name.empty() || call.service == "SetAttribute") {
      continue;
    }
    // reads.size() is the index the new entry is about to get, which holds only because an added
    // name is pushed right away.
    auto [known, added] = index.try_emplace(call.name, reads.size());
    if (added) {
      reads.push_back({sim::FromUtf16(call.name.c_str()), "", call.status});
    } else {
      reads[known->second].status = call.status;
    }
  }
  return reads;
}

// Empty text means there is nothing to report, and RuleOptions relies on that to leave the step
// out. A step that stopped is described by StopText alone, without the list of failed reads.
std::string FailureText(const StepTrace& step) {
  if (!step.ran) {
    return "";
  }
  const std::string head = sim::Sprintf("step %u %s", step.number, step.name);
  if (step.stoppedAt) {
    return head + " " + StopText(step);
  }
  std::string failed;
  for (const AttributeRead& read : StepReads(step)) {
    if (EFI_ERROR(read.status)) {
      failed += std::string(failed.empty() ? "" : ", ") + "\"" + read.name + "\" (" +
                sim::StatusText(read.status) + ")";
    }
  }
  // A step that returned success is still reported if one of its reads ended in an error.
  if (failed.empty() && !EFI_ERROR(step.status)) {
    return "";
  }
  return head + ": " + sim::StatusText(step.status) +
         (failed.empty() ? "" : ", a read failed: " + failed);
}

TracedPass TracePass(sim::Boot& boot, const sim::SetupStructureInfo& info) {
  // The MSRs the pass read are in the machine trace, which records for the pass.
  const bool tracing = boot.machine().Tracing();
  boot.machine().SetTracing(true);
  // Both logs may already hold entries from before, so their sizes are noted ahead of the pass and
  // the loops below start there.
  const std::size_t accesses = boot.machine().Trace().size();
  const std::size_t pcdCalls = boot.pcds().Log().size();
  TracedPass pass{TraceOverlayPass(boot, info), {}};
  boot.machine().SetTracing(tracing);
  const auto& machine = boot.machine().Trace();
  for (std::size_t i = accesses; i < machine.size(); i++) {
    const sim::Access& access = machine[i];
    const auto index = static_cast<std::uint32_t>(access.address);
    // The first read of each MSR is kept; later reads of the same index are dropped even if the
    // value changed.
    if (access.kind == sim::Access::Kind::MsrRead &&
        std::none_of(pass.inputs.msrs.begin(), pass.inputs.msrs.end(),
                     [&](const auto& msr) { return msr.first == index; })) {
      pass.inputs.msrs.push_back({index, access.value});
    }
  }
  const auto& pcds = boot.pcds().Log();
  for (std::size_t i = pcdCalls; i < pcds.size(); i++) {
    const auto& call = pcds[i];
    // Services with "Set" in their name are skipped, and the first remaining call for each token
    // number is kept.
    if (call.service.find("Set") == std::string::npos &&
        std::none_of(pass.inputs.pcds.begin(), pass.inputs.pcds.end(),
                     [&](const auto& read) { return read.token == call.token; })) {
      pass.inputs.pcds.push_back({call.service, call.token, call.value, call.status});
    }
  }
  return pass;
}

OptionDecider DecideOption(sim::Boot& boot, const TracedPass& pass, std::size_t offset) {
  Decider decider = DecideByte(boot, pass.trace, offset);
  OptionDecider entry;
  if (decider.step != nullptr) {
    entry.step = decider.step->number;
    entry.stepName = decider.step->name;
    const std::vector<AttributeRead> reads = StepReads(*decider.step);
    // The map points into reads, which therefore has to outlive it and stay unchanged.
    std::unordered_map<std::string_view, const AttributeRead*> readNamed;
    for (const AttributeRead& read : reads) {
      readNamed.emplace(read.name, &read);
    }
    for (auto& [name, value] : decider.read) {
      const std::string text = sim::FromUtf16(name.c_str());
      auto named = readNamed.find(text);
      const AttributeRead* read = named != readNamed.end() ? named->second : nullptr;
      if (read != nullptr && EFI_ERROR(read->status)) {
        // The status replaces the value inside decider itself, so DeciderText, called after the
        // loop, is given the failure too.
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

// The pass has to be one over the structure that holds these options, since RuleOptions uses only
// their offsets.
RuleTrace RemapRuleOptions(sim::Boot& boot, const TracedPass& iioPass) {
  return RuleOptions(boot, iioPass,
                     {{"DMA-remap group", IIO_DMA_REMAP_GROUP[0]},
                      {"DMA-remap group", IIO_DMA_REMAP_GROUP[1]},
                      {"DMA-remap group", IIO_DMA_REMAP_GROUP[2]},
                      {"DMA-remap group", IIO_DMA_REMAP_GROUP[3]},
                      {"X2ApicEnabled", IIO_X2APIC_ENABLED}});
}

RuleTrace TracePowerRuleOptions(sim::Boot& boot) {
  // The first option's structure stands for all four, so the power limits must share one.
  const sim::SetupStructureInfo* structure = StructureOf(PM_PACKAGE_POWER_LIMIT.Structure);
  if (structure == nullptr) {
    RuleTrace rule;
    rule.unavailable = "no setup structure holds the power limits";
    return rule;
  }
  const TracedPass pass = TracePass(boot, *structure);
  return RuleOptions(boot, pass,
                     {{"PackagePowerLimit", PM_PACKAGE_POWER_LIMIT},
                      {"PackagePowerLimit2", PM_PACKAGE_POWER_LIMIT_2},
                      {"PowerLimitFlag", PM_POWER_LIMIT_FLAG},
                      {"PowerLimitConfig", PM_POWER_LIMIT_CONFIG}});
}

} // namespace dmarsim
