// Shared by the diagnostics tests: quiet boots and views of the port trace.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace test {

// No mask HOB and CMOS zeros: the mask is 0, so no message reaches the serial ports and
// the port trace holds only what initialisation did.
inline constexpr std::string_view kSilent = "[debug]\nmask_hob = false\n";

using PortWrite = std::pair<std::uint16_t, std::uint64_t>;

// The writes to the given ports, in order.
inline std::vector<PortWrite> WritesTo(sim::Boot& boot,
                                       std::initializer_list<std::uint16_t> ports) {
  std::vector<PortWrite> writes;
  for (const sim::Access& access : boot.machine().Trace()) {
    if (access.kind != sim::Access::Kind::IoWrite) {
      continue;
    }
    for (std::uint16_t port : ports) {
      if (access.address == port) {
        writes.emplace_back(port, access.value);
      }
    }
  }
  return writes;
}

// All ports of both UARTs.
inline std::vector<PortWrite> UartWrites(sim::Boot& boot) {
  return WritesTo(boot, {0x3F8, 0x3F9, 0x3FA, 0x3FB, 0x3FC, 0x3FD, 0x3FE, 0x3FF, 0x2F8, 0x2F9,
                         0x2FA, 0x2FB, 0x2FC, 0x2FD, 0x2FE, 0x2FF});
}

template <typename T>
T Export(sim::Boot& boot, const char* name) {
  T function = boot.image().Symbol<T>(name);
  EXPECT_NE(function, nullptr) << name;
  return function;
}

} // namespace test
