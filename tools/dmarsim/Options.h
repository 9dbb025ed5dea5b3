// `dmarsim options`: the bytes of a setup structure as GetOptionData returns them, and
// the attribute side of `dmarsim run`.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dmar/DmarDriver.h"
#include "sim/Boot.h"

namespace dmarsim {

struct OptionsRequest {
  std::string profilePath; // empty: the built-in profile
  std::string structure;   // a setup structure name, such as "SocketIioConfig"
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> size; // default: 1 with an offset, else the whole structure
  bool trace = false;
};

// Boots the driver (entry only), optionally traces one overlay pass step by step over a
// copy of the cached structure, then reads through GetOptionData and prints the bytes.
int OptionsCommand(const OptionsRequest& request, std::ostream& out);

// The SocketIioConfig bytes the driver entry reads (at the offsets it reads them), in the
// report's order.
struct DmaOption {
  const char* name;
  std::size_t offset;
};
inline constexpr DmaOption kDmaOptions[] = {
    {"DmaRemapEnabled", IIO_DMA_REMAP_ENABLED},
    {"DmaProtectionEnabled", IIO_DMA_PROTECTION_ENABLED},
    {"IioOption3", IIO_OPTION3},
    {"IioOption5", IIO_OPTION5},
    {"IioOption6", IIO_OPTION6},
    {"DmaProtectionPolicy", IIO_DMA_PROTECTION_POLICY},
    {"X2ApicEnabled", IIO_X2APIC_ENABLED},
};

// What last wrote each of those bytes in a traced overlay pass.
struct OptionDecider {
  unsigned step = 0; // 0: no step wrote it (the setup HOB's value stands)
  std::string stepName;
  std::string attribute, value; // an attribute-map row: its attribute and the matched value
  std::vector<std::pair<std::string, std::string>> read; // otherwise: what the step read
  std::string text;                                      // the report's words for it
};
struct EntryReadTrace {
  bool available = false;
  std::string unavailable;              // why there is no trace
  std::vector<OptionDecider> options;   // one per kDmaOptions row
  std::vector<std::string> stops;       // steps that stopped, with the attribute that did it
  std::vector<std::string> failedReads; // steps that went on after failed reads, with them
};

// Boots the profile again on its own (entry only) and traces one more overlay pass over
// the SocketIioConfig the entry read: the overlay writes the same bytes at every pass
// while the attributes stay as they are, so each byte's last writer is the one the
// entry's read saw.
EntryReadTrace TraceEntryRead(const sim::Profile& profile);
// The same on a boot past its entry that is not the one reported (its state changes).
EntryReadTrace TraceEntryRead(sim::Boot& boot);

// The DMA options the entry read, the steps and attributes that decided them, and what
// the attribute store holds after the boot. Without a trace, one is made.
void PrintAttributeReport(sim::Boot& boot, std::ostream& out,
                          const EntryReadTrace* trace = nullptr);

} // namespace dmarsim
