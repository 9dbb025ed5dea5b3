// Topology queries over KTI host-data block 1.
#include "Library/KtiApiLib.h"
#include "Library/UpiHostDataLib.h"
#include "SiliconFixture.h"

namespace test {
namespace {

TEST(Topology, SocketMasks) {
  struct Case {
    const char* mask;
    unsigned count;
    unsigned presentBits; // IsSocketPresent for sockets 0 to 3
  };
  const Case cases[] = {{"0xF", 4, 0xF}, {"0x5", 2, 0x5}, {"0xF0", 0, 0x0}, {"0x3", 2, 0x3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    auto boot = BootWith(std::string("[silicon.kti]\nsocket_mask = ") + c.mask + "\n");
    unsigned count = 0, bits = 0;
    boot->OnProcessor([&] {
      count = EXPORT(*boot, CountPresentSockets)();
      for (UINT8 socket = 0; socket < 4; socket++) {
        bits |= EXPORT(*boot, IsSocketPresent)(socket) ? 1U << socket : 0;
      }
    });
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(bits, c.presentBits);
  }
}

TEST(Topology, SocketNumberShiftIsTakenModulo32) {
  auto boot = BootWith("[silicon.kti]\nsocket_mask = 0x80000001\n");
  BOOLEAN s32 = FALSE, s31 = FALSE, s63 = FALSE;
  boot->OnProcessor([&] {
    s32 = EXPORT(*boot, IsSocketPresent)(32);
    s31 = EXPORT(*boot, IsSocketPresent)(31);
    s63 = EXPORT(*boot, IsSocketPresent)(63);
  });
  EXPECT_TRUE(s32);
  EXPECT_TRUE(s31);
  EXPECT_TRUE(s63);
}

// Chop-valid must be exactly 1 for GetSocketChop, while IsBootSocketChopValid hands the
// byte back as it is.
TEST(Topology, SocketChops) {
  auto boot = BootWith("[silicon.kti]\nchop_valid = [1, 0, 2, 1]\nchop = [2, 1, 3, 0]\n"
                       "[silicon.system_info]\nboot_socket = 2\n");
  unsigned chops[4] = {}, bootValid = 0;
  boot->OnProcessor([&] {
    for (UINT8 socket = 0; socket < 4; socket++) {
      chops[socket] = EXPORT(*boot, GetSocketChop)(socket);
    }
    bootValid = EXPORT(*boot, IsBootSocketChopValid)();
  });
  EXPECT_EQ(chops[0], 2u);
  EXPECT_EQ(chops[1], 255u);
  EXPECT_EQ(chops[2], 255u);
  EXPECT_EQ(chops[3], 0u);
  EXPECT_EQ(bootValid, 2u);
  EXPECT_TRUE(Contains(Com1(*boot), "): ((BOOLEAN)(0==1))\n"));
}

// Socket 4 has no record: its chop is unknown and its chop-valid byte is never read, even
// where block 1's bytes past the four records would say "valid".
TEST(Topology, SocketFourIsPastTheRecords) {
  auto boot = BootWith("[silicon.kti]\nchop_valid = [1, 1, 1, 1]\nchop = [2, 2, 2, 2]\n"
                       "[silicon.system_info]\nboot_socket = 4\n");
  auto* block1 = static_cast<std::uint8_t*>(*EXPORT(*boot, mDxeKtiProtocol)) + 590;
  block1[922 * 4 + 918] = 1; // where a fifth record's chop-valid byte would be
  block1[922 * 4 + 919] = 2;
  unsigned chop = 0, bootValid = 9;
  ASSERT_TRUE(boot->OnProcessor([&] {
    chop = EXPORT(*boot, GetSocketChop)(4);
    bootValid = EXPORT(*boot, IsBootSocketChopValid)();
  }));
  EXPECT_EQ(chop, 255u);
  EXPECT_EQ(bootValid, 0u);
}

TEST(Topology, HbmFlag) {
  for (unsigned hbm : {0u, 1u, 0x80u}) {
    auto boot = BootWith("[silicon.kti]\nhbm = " + std::to_string(hbm) + "\n");
    unsigned flag = 99;
    boot->OnProcessor([&] { flag = EXPORT(*boot, IsHbmPresent)(); });
    EXPECT_EQ(flag, hbm);
  }
}

TEST(Topology, DecodeChopTakesBits7To6) {
  auto boot = BootWith("");
  const std::pair<UINT32, unsigned> cases[] = {{0xC0, 3}, {0x3F, 0}, {0x47, 1}, {0x1A0, 2}};
  for (const auto& [input, chop] : cases) {
    const UINT32 value = input; // a plain variable: lambdas capture no bindings in C++20
    unsigned got = 99;
    boot->OnProcessor([&] { got = EXPORT(*boot, DecodeChop)(value, 5, 7); });
    EXPECT_EQ(got, chop) << value;
  }
}

TEST(Topology, DieCountsStoreZeroAndNothingThroughAnAbsentAddress) {
  auto boot = BootWith("");
  UINT8 cmp = 9, io = 9;
  ASSERT_TRUE(boot->OnProcessor([&] {
    EXPORT(*boot, GetDieCounts)(0xFFFFFFFF, &cmp, &io);
    EXPORT(*boot, GetDieCounts)(0xFFFFFFFF, nullptr, nullptr);
  }));
  EXPECT_EQ(cmp, 0);
  EXPECT_EQ(io, 0);
  std::string serial = Com1(*boot);
  EXPECT_TRUE(Contains(serial, "): TotCmpDie != ((void *) 0)\n"));
  EXPECT_TRUE(Contains(serial, "): TotIoDie != ((void *) 0)\n"));
}

} // namespace
} // namespace test
