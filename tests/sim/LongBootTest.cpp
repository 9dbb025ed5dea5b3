// A long boot: option reads by the hundred thousand hold the simulator's memory flat. The
// debug mask shows errors only, so the UARTs' transcript (an output of the boot) stays
// empty and what is measured is the simulator's own logs.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "Guid/SetupVariables.h"
#include "Library/SetupLib.h"
#include "sim/Boot.h"
#include "sim/Sanitizer.h"
#include "sim/platform/AttributeServices.h"
#include "tools/dmarsim/Commands.h"

namespace {

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(LongBoot, HundredThousandOptionReadsHoldMemoryFlat) {
  sim::Profile profile = dmarsim::DefaultProfile();
  profile.diagnostics.maskHob = 0x80000000;
  sim::Boot boot(profile);
  boot.Start();
  ASSERT_FALSE(boot.halted());
  auto read = boot.image().Symbol<decltype(&GetOptionData)>("GetOptionData");
  ASSERT_NE(read, nullptr);
  // A hundred reads to each call into the driver, as consumers would make them (and within
  // the watchdog's budget for one call).
  auto readTimes = [&](int count) {
    for (int done = 0; done < count; done += 100) {
      ASSERT_TRUE(boot.OnProcessor([&] {
        for (int i = 0; i < 100; i++) {
          UINT8 value = 0;
          ASSERT_EQ(read(&gEfiSocketIioVariableGuid, 0, &value, 1), EFI_SUCCESS);
        }
      })) << boot.machine().HaltReason();
    }
  };
  readTimes(20000); // past the point where every log has reached its bound
  const std::size_t resident = ResidentBytes();
  readTimes(80000);
  ASSERT_FALSE(boot.halted());

  // Each log keeps at most twice its limit of 65,536 entries.
  EXPECT_LE(boot.attributes().Log().size(), 131072u);
  EXPECT_LE(boot.pcds().Log().size(), 131072u);
  EXPECT_LE(boot.pcds().Writes().size(), 131072u);
  EXPECT_LE(boot.firmware().History().size(), 131072u);
  EXPECT_LE(boot.machine().Trace().size(), 262144u);
  EXPECT_LT(boot.com1().Text().size(), 4096u);
  // 80,000 reads make about 1.2 million attribute calls, 800,000 allocations and 2.5
  // million port accesses; kept, they take over 300 MB. The sanitizer's quarantine holds
  // freed memory, so only the logs are counted there.
  if (!sim::sanitizer::kAddress) {
    EXPECT_LT(ResidentBytes() - resident, 16u << 20);
  }
}

} // namespace
