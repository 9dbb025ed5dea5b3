// `dmarsim options`: the bytes of a setup structure as GetOptionData returns them, and
// the attribute side of `dmarsim run`.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/Boot.h"

namespace dmarsim {

struct OptionsRequest {
  std::string profilePath; // empty: the built-in profile
  std::string structure;   // a setup structure name, such as "SocketIioConfig"
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> size; // default: 1 with an offset, else the whole structure
  bool trace = false;
};

// Boots the driver (entry only), makes the profile's option reads as consumers before
// this one would, optionally traces one overlay pass step by step over a copy of the
// cached structure, then reads through GetOptionData and prints the bytes.
int OptionsCommand(const OptionsRequest& request, std::ostream& out);

// The SocketIioConfig bytes the driver entry reads, in the report's order.
struct DmaOption {
  const char* name;
  std::size_t offset;
};
inline constexpr DmaOption kDmaOptions[] = {
    {"DmaRemapEnabled", 0},    {"DmaProtectionEnabled", 2}, {"IioOption3", 3},
    {"IioOption5", 5},         {"IioOption6", 6},           {"DmaProtectionPolicy", 8},
    {"X2ApicEnabled", 0x474A},
};

// One attribute a step read: its value as the store holds it, or, when the read failed,
// the status it failed with.
struct AttributeRead {
  std::string name;
  std::string value; // empty when the read failed
  EFI_STATUS status = EFI_SUCCESS;
};

// What last wrote each of those bytes in a traced overlay pass.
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

struct EntryReadTrace {
  bool available = false;
  std::string unavailable;            // why there is no trace
  std::vector<OptionDecider> options; // one per kDmaOptions row
  std::vector<std::string> stops;     // steps that failed or whose reads failed, with the reads
  // Attributes whose read failed in the pass, with the last failing status.
  std::vector<std::pair<std::string, EFI_STATUS>> failedReads;
  RuleTrace remap; // the x2APIC/VT rule's options in the same SocketIioConfig pass
  RuleTrace power; // the power-limit options in a pass over SocketPowerManagementConfig
};

// Boots the profile again on its own (entry only) and traces one more overlay pass over
// the SocketIioConfig the entry read: the overlay writes the same bytes at every pass
// while the attributes stay as they are, so each byte's last writer is the one the
// entry's read saw.
EntryReadTrace TraceEntryRead(const sim::Profile& profile);
// The same on a boot past its entry that is not the one reported (its state changes),
// followed by a pass over SocketPowerManagementConfig for the power-limit options.
EntryReadTrace TraceEntryRead(sim::Boot& boot);

// "name=value", or "name=(status)" for a read that failed.
std::string ReadText(const AttributeRead& read);

} // namespace dmarsim
