// What the driver's silicon and board libraries conclude on the booted platform.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "sim/Boot.h"

namespace dmarsim {

struct SiliconQuery {
  struct CpuRevision {
    std::uint8_t type;
    std::uint16_t revision;
  };
  std::optional<CpuRevision> cpuRevision; // ask IsCpuAndRevision for this pair
};

// Calls the exported library operations of the booted image on the processor and prints
// their answers, with the I/O-expander handshake from the port trace.
void PrintSilicon(sim::Boot& boot, std::ostream& out, const SiliconQuery& query);

} // namespace dmarsim
