// What a UART transmits, captured for the report and the tests.
#pragma once

#include <string>

#include "sim/Machine.h"

namespace sim {

// A minimal UART: bytes written to its data register are kept; the line status always
// reads "transmitter empty".
class SerialCapture : public Device {
public:
  explicit SerialCapture(std::uint16_t base) : base_(base) {}
  std::uint64_t Read(std::uint16_t port, std::uint8_t width) override {
    return port == base_ + 5 ? 0x60 : 0;
  }
  void Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) override {
    if (port == base_) {
      text_.push_back(static_cast<char>(value));
    }
  }
  const std::string& Text() const { return text_; }

private:
  std::uint16_t base_;
  std::string text_;
};

} // namespace sim
