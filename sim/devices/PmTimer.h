// The ACPI power-management timer at ACPI base + 8: a free-running 24-bit counter at
// 3.579545 MHz over machine time, decoded only while the PMC's ACPI decode is enabled.
// Each read advances machine time one clock-read step.
#pragma once

#include <array>
#include <cstdint>

#include "Library/AcpiTimerLib.h"
#include "sim/Machine.h"

namespace sim {

class PmTimer : public Device {
public:
  static constexpr std::uint16_t kPort = ACPI_PM_TIMER_PORT;

  // Pmc is the PMC's configuration space; start is the count at machine time 0.
  PmTimer(Machine& machine, const std::array<std::uint8_t, 4096>& pmc, std::uint32_t start)
      : machine_(machine), pmc_(pmc), start_(start) {}

  std::uint64_t EFIAPI Read(std::uint16_t port, std::uint8_t width) override {
    if (!Decoded()) {
      return ~0ULL;
    }
    std::uint64_t count = (start_ + machine_.Cycles(ACPI_PM_TIMER_FREQUENCY)) & ACPI_PM_TIMER_MASK;
    machine_.AdvanceTime(Machine::kClockReadPicoseconds);
    return count >> (8 * (port - kPort));
  }
  void EFIAPI Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) override {}

  bool Decoded() const { return (pmc_[PMC_ACPI_CONTROL & 0xFFF] & PMC_ACPI_CONTROL_ENABLE) != 0; }

private:
  Machine& machine_;
  const std::array<std::uint8_t, 4096>& pmc_;
  std::uint32_t start_;
};

} // namespace sim
