// `dmarsim options`: the bytes of a setup structure as GetOptionData returns them, and
// the attribute side of `dmarsim run`.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "sim/Boot.h"
#include "tools/dmarsim/PassTrace.h"

namespace dmarsim {

struct OptionsRequest {
  std::string profilePath; // empty: the built-in profile
  std::string structure;   // a setup structure name, such as "SocketIioConfig"
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> size; // default: 1 with an offset, else the whole structure
  bool trace = false;
  bool inProcess = false; // boot in this process, not a supervised worker
};

// Boots the driver's entry, makes the profile's option reads as consumers before
// this one would, optionally traces one overlay pass step by step over a copy of the
// cached structure, then reads through GetOptionData and prints the bytes.
int OptionsCommand(const OptionsRequest& request, std::ostream& out);

// What the report explains the options from: one traced pass over the structure the entry
// reads, standing for its last read, and one over the power limits' structure, as a later
// read makes it.
struct EntryReadTrace {
  TraceGap gap = TraceGap::None; // the boot halted before the passes could be traced
  PassTrace entry;
  PassTrace power;
};

// Boots the profile again on its own (entry only) and traces the passes: the overlay writes
// the same bytes at every pass while the attributes stay as they are, so each byte's last
// writer is the one the entry's read saw.
EntryReadTrace TraceEntryRead(const sim::Profile& profile);
// The same on a boot past its entry that is not the one reported (its state changes).
EntryReadTrace TraceEntryRead(sim::Boot& boot);

} // namespace dmarsim
