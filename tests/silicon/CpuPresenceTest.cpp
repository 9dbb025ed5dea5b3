// Board processor presence through the HSIOX I/O expander, on the port trace.
#include "Library/CpuPresenceLib.h"
#include "SiliconFixture.h"

namespace test {
namespace {

constexpr std::string_view kGroups = R"(
[silicon.hsiox.ports]
0x8 = 0x11
0xA = 0x33
0xB = 0x44
0x1234 = 0x5A
0x1235 = 0x6B
0x0 = 0xA0
0x1 = 0xA1
0x2 = 0xA2
0x3 = 0xA3
)";

// Port number split into the address registers, and the byte lane of the data register.
TEST(Hsiox, PortSplits) {
  struct Case {
    UINT16 port;
    std::uint64_t low, high;
    unsigned byte;
    const char* trace;
  };
  const Case cases[] = {
      {9, 0x08, 0x80, 0xCF, "(!) HsioxReadPortByte(0x0009) = 0xCF\n"},
      {0x1234, 0x34, 0x92, 0x5A, "(!) HsioxReadPortByte(0x1234) = 0x5A\n"},
      {0x8003, 0x00, 0x80, 0xA3, "(!) HsioxReadPortByte(0x8003) = 0xA3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    auto boot = BootWith(std::string(kGroups));
    boot->machine().ClearTrace();
    UINT8 byte = 0;
    EFI_STATUS status = EFI_NOT_STARTED;
    boot->OnProcessor([&] { status = EXPORT(*boot, HsioxReadPortByte)(c.port, &byte); });
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(byte, c.byte);
    EXPECT_EQ(boot->machine().PortWrites(0x201), std::vector<std::uint64_t>{c.low});
    EXPECT_EQ(boot->machine().PortWrites(0x202), std::vector<std::uint64_t>{c.high});
    EXPECT_TRUE(Contains(Com1(*boot), c.trace));
  }
}

// The whole handshake of a good expander, in order.
TEST(Hsiox, HandshakeOrder) {
  auto boot = BootWith("");
  boot->machine().ClearTrace();
  UINT8 byte = 0;
  boot->OnProcessor([&] { EXPORT(*boot, HsioxReadPortByte)(9, &byte); });
  std::vector<std::string> board;
  for (const auto& access : boot->machine().Trace()) {
    if ((access.address >= 0x200 && access.address <= 0x22B) || access.address == 0x530) {
      if (access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::IoWrite) {
        board.push_back(sim::Describe(access));
      }
    }
  }
  // The idle status still shows the second ready state of the handshakes that the
  // overlay made during the entry; Write Port Pending is clear.
  const std::vector<std::string> expected = {
      "in 0x530/1 = 0x3 (x2)", "out 0x530/1 = 0x2",   "in 0x22a/1 = 0x7",   "in 0x22b/1 = 0x34",
      "in 0x228/1 = 0x10",     "out 0x228/1 = 0x10",  "out 0x200/1 = 0xff", "out 0x201/1 = 0x8",
      "out 0x228/1 = 0x80",    "out 0x202/1 = 0x80",  "in 0x228/1 = 0x80",  "out 0x228/1 = 0x81",
      "in 0x228/1 = 0x10",     "in 0x208/4 = 0xcf00", "out 0x530/1 = 0x3"};
  EXPECT_EQ(board, expected);
  EXPECT_EQ(boot->silicon().SmiEnable(), 0x03);
}

TEST(Hsiox, BitExtraction) {
  struct Case {
    UINT8 start, width;
    EFI_STATUS status;
    unsigned result;
  };
  const Case cases[] = {
      {4, 4, EFI_SUCCESS, 0x0A},           {0, 8, EFI_SUCCESS, 0xA5},
      {0, 0, EFI_SUCCESS, 0x00},           {7, 1, EFI_SUCCESS, 0x01},
      {0, 4, EFI_SUCCESS, 0x05},           {5, 4, EFI_INVALID_PARAMETER, 0x77},
      {8, 0, EFI_INVALID_PARAMETER, 0x77}, {0, 9, EFI_INVALID_PARAMETER, 0x77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Sprintf("start %u width %u", c.start, c.width));
    auto boot = BootWith("[silicon.hsiox.ports]\n0x21 = 0xA5\n");
    boot->machine().ClearTrace();
    UINT8 result = 0x77;
    EFI_STATUS status = EFI_NOT_STARTED;
    boot->OnProcessor(
        [&] { status = EXPORT(*boot, HsioxReadPortBits)(0x21, c.start, c.width, &result); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(BoardPortTouched(*boot), c.status == EFI_SUCCESS);
  }
  auto boot = BootWith("");
  boot->machine().ClearTrace();
  EFI_STATUS bits = EFI_SUCCESS, byte = EFI_SUCCESS;
  boot->OnProcessor([&] {
    bits = EXPORT(*boot, HsioxReadPortBits)(9, 0, 8, nullptr);
    byte = EXPORT(*boot, HsioxReadPortByte)(9, nullptr);
  });
  EXPECT_EQ(bits, EFI_INVALID_PARAMETER);
  EXPECT_EQ(byte, EFI_INVALID_PARAMETER);
  EXPECT_FALSE(BoardPortTouched(*boot));
}

// Wrong configuration registers are reported and rewritten; no Write-Port-Pending wait.
// The overlay asks the board at every option read, so the boot's first handshake is the
// one that finds them wrong; every later one finds them repaired.
TEST(Hsiox, ConfigurationRepair) {
  auto boot = BootWith("[silicon.hsiox]\nioxcfg1 = 0x00\n");
  const std::string message = "(?) IOXCFG1: 0x0 or IOXCFG2: 0x34 is incorrect.\n";
  const std::string log = Com1(*boot);
  ASSERT_TRUE(Contains(log, message));
  EXPECT_EQ(log.find(message), log.rfind(message));
  EXPECT_EQ(boot->machine().PortWrites(0x22A), std::vector<std::uint64_t>{0x07});
  EXPECT_EQ(boot->machine().PortWrites(0x22B), std::vector<std::uint64_t>{0x34});
  EXPECT_EQ(boot->silicon().Hsiox()->Ioxcfg1(), 0x07);
  // In the first handshake (up to its data read) the only status reads are the two
  // ready polls after 0x80 and 0x81.
  std::vector<std::uint64_t> commands;
  unsigned statusReads = 0;
  for (const auto& access : boot->machine().Trace()) {
    if (access.kind == sim::Access::Kind::IoRead && access.address == 0x208) {
      break;
    }
    if (access.address == 0x228) {
      if (access.kind == sim::Access::Kind::IoRead) {
        statusReads += access.repeat;
      } else if (access.kind == sim::Access::Kind::IoWrite) {
        commands.push_back(access.value);
      }
    }
  }
  EXPECT_EQ(statusReads, 2u);
  EXPECT_EQ(commands, (std::vector<std::uint64_t>{0x10, 0x80, 0x81}));

  boot->machine().ClearTrace();
  UINT8 byte = 0;
  EFI_STATUS status = EFI_NOT_STARTED;
  boot->OnProcessor([&] { status = EXPORT(*boot, HsioxReadPortByte)(9, &byte); });
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(byte, 0xCF);
  EXPECT_TRUE(boot->machine().PortWrites(0x22A).empty());
}

TEST(Hsiox, WritePortPendingTimeoutRestoresSmiEnable) {
  auto boot =
      BootWith("[silicon.hsiox]\nwrite_port_pending_stuck = true\n[silicon]\nsmi_enable = 0x5B\n");
  boot->machine().ClearTrace();
  UINT8 byte = 0x77;
  EFI_STATUS status = EFI_NOT_STARTED;
  boot->OnProcessor([&] { status = EXPORT(*boot, HsioxReadPortByte)(9, &byte); });
  EXPECT_EQ(status, EFI_TIMEOUT);
  EXPECT_EQ(byte, 0x77);
  EXPECT_EQ(PortReads(*boot, 0x228), 100u);
  EXPECT_TRUE(boot->machine().PortWrites(0x200).empty());
  EXPECT_EQ(boot->machine().PortWrites(0x530), (std::vector<std::uint64_t>{0x5A, 0x5B}));
  EXPECT_EQ(boot->silicon().SmiEnable(), 0x5B);
  EXPECT_TRUE(Contains(Com1(*boot), "(?) HSIOX Write Port Pending timeout.\n"));

  UINT8 presence = 0, third = 1;
  boot->OnProcessor([&] {
    presence = EXPORT(*boot, GetCpuPresence)();
    third = EXPORT(*boot, Is3rd4thCpuPresent)();
  });
  EXPECT_EQ(presence, 0xF0);
  EXPECT_EQ(third, 0);
  EXPECT_TRUE(Contains(Com1(*boot), "GetCpuPresence(): Error, return NO CPU.\n"));
}

TEST(Hsiox, SlowAndSilentExpanders) {
  auto slow = BootWith("[silicon.hsiox]\nwrite_port_pending_reads = 5\n");
  UINT8 byte = 0;
  EFI_STATUS status = EFI_NOT_STARTED;
  slow->OnProcessor([&] { status = EXPORT(*slow, HsioxReadPortByte)(9, &byte); });
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_TRUE(Contains(Com1(*slow), "(!) LoopCount 1 = 5\n"));

  // Ready states never reached: both polls time out, the read goes on with the data.
  auto silent = BootWith("[silicon.hsiox]\nready = false\n");
  silent->machine().ClearTrace();
  silent->OnProcessor([&] { status = EXPORT(*silent, HsioxReadPortByte)(9, &byte); });
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(byte, 0xCF);
  EXPECT_EQ(PortReads(*silent, 0x228), 201u); // one idle read, then 100 per ready poll
  std::string serial = Com1(*silent);
  std::size_t first = serial.find("(?) HSIOX SCAN_RDY timeout.\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(serial.find("(?) HSIOX SCAN_RDY timeout.\n", first + 1), std::string::npos);
  EXPECT_TRUE(Contains(serial, "(!) LoopCount 2 = 100\n"));
}

// What one read of port 9 prints and how often it reads the status register: the idle
// poll, then each ready poll until its bit is up with bit 0 clear. Bit 0 still set for
// 3 reads stays under the report; for 4 it is reported.
TEST(Hsiox, ReportsAndStatusReadsOfOneRead) {
  struct Case {
    const char* silicon;
    const char* serial;
    unsigned statusReads;
  };
  const Case cases[] = {
      {"", "(!) IOXCFG1 and IOXCFG2 are correct.\n(!) HsioxReadPortByte(0x0009) = 0xCF\n", 3},
      {"ready = false\n",
       "(!) IOXCFG1 and IOXCFG2 are correct.\n(?) HSIOX SCAN_RDY timeout.\n"
       "(?) HSIOX SCAN_RDY timeout.\n(!) LoopCount 2 = 100\n"
       "(!) HsioxReadPortByte(0x0009) = 0xCF\n",
       201},
      {"busy_reads = 3\n",
       "(!) IOXCFG1 and IOXCFG2 are correct.\n(!) HsioxReadPortByte(0x0009) = 0xCF\n", 9},
      {"busy_reads = 4\n",
       "(!) IOXCFG1 and IOXCFG2 are correct.\n(!) LoopCount 2 = 4\n"
       "(!) HsioxReadPortByte(0x0009) = 0xCF\n",
       11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silicon);
    auto boot = BootWith(std::string("[silicon.hsiox]\n") + c.silicon);
    boot->machine().ClearTrace();
    const std::size_t before = Com1(*boot).size();
    UINT8 byte = 0;
    EFI_STATUS status = EFI_NOT_STARTED;
    boot->OnProcessor([&] { status = EXPORT(*boot, HsioxReadPortByte)(9, &byte); });
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(byte, 0xCF);
    EXPECT_EQ(Com1(*boot).substr(before), c.serial);
    EXPECT_EQ(PortReads(*boot, 0x228), c.statusReads);
  }
}

// The Write-Port-Pending count is reported above 3; bit 0 does not hold that poll up.
// Only the boot's first handshake finds the expander as it came out of power-on.
TEST(Hsiox, WritePortPendingCountReport) {
  struct Case {
    const char* silicon;
    const char* report; // nullptr: no "LoopCount 1" line at all
  };
  const Case cases[] = {{"write_port_pending_reads = 3\n", nullptr},
                        {"write_port_pending_reads = 4\n", "(!) LoopCount 1 = 4\n"},
                        {"busy_reads = 5\n", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silicon);
    auto boot = BootWith(std::string("[silicon.hsiox]\n") + c.silicon);
    const std::string serial = Com1(*boot);
    if (c.report == nullptr) {
      EXPECT_FALSE(Contains(serial, "(!) LoopCount 1 = ")) << serial;
    } else {
      EXPECT_TRUE(Contains(serial, c.report)) << serial;
    }
  }
}

// The SMI-enable byte's own operations: a null address is refused without a port access.
TEST(Hsiox, SmiEnableOperations) {
  auto boot = BootWith("[silicon]\nsmi_enable = 0x5B\n");
  boot->machine().ClearTrace();
  EFI_STATUS refused = EFI_SUCCESS;
  boot->OnProcessor([&] { refused = EXPORT(*boot, ReadSmiEnable)(nullptr); });
  EXPECT_EQ(refused, EFI_INVALID_PARAMETER);
  EXPECT_FALSE(BoardPortTouched(*boot));

  UINT8 saved = 0;
  EFI_STATUS read = EFI_NOT_STARTED, disable = EFI_NOT_STARTED, restore = EFI_NOT_STARTED;
  boot->OnProcessor([&] { read = EXPORT(*boot, ReadSmiEnable)(&saved); });
  EXPECT_EQ(read, EFI_SUCCESS);
  EXPECT_EQ(saved, 0x5B);
  boot->OnProcessor([&] { disable = EXPORT(*boot, DisableGlobalSmi)(); });
  EXPECT_EQ(disable, EFI_SUCCESS);
  EXPECT_EQ(boot->silicon().SmiEnable(), 0x5A);
  boot->OnProcessor([&] { restore = EXPORT(*boot, RestoreSmiEnable)(0x5B); });
  EXPECT_EQ(restore, EFI_SUCCESS);
  EXPECT_EQ(boot->silicon().SmiEnable(), 0x5B);
}

TEST(CpuPresence, PresenceBytes) {
  struct Case {
    const char* presence;
    unsigned answer, third;
  };
  const Case cases[] = {{"0x3F", 0x30, 1}, {"0x7F", 0x70, 0}, {"0xBF", 0xB0, 0}, {"0xCF", 0xC0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presence);
    auto boot = BootWith(std::string("[silicon.hsiox]\npresence = ") + c.presence + "\n");
    unsigned presence = 0, third = 9;
    boot->OnProcessor([&] {
      presence = EXPORT(*boot, GetCpuPresence)();
      third = EXPORT(*boot, Is3rd4thCpuPresent)();
    });
    EXPECT_EQ(presence, c.answer);
    EXPECT_EQ(third, c.third);
  }
}

} // namespace
} // namespace test
