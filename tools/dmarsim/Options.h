// `dmarsim options`: the bytes of a setup structure as GetOptionData returns them, and
// the attribute side of `dmarsim run`.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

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

// The DMA options the entry read, the attributes and PCD that decided them, and what the
// attribute store holds after the boot.
void PrintAttributeReport(sim::Boot& boot, std::ostream& out);

} // namespace dmarsim
