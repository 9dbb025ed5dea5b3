// A 16550 UART on the port bus: THR/DLL, IER/DLM, IIR/FCR, LCR (bit 7 DLAB), MCR, LSR,
// MSR and the scratch register. The transmitter sends at once, so LSR shows THRE and
// TEMT; what the port transmits is captured. A port that drains slowly exists only when
// a profile asks for it, and always for a bounded number of LSR reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "sim/Machine.h"

namespace sim {

struct UartState {
  std::uint8_t lcr = 0;
  std::uint16_t divisor = 0;
  std::uint8_t ier = 0;
  std::uint8_t mcr = 0;
  bool fifoEnabled = false;
  // IIR bits 7 and 6 while the FIFOs are enabled: 0xC0 for a working 16550A; a part with
  // unusable FIFOs reports 0x80.
  std::uint8_t fifoBits = 0xC0;
  // LSR reads that show the transmitter busy (THRE and TEMT clear) before it drains,
  // at power-on and again after each byte written to THR.
  std::uint32_t busyReads = 0;
  std::uint32_t busyReadsPerByte = 0;

  bool operator==(const UartState&) const = default;
};

// Where a copy of what a port transmits goes as it is sent: memory another process reads
// after this one has ended (a worker's serial stream). Bytes past capacity only count.
struct TextTee {
  char* bytes = nullptr;
  std::size_t capacity = 0;
  std::atomic<std::uint64_t>* length = nullptr;
};

class Uart16550 : public Device {
public:
  static constexpr std::uint8_t kLsrThre = 0x20;
  static constexpr std::uint8_t kLsrTemt = 0x40;

  Uart16550(std::uint16_t base, const UartState& initial);

  std::uint64_t EFIAPI Read(std::uint16_t port, std::uint8_t width) override;
  void EFIAPI Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) override;

  // The base the Super I/O decodes the port at.
  void SetBase(std::uint16_t base) { base_ = base; }
  const std::string& Text() const { return text_; }
  void ClearText() { text_.clear(); } // keeps its capacity
  void TeeTo(const TextTee& tee) { tee_ = tee; }
  const UartState& State() const { return state_; }
  // Bytes held in the transmit FIFO when the transmitter last started (the largest load).
  std::size_t LargestLoad() const { return largestLoad_; }

private:
  bool Dlab() const { return (state_.lcr & 0x80) != 0; }

  std::uint16_t base_;
  UartState state_;
  std::uint8_t scratch_ = 0;
  std::string text_;
  TextTee tee_;
  std::size_t load_ = 0;
  std::size_t largestLoad_ = 0;
};

} // namespace sim
