// CMOS/RTC: index port 0x70 (bit 7 masks NMI and is not part of the index), data port
// 0x71, 128 battery-backed bytes.
#pragma once

#include <array>
#include <cstdint>

#include "sim/Machine.h"

namespace sim {

class Cmos : public Device {
public:
  static constexpr std::uint16_t kIndexPort = 0x70;
  static constexpr std::uint16_t kDataPort = 0x71;

  std::uint64_t EFIAPI Read(std::uint16_t port, std::uint8_t width) override {
    return port == kDataPort ? bytes_[index_] : index_;
  }
  void EFIAPI Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) override {
    if (port == kIndexPort) {
      index_ = static_cast<std::uint8_t>(value & 0x7F);
    } else {
      bytes_[index_] = static_cast<std::uint8_t>(value);
    }
  }
  std::uint8_t& operator[](std::uint8_t index) { return bytes_[index & 0x7F]; }

private:
  std::array<std::uint8_t, 128> bytes_{};
  std::uint8_t index_ = 0;
};

} // namespace sim
