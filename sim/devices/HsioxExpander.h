// The board's HSIOX I/O expander at ports 0x200-0x22B: configuration registers, the
// command/status register with its Write-Port-Pending and ready states, the port
// address registers and the 32-bit data register holding four port bytes. It can be set
// to misbehave (wrong configuration, Write Port Pending stuck, ready states never
// reached, bit 0 still set while a ready bit already shows); every misbehaviour only
// changes what a read returns, so nothing hangs.
#pragma once

#include <cstdint>
#include <map>

#include "sim/Machine.h"

namespace sim {

class HsioxExpander : public Device {
public:
  static constexpr std::uint16_t kFirstPort = 0x200;
  static constexpr std::uint16_t kLastPort = 0x22B;

  struct Behaviour {
    std::uint8_t ioxcfg1 = 0x07;
    std::uint8_t ioxcfg2 = 0x34;
    unsigned writePortPendingReads = 0; // status reads that find Write Port Pending set
    bool writePortPendingStuck = false;
    bool ready = true;
    // Status reads showing bit 0 set, at power-on and again after each 0x80 and 0x81
    // command: the expander raises its ready bit before it clears bit 0.
    unsigned busyReads = 0;
  };

  explicit HsioxExpander(Behaviour behaviour)
      : behaviour_(behaviour), pendingReads_(behaviour.writePortPendingReads),
        busyReads_(behaviour.busyReads), ioxcfg1_(behaviour.ioxcfg1), ioxcfg2_(behaviour.ioxcfg2) {}

  // Expander port bytes (bit 15 of the port number is ignored); unset bytes read 0.
  void SetPortByte(std::uint16_t port, std::uint8_t value) { ports_[port & 0x7FFF] = value; }
  std::uint8_t PortByte(std::uint16_t port) const;

  std::uint64_t EFIAPI Read(std::uint16_t port, std::uint8_t width) override;
  void EFIAPI Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) override;

  std::uint8_t Ioxcfg1() const { return ioxcfg1_; }

private:
  enum class Phase { Idle, Scan, Read };
  std::uint8_t Status();

  Behaviour behaviour_;
  unsigned pendingReads_;
  unsigned busyReads_;
  std::uint8_t ioxcfg1_;
  std::uint8_t ioxcfg2_;
  std::uint8_t addressLow_ = 0;
  std::uint8_t addressHigh_ = 0;
  std::uint8_t start_ = 0;
  Phase phase_ = Phase::Idle;
  std::map<std::uint16_t, std::uint8_t> ports_;
};

// A one-byte register that keeps what is written to it (the SMI-enable byte at 0x530).
class ByteRegister : public Device {
public:
  explicit ByteRegister(std::uint8_t value) : value_(value) {}
  std::uint64_t EFIAPI Read(std::uint16_t port, std::uint8_t width) override { return value_; }
  void EFIAPI Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) override {
    value_ = static_cast<std::uint8_t>(value);
  }
  std::uint8_t Value() const { return value_; }

private:
  std::uint8_t value_;
};

} // namespace sim
