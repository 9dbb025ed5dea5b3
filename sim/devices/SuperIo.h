// The board's Super I/O configuration space: index port 0x4E, data port 0x4F. Register
// 0x07 selects the logical device; 0x30 (activate), 0x60/0x61 (I/O base) and 0x70
// (interrupt) belong to the selected one. Logical device 3 is COM1, 2 is COM2. A device
// decodes its I/O base while bit 0 of its activate register is set; the board follows
// every change through the decode callback.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "sim/Machine.h"

namespace sim {

class SuperIo : public Device {
public:
  static constexpr std::uint16_t kIndexPort = 0x4E;
  static constexpr std::uint16_t kDataPort = 0x4F;

  struct LogicalDevice {
    std::uint8_t active = 0;
    std::uint16_t base = 0;
    std::uint8_t irq = 0;
    bool Decodes() const { return (active & 0x01) != 0; }
  };
  using DecodeChanged = std::function<void(std::uint8_t number, const LogicalDevice& device)>;
  void OnDecodeChange(DecodeChanged callback) { decodeChanged_ = std::move(callback); }

  std::uint64_t EFIAPI Read(std::uint16_t port, std::uint8_t width) override {
    if (port == kIndexPort) {
      return index_;
    }
    LogicalDevice& device = devices_[selected_];
    switch (index_) {
    case 0x07:
      return selected_;
    case 0x30:
      return device.active;
    case 0x60:
      return device.base >> 8;
    case 0x61:
      return device.base & 0xFF;
    case 0x70:
      return device.irq;
    default:
      return 0xFF; // registers this board does not decode
    }
  }
  void EFIAPI Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) override {
    std::uint8_t byte = static_cast<std::uint8_t>(value);
    if (port == kIndexPort) {
      index_ = byte;
      return;
    }
    LogicalDevice& device = devices_[selected_];
    switch (index_) {
    case 0x07:
      selected_ = byte;
      break;
    case 0x30:
      device.active = byte;
      Changed();
      break;
    case 0x60:
      device.base = static_cast<std::uint16_t>((byte << 8) | (device.base & 0xFF));
      Changed();
      break;
    case 0x61:
      device.base = static_cast<std::uint16_t>((device.base & 0xFF00) | byte);
      Changed();
      break;
    case 0x70:
      device.irq = byte;
      break;
    default:
      break;
    }
  }
  LogicalDevice& Logical(std::uint8_t number) { return devices_[number]; }

private:
  void Changed() {
    if (decodeChanged_) {
      decodeChanged_(selected_, devices_[selected_]);
    }
  }

  std::map<std::uint8_t, LogicalDevice> devices_;
  std::uint8_t index_ = 0;
  std::uint8_t selected_ = 0;
  DecodeChanged decodeChanged_;
};

} // namespace sim
