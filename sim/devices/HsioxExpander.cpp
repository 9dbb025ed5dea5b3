/*
 * Answers port reads and writes with stored register values, and moves through the scan and read
 * states on writes to the command register. Write picks the phase, Status turns it into ready
 * bits, and a data read returns the four port bytes that the address registers select. Status
 * reads use up the pending and busy counters, so reading changes what later reads return.
 */
#include "sim/devices/HsioxExpander.h"

namespace sim {

namespace {
constexpr std::uint16_t kStart = 0x200;
constexpr std::uint16_t kAddressLow = 0x201;
constexpr std::uint16_t kAddressHigh = 0x202;
constexpr std::uint16_t kData = 0x208;
constexpr std::uint16_t kCommandStatus = 0x228;
constexpr std::uint16_t kIoxcfg1 = 0x22A;
constexpr std::uint16_t kIoxcfg2 = 0x22B;

constexpr std::uint8_t kWritePortPending = 0x40;
constexpr std::uint8_t kScanReady = 0x80;
constexpr std::uint8_t kReadReady = 0x10;
constexpr std::uint8_t kBusy = 0x01;
} // namespace

std::uint8_t HsioxExpander::PortByte(std::uint16_t port) const {
  auto it = ports_.find(port & 0x7FFF);
  return it == ports_.end() ? 0 : it->second;
}

// The order in which bits are set does not matter, but each call may use up one pending and one
// busy read, so call it once per port read.
std::uint8_t HsioxExpander::Status() {
  std::uint8_t status = 0;
  if (behaviour_.writePortPendingStuck) {
    // The pending count runs down only in the idle phase; the stuck setting shows the bit in any
    // phase and leaves the count alone.
    status |= kWritePortPending;
  } else if (phase_ == Phase::Idle && pendingReads_ > 0) {
    pendingReads_--;
    status |= kWritePortPending;
  }
  if (behaviour_.ready) {
    if (phase_ == Phase::Scan) {
      status |= kScanReady;
    } else if (phase_ == Phase::Read) {
      status |= kReadReady;
    }
  }
  if (busyReads_ > 0) {
    busyReads_--;
    status |= kBusy;
  }
  return status;
}

std::uint64_t EFIAPI HsioxExpander::Read(std::uint16_t port, std::uint8_t width) {
  switch (port) {
  case kData: {
    // The group of four port bytes that the address registers select.
    std::uint16_t group =
        static_cast<std::uint16_t>(((addressHigh_ & 0x7F) << 8) | (addressLow_ & 0xFC));
    // With address high 0x81 and low 0x06 the group is 0x104, and bytes 0x104 to 0x107 fill the
    // result from the low byte up.
    std::uint32_t data = 0;
    for (unsigned lane = 0; lane < 4; lane++) {
      data |= static_cast<std::uint32_t>(PortByte(static_cast<std::uint16_t>(group + lane)))
              << (8 * lane);
    }
    // Four bytes skip the mask because shifting a 32-bit value by 32 is undefined; a width of 2
    // keeps 0xFFFF.
    return width >= 4 ? data : data & ((1U << (8 * width)) - 1);
  }
  case kCommandStatus:
    return Status();
  case kIoxcfg1:
    return ioxcfg1_;
  case kIoxcfg2:
    return ioxcfg2_;
  case kAddressLow:
    return addressLow_;
  case kAddressHigh:
    return addressHigh_;
  case kStart:
    return start_;
  default:
    return 0xFF;
  }
}

void EFIAPI HsioxExpander::Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) {
  auto byte = static_cast<std::uint8_t>(value);
  switch (port) {
  case kStart:
    start_ = byte;
    break;
  case kAddressLow:
    addressLow_ = byte;
    break;
  case kAddressHigh:
    addressHigh_ = byte;
    break;
  case kCommandStatus:
    // Any byte other than these two commands returns to idle and leaves the busy count as it was.
    phase_ = byte == 0x80 ? Phase::Scan : byte == 0x81 ? Phase::Read : Phase::Idle;
    if (phase_ != Phase::Idle) {
      busyReads_ = behaviour_.busyReads;
    }
    break;
  case kIoxcfg1:
    ioxcfg1_ = byte;
    break;
  case kIoxcfg2:
    ioxcfg2_ = byte;
    break;
  default:
    break;
  }
}

} // namespace sim
