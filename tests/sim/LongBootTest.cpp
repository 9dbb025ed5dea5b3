// A long boot: option reads by the hundred thousand hold the simulator's memory flat. The
// reads are a profile's [boot] option_reads of a whole structure with the default debug mask,
// as a user would make them; the UARTs' transcripts (outputs of the boot) grow, and the rest
// of what the process holds does not.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sim/Boot.h"
#include "sim/Sanitizer.h"
#include "sim/platform/AttributeServices.h"
#include "tools/dmarsim/Commands.h"

namespace {

// VmRSS of /proc/self/status, in bytes.
std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  return 0;
}

TEST(LongBoot, HundredThousandOptionReadsHoldMemoryFlat) {
  sim::Profile profile = dmarsim::DefaultProfile();
  profile.optionReads.assign(20000, "SocketIioConfig");
  sim::Boot boot(profile);
  boot.machine().SetTracing(false);
  boot.Start();
  ASSERT_FALSE(boot.halted());
  boot.ReadOptions(); // past the point where every log has reached its bound
  ASSERT_EQ(boot.optionReads().size(), 1u);
  EXPECT_EQ(boot.optionReads()[0].count, 20000u);
  auto transcripts = [&] { return boot.com1().Text().capacity() + boot.com2().Text().capacity(); };
  const std::size_t resident = ResidentBytes();
  const std::size_t written = transcripts();
  for (int i = 0; i < 4; i++) {
    boot.ReadOptions();
  }
  ASSERT_FALSE(boot.halted());
  EXPECT_EQ(boot.optionReads()[0].status, EFI_SUCCESS);

  // Each log keeps at most twice its limit of 65,536 entries.
  EXPECT_LE(boot.attributes().Log().size(), 131072u);
  EXPECT_LE(boot.pcds().Log().size(), 131072u);
  EXPECT_LE(boot.pcds().Writes().size(), 131072u);
  EXPECT_LE(boot.firmware().History().size(), 131072u);
  EXPECT_TRUE(boot.machine().Trace().empty());
  // 80,000 reads of 18 KB make about 1.2 million attribute calls and 800,000 allocations;
  // their bytes kept, they would take 1.5 GB. The sanitizer's quarantine holds freed memory,
  // so only the logs are counted there.
  EXPECT_GT(boot.com1().Text().size(), 10u << 20); // the default mask prints every read
  if (!sim::sanitizer::kAddress) {
    EXPECT_LT(ResidentBytes() - resident, (transcripts() - written) + (16u << 20));
  }
}

} // namespace
