// The delay port 0x84 and the progress-code ports 0xCB0 and 0xE8: reads return 0, writes
// are kept in order per port.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/Machine.h"

namespace sim {

class ProgressPorts : public Device {
public:
  std::uint64_t EFIAPI Read(std::uint16_t port, std::uint8_t width) override { return 0; }
  void EFIAPI Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) override {
    writes_[port].push_back(value);
  }
  const std::vector<std::uint64_t>& Writes(std::uint16_t port) { return writes_[port]; }

private:
  std::map<std::uint16_t, std::vector<std::uint64_t>> writes_;
};

} // namespace sim
