// Traced overlay passes read for the report: the step that last wrote a byte with the
// reads it made (a failed read with its status), the MSRs and PCDs the pass read, and the
// options of the x2APIC/VT and power-limit rules as a pass leaves them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/Boot.h"
#include "tools/dmarsim/OverlayTrace.h"

namespace dmarsim {

// One attribute a step read: its value as the store holds it, or, when the read failed,
// the status it failed with.
struct AttributeRead {
  std::string name;
  std::string value; // empty when the read failed
  EFI_STATUS status = EFI_SUCCESS;
};

// What last wrote a byte in a traced overlay pass.
struct OptionDecider {
  unsigned step = 0; // 0: no step wrote it (the setup HOB's value stands)
  std::string stepName;
  std::string attribute, value;    // an attribute-map row: its attribute and the matched value
  std::vector<AttributeRead> read; // otherwise: what the step read
  std::string text;                // the report's words for it
};

// A rule option (structure, offset, width) after a traced pass, and what decided it.
struct TracedOption {
  std::string name;
  std::size_t offset = 0;
  unsigned width = 1;
  std::uint64_t value = 0; // little-endian, as the pass left the bytes
  OptionDecider decider;   // of its first byte
};

// The platform facts a traced pass read besides attributes, in the order first read.
struct PassInputs {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> msrs; // index, value
  struct PcdRead {
    std::string service;
    std::uint64_t token, value;
    EFI_STATUS status;
  };
  std::vector<PcdRead> pcds;
};

// A traced pass over one structure, for the options of one rule.
struct RuleTrace {
  bool available = false;
  std::string unavailable;
  std::string structure;
  std::vector<TracedOption> options;
  PassInputs inputs;
  std::vector<std::string> failures; // steps that failed or whose reads failed
};

// A traced pass with the MSRs and PCDs it read.
struct TracedPass {
  OverlayTrace trace;
  PassInputs inputs;
};

TracedPass TracePass(sim::Boot& boot, const sim::SetupStructureInfo& info);
// What last wrote the byte, with the step's failed reads shown by their status.
OptionDecider DecideOption(sim::Boot& boot, const TracedPass& pass, std::size_t offset);
// The status each attribute's read ended with in a step.
std::vector<AttributeRead> StepReads(const StepTrace& step);
// A step that returned an error or whose reads failed, with those reads; else empty.
std::string FailureText(const StepTrace& step);

// The DMA-remapping group and X2ApicEnabled in a pass over SocketIioConfig.
RuleTrace RemapRuleOptions(sim::Boot& boot, const TracedPass& iioPass);
// The package power limits in a pass of their own over SocketPowerManagementConfig.
RuleTrace TracePowerRuleOptions(sim::Boot& boot);

} // namespace dmarsim
