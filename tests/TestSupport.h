// Shared by the test folders: profiles from inline TOML and a booted driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Library/SetupLib/QuorAttributeOverlay.h"
#include "sim/Boot.h"
#include "sim/Image.h"
#include "sim/Text.h"
#include "sim/platform/DiagnosticsPlatform.h"
#include "sim/profile/Profile.h"
#include "sim/profile/ProfileTable.h"

namespace test {

// The setup bytes that turn every DMA option on, so a boot measures nothing.
inline constexpr std::string_view kAllDmaOptionsOn = R"(
[setup.SocketIioConfig]
bytes = { 0 = 1, 2 = 1, 3 = 1, 5 = 1, 6 = 1, 8 = 1, 0x474A = 1 }
)";

inline sim::Profile Profile(std::string_view toml) {
  return sim::ParseProfile(toml, "test.toml");
}

// A boot of the profile, run up to and including the entry point.
inline std::unique_ptr<sim::Boot> Started(std::string_view toml) {
  auto boot = std::make_unique<sim::Boot>(Profile(toml));
  boot->Start();
  return boot;
}

// The serial number of the index-th allocation (from 0) of this size in a boot of the
// profile, so a fault can name it however many allocations come before it.
inline std::uint64_t AllocationSerial(std::string_view toml, std::size_t size, int index = 0) {
  sim::Boot boot(Profile(toml));
  boot.Run();
  for (const auto& allocation : boot.firmware().History()) {
    if (allocation.size == size && index-- == 0) {
      return allocation.serial;
    }
  }
  return 0;
}

inline std::string WithFault(std::string_view toml, std::uint64_t serial) {
  return std::string(toml) + "\n[faults]\nfail_allocations = [" + std::to_string(serial) + "]\n";
}

// What COM1 transmitted during the boot.
inline std::string Com1(sim::Boot& boot) {
  return boot.com1().Text();
}

// ASCII text as the attribute services store a string: UTF-16 with its NUL.
inline std::vector<std::uint8_t> StoredString(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// How the trace and the report name the step of the image's overlay pass that runs Name:
// "step N Name", N its place in the pass table (mOverlayPass), so no test spells a number.
inline std::string Step(std::string_view name) {
  static const sim::Image image;
  const auto* pass = image.Symbol<const OVERLAY_PASS_STEP*>("mOverlayPass");
  for (unsigned i = 0; pass != nullptr && pass[i].Name != nullptr; i++) {
    if (name == pass[i].Name) {
      return "step " + std::to_string(i + 1) + " " + std::string(name);
    }
  }
  return "(no step " + std::string(name) + " in the pass table)";
}

} // namespace test
