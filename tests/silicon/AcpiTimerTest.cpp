// The ACPI-timer constructor: the PMC's ACPI decode, and the performance-counter frequency
// taken from its HOB or measured with the TSC across PM-timer ticks.
#include "Library/AcpiTimerLib.h"
#include "SiliconFixture.h"

namespace test {
namespace {

std::unique_ptr<sim::Boot> BootTimer(const std::string& keys) {
  return BootWith("[silicon.timer]\n" + keys);
}

UINT64 Frequency(sim::Boot& boot) {
  UINT64 frequency = 0;
  boot.OnProcessor([&] { frequency = EXPORT(boot, GetPerformanceCounterFrequency)(); });
  return frequency;
}

std::vector<std::uint64_t> TimerReads(sim::Boot& boot) {
  std::vector<std::uint64_t> values;
  for (const auto& access : boot.machine().Trace()) {
    if (access.kind == sim::Access::Kind::IoRead && access.address == ACPI_PM_TIMER_PORT) {
      values.push_back(access.value);
    }
  }
  return values;
}

unsigned TscReads(sim::Boot& boot) {
  unsigned reads = 0;
  for (const auto& access : boot.machine().Trace()) {
    reads += access.kind == sim::Access::Kind::MsrRead && access.address == 0x10;
  }
  return reads;
}

// Writes into the PMC's configuration space, as (register, value).
std::vector<std::pair<unsigned, std::uint64_t>> PmcWrites(sim::Boot& boot) {
  const std::uint64_t pmc = sim::Machine::kEcamBase + (PMC_ACPI_BASE & ~0xFFFULL);
  std::vector<std::pair<unsigned, std::uint64_t>> writes;
  for (const auto& access : boot.machine().Trace()) {
    if (access.kind == sim::Access::Kind::MmioWrite && (access.address & ~0xFFFULL) == pmc) {
      writes.emplace_back(static_cast<unsigned>(access.address & 0xFFF), access.value);
    }
  }
  return writes;
}

TEST(AcpiTimer, FrequencyHobIsTakenAsIsWithoutTouchingTheTimer) {
  auto boot = BootTimer("frequency_hob = 1234567891\ntsc_frequency = 3000000000\n");
  EXPECT_EQ(Frequency(*boot), 1234567891u);
  EXPECT_EQ(*EXPORT(*boot, mPerformanceCounterFrequency), 1234567891u);
  EXPECT_EQ(PortReads(*boot, ACPI_PM_TIMER_PORT), 0u);
  EXPECT_EQ(TscReads(*boot), 0u);
}

// Without the HOB the frequency is measured: two TSC reads around the PM-timer ticks, from
// any count the timer starts at, across its 24-bit wrap too.
TEST(AcpiTimer, MeasuredAgainstThePmTimer) {
  struct Case {
    std::uint64_t tsc;
    std::uint32_t start;
  };
  const Case cases[] = {
      {2000000000, 0},        {3100000000, 0x123456}, {100000000, 0},
      {2000000000, 0xFFFF00}, {2400000000, 0xFFFFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        sim::Sprintf("tsc %llu, start 0x%X", static_cast<unsigned long long>(c.tsc), c.start));
    auto boot = BootTimer(sim::Sprintf("tsc_frequency = %llu\npm_timer_start = 0x%X\n",
                                       static_cast<unsigned long long>(c.tsc), c.start));
    EXPECT_NEAR(static_cast<double>(Frequency(*boot)), static_cast<double>(c.tsc), c.tsc * 2e-4);
    EXPECT_EQ(TscReads(*boot), 2u);
    std::vector<std::uint64_t> reads = TimerReads(*boot);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front(), c.start); // nothing read a clock before the constructor
    // The counts the driver saw span the measured ticks (one entry per distinct count).
    EXPECT_GE(reads.size(), 3579u);
    bool wrapped = false;
    for (std::size_t i = 1; i < reads.size(); i++) {
      EXPECT_LE(reads[i], ACPI_PM_TIMER_MASK);
      wrapped = wrapped || reads[i] < reads[i - 1];
    }
    EXPECT_EQ(wrapped, c.start > ACPI_PM_TIMER_MASK - 3579);
  }
}

// The decode is programmed once when an earlier phase left it off, and left alone when on.
TEST(AcpiTimer, DecodeIsEnabledOnlyWhenOff) {
  const std::vector<std::pair<unsigned, std::uint64_t>> enable = {
      {PMC_ACPI_BASE & 0xFFF, PcdAcpiIoPortBaseAddress},
      {PMC_ACPI_CONTROL & 0xFFF, PMC_ACPI_CONTROL_ENABLE}};
  struct Case {
    const char* keys;
    bool writes;
  };
  const Case cases[] = {
      {"acpi_decode = false\n", true},
      {"acpi_decode = true\n", false},
      {"acpi_decode = false\nfrequency_hob = 2000000000\n", true},
      {"acpi_decode = true\nfrequency_hob = 2000000000\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto boot = BootTimer(c.keys);
    EXPECT_EQ(PmcWrites(*boot), c.writes ? enable : decltype(enable){});
    // Both ways the decode ends up on, and a measurement sees the timer tick.
    EXPECT_NEAR(static_cast<double>(Frequency(*boot)), 2e9, 2e9 * 2e-4);
  }
}

// A PM timer that never ticks (nothing at its port, every read all ones): each wait gives up
// after its bounded count of reads, the error is reported, the fallback frequency is taken
// and the module still starts.
TEST(AcpiTimer, TimerThatNeverTicksTakesTheFallbackFrequency) {
  auto boot = BootTimer("pm_timer = false\n");
  EXPECT_EQ(boot->entryStatus(), EFI_SUCCESS);
  EXPECT_NE(boot->protocol(), nullptr);
  EXPECT_EQ(Frequency(*boot), ACPI_TIMER_FALLBACK_FREQUENCY);
  EXPECT_EQ(TscReads(*boot), 0u);
  EXPECT_EQ(PortReads(*boot, ACPI_PM_TIMER_PORT), ACPI_PM_TIMER_MAX_READS + 1);
  EXPECT_TRUE(
      Contains(boot->com1().Text(),
               sim::Sprintf("AcpiTimerLib: the PM timer at port 0x%x did not advance 3579 ticks "
                            "within %u reads; using the fallback frequency %llu Hz\n",
                            ACPI_PM_TIMER_PORT, ACPI_PM_TIMER_MAX_READS,
                            static_cast<unsigned long long>(ACPI_TIMER_FALLBACK_FREQUENCY))))
      << boot->com1().Text();
  EXPECT_EQ(boot->machine().Breakpoints(), 0u);
}

// A timer behind a disabled decode reads as an empty bus until the PMC enables it.
TEST(AcpiTimer, PmTimerDecodesOnlyWhileEnabled) {
  auto boot = BootTimer("acpi_decode = true\nfrequency_hob = 1\n");
  auto& pmc = boot->machine().PciConfig(0, 31, 2);
  pmc[PMC_ACPI_CONTROL & 0xFFF] = 0;
  EXPECT_EQ(boot->machine().IoRead(ACPI_PM_TIMER_PORT, 4), 0xFFFFFFFFu);
  EXPECT_EQ(boot->machine().Time(), 0u);
  pmc[PMC_ACPI_CONTROL & 0xFFF] = PMC_ACPI_CONTROL_ENABLE;
  boot->machine().AdvanceTime(1000000000); // 1 ms
  EXPECT_EQ(boot->machine().IoRead(ACPI_PM_TIMER_PORT, 4), 3579u);
}

// Machine time counts whole cycles of a clock on both sides of the point where time times
// frequency leaves 64 bits (about 5.2 s at the PM timer's 3.579545 MHz).
TEST(MachineTime, WholeCyclesOnBothSidesOfTheWideProduct) {
  struct Case {
    std::uint64_t picoseconds, hertz, cycles;
  };
  const Case cases[] = {
      {1000000000000, 3579545, 3579545},         // 1 s
      {5153000000000, 3579545, 18445395},        // the product still fits
      {10000000000000, 3579545, 35795450},       // 10 s: it does not
      {10000000000000, 2000000000, 20000000000}, // 10 s of a 2 GHz clock
      {10000000000000, 0, 0},
  };
  for (const Case& c : cases) {
    sim::Machine machine;
    machine.AdvanceTime(c.picoseconds);
    EXPECT_EQ(machine.Cycles(c.hertz), c.cycles) << c.picoseconds << " ps at " << c.hertz;
  }
}

} // namespace
} // namespace test
