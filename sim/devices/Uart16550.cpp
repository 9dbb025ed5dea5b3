/*
 * Models a serial port's registers, selected by the port's offset from base_. Bit 7 of the line
 * control register switches offsets 0 and 1 between the divisor and the data and interrupt-enable
 * registers. Transmitted bytes go to text_ and, if one is set, to the tee; each may add busy
 * polls, which status reads then count down.
 */
#include "sim/devices/Uart16550.h"

#include <algorithm>

namespace sim {

Uart16550::Uart16550(std::uint16_t base, const UartState& initial) : base_(base), state_(initial) {}

std::uint64_t EFIAPI Uart16550::Read(std::uint16_t port, std::uint8_t width) {
  switch (port - base_) {
  case 0:
    return Dlab() ? (state_.divisor & 0xFF) : 0; // nothing received
  case 1:
    return Dlab() ? (state_.divisor >> 8) : state_.ier;
  case 2:
    return (state_.fifoEnabled ? state_.fifoBits : 0) | 0x01; // no interrupt pending
  case 3:
    return state_.lcr;
  case 4:
    return state_.mcr;
  case 5:
    // With busyReadsPerByte at 2, three bytes sent from idle make six reads return 0 before the
    // seventh shows ready.
    if (state_.busyReads > 0) {
      state_.busyReads--;
      return 0;
    }
    load_ = 0; // the transmitter has drained what it was given
    return kLsrThre | kLsrTemt;
  case 6:
    return 0xB0; // DCD, DSR and CTS: a cable is always there
  default:
    return scratch_;
  }
}

void EFIAPI Uart16550::Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) {
  std::uint8_t byte = static_cast<std::uint8_t>(value);
  switch (port - base_) {
  case 0:
    if (Dlab()) {
      state_.divisor = static_cast<std::uint16_t>((state_.divisor & 0xFF00) | byte);
    } else {
      text_.push_back(static_cast<char>(byte));
      if (tee_.length != nullptr) {
        // The byte is stored before the release store of the new length, so a reader that acquires
        // the length also sees the byte. The length can grow past capacity, so readers must clamp
        // it.
        const std::uint64_t sent = tee_.length->load(std::memory_order_relaxed);
        if (sent < tee_.capacity) {
          tee_.bytes[sent] = static_cast<char>(byte);
        }
        tee_.length->store(sent + 1, std::memory_order_release);
      }
      // Reset just by a ready status read, so it counts the bytes written between two such reads.
      load_++;
      largestLoad_ = std::max(largestLoad_, load_);
      state_.busyReads += state_.busyReadsPerByte;
    }
    break;
  case 1:
    if (Dlab()) {
      state_.divisor = static_cast<std::uint16_t>((state_.divisor & 0x00FF) | (byte << 8));
    } else {
      state_.ier = byte;
    }
    break;
  case 2:
    state_.fifoEnabled = (byte & 0x01) != 0;
    break;
  case 3:
    state_.lcr = byte;
    break;
  case 4:
    state_.mcr = byte;
    break;
  case 7:
    scratch_ = byte;
    break;
  default:
    break; // LSR and MSR are read-only
  }
}

} // namespace sim
