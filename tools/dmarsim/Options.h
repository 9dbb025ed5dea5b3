// `dmarsim options`: the bytes of a setup structure as GetOptionData returns them, and
// the attribute side of `dmarsim run`.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Library/SetupLib/SetupOptions.h"
#include "sim/Boot.h"
#include "tools/dmarsim/RuleTrace.h"

namespace dmarsim {

struct OptionsRequest {
  std::string profilePath; // empty: the built-in profile
  std::string structure;   // a setup structure name, such as "SocketIioConfig"
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> size; // default: 1 with an offset, else the whole structure
  bool trace = false;
};

// Boots the driver's entry, makes the profile's option reads as consumers before
// this one would, optionally traces one overlay pass step by step over a copy of the
// cached structure, then reads through GetOptionData and prints the bytes.
int OptionsCommand(const OptionsRequest& request, std::ostream& out);

// The SocketIioConfig bytes the driver entry reads (at the offsets it reads them), in the
// report's order.
struct DmaOption {
  const char* name;
  std::size_t offset;
};
inline constexpr DmaOption kDmaOptions[] = {
    {"DmaRemapEnabled", IIO_DMA_REMAP_ENABLED.Offset},
    {"DmaProtectionEnabled", IIO_DMA_PROTECTION_ENABLED.Offset},
    {"IioOption3", IIO_OPTION3.Offset},
    {"IioOption5", IIO_OPTION5.Offset},
    {"IioOption6", IIO_OPTION6.Offset},
    {"DmaProtectionPolicy", IIO_DMA_PROTECTION_POLICY.Offset},
    {"X2ApicEnabled", IIO_X2APIC_ENABLED.Offset},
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

} // namespace dmarsim
