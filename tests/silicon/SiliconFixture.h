// Shared by the silicon tests: small profiles, the library operations of a booted image,
// and counts over the port trace.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "sim/platform/SiliconPlatform.h"

namespace test {

// Verbose messages on, as the expander handshake reports at that level.
inline constexpr std::string_view kVerbose = "[debug]\nmask_hob = 0x80400040\n";

inline std::unique_ptr<sim::Boot> BootWith(std::string_view silicon) {
  return Started(std::string(kAllDmaOptionsOn) + std::string(kVerbose) + std::string(silicon));
}

// An exported operation or global of the booted image.
#define EXPORT(boot, Name) ((boot).image().Symbol<decltype(&Name)>(#Name))

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// How many times the image read this port (folded reads counted).
inline unsigned PortReads(sim::Boot& boot, std::uint16_t port) {
  unsigned reads = 0;
  for (const auto& access : boot.machine().Trace()) {
    if (access.kind == sim::Access::Kind::IoRead && access.address == port) {
      reads += access.repeat;
    }
  }
  return reads;
}

// Any I/O access to the expander or the SMI-enable byte.
inline bool BoardPortTouched(sim::Boot& boot) {
  for (const auto& access : boot.machine().Trace()) {
    bool io = access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::IoWrite;
    if (io && ((access.address >= 0x200 && access.address <= 0x22B) || access.address == 0x530)) {
      return true;
    }
  }
  return false;
}

} // namespace test
