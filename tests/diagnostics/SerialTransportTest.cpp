// The 16550 transport: the Super I/O decision, the UART programming, the chunked writes to
// both ports and strict FIFO mode, seen through the port trace.
#include <gtest/gtest.h>

#include "DiagnosticsSupport.h"
#include "Library/SerialPortLib.h"
#include "sim/platform/DiagnosticsPlatform.h"

namespace test {
namespace {

const std::vector<PortWrite> kProbe = {{0x4E, 0x07}, {0x4F, 0x03}, {0x4E, 0x30},
                                       {0x4E, 0x07}, {0x4F, 0x02}, {0x4E, 0x30}};
const std::vector<PortWrite> kTenPairs = {{0x4E, 0x07}, {0x4F, 0x03}, {0x4E, 0x60}, {0x4F, 0x03},
                                          {0x4E, 0x61}, {0x4F, 0xF8}, {0x4E, 0x70}, {0x4F, 0x04},
                                          {0x4E, 0x30}, {0x4F, 0x01}, {0x4E, 0x07}, {0x4F, 0x02},
                                          {0x4E, 0x60}, {0x4F, 0x02}, {0x4E, 0x61}, {0x4F, 0xF8},
                                          {0x4E, 0x70}, {0x4F, 0x03}, {0x4E, 0x30}, {0x4F, 0x01}};

// Only an activation register reading exactly 1 counts as "already set up".
TEST(SuperIo, PairsWrittenUnlessAPortIsActive) {
  struct Case {
    int com1, com2;
    bool configures;
  };
  const Case cases[] = {{0, 0, true}, {0, 1, false}, {1, 0, false}, {2, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "LD3 " << c.com1 << ", LD2 " << c.com2);
    auto boot =
        Started(std::string(kSilent) + "[superio.com1]\nactive = " + std::to_string(c.com1) +
                "\n[superio.com2]\nactive = " + std::to_string(c.com2) + "\n");
    std::vector<PortWrite> expected = kProbe;
    if (c.configures) {
      expected.insert(expected.end(), kTenPairs.begin(), kTenPairs.end());
    }
    EXPECT_EQ(WritesTo(*boot, {0x4E, 0x4F}), expected);
    if (c.configures) {
      auto& com1 = boot->diagnostics().superIo().Logical(3);
      auto& com2 = boot->diagnostics().superIo().Logical(2);
      EXPECT_EQ(com1.active, 1);
      EXPECT_EQ(com1.base, 0x3F8);
      EXPECT_EQ(com1.irq, 4);
      EXPECT_EQ(com2.active, 1);
      EXPECT_EQ(com2.base, 0x2F8);
      EXPECT_EQ(com2.irq, 3);
    }
  }
}

std::vector<PortWrite> Programming(std::uint16_t base, unsigned divisor) {
  return {{base + 3, 0x80}, {base + 1, divisor >> 8}, {base + 0, divisor & 0xFF}, {base + 3, 0x03},
          {base + 2, 0x00}, {base + 2, 0x01},         {base + 1, 0x00},           {base + 4, 0x00}};
}

TEST(Uart, BaudFromCmosProgramsBothPortsInOrder) {
  struct Case {
    int cmos;
    unsigned divisor;
  };
  const Case cases[] = {{0x04, 6}, {0xFE, 12}, {0xFA, 2}, {0x03, 2}, {0x01, 1}, {0x00, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CMOS 0x6F = " << c.cmos);
    auto boot = Started(std::string(kSilent) +
                        "[cmos]\nbytes = { 0x6F = " + std::to_string(c.cmos) + " }\n");
    std::vector<PortWrite> expected = Programming(0x3F8, c.divisor);
    auto com2 = Programming(0x2F8, c.divisor);
    expected.insert(expected.end(), com2.begin(), com2.end());
    EXPECT_EQ(UartWrites(*boot), expected);
    EXPECT_EQ(boot->com1().State().divisor, c.divisor);
    EXPECT_EQ(boot->com2().State().lcr, 0x03);
    EXPECT_TRUE(boot->com2().State().fifoEnabled);
  }
}

// An earlier phase's COM1 at 8N1 and 115200 is kept; COM2 at 9600 is reprogrammed.
TEST(Uart, ConfiguredPortIsLeftAlone) {
  auto boot = Started(std::string(kSilent) + R"(
[serial.com1]
lcr = 0x03
divisor = 1
[serial.com2]
lcr = 0x03
divisor = 12
)");
  std::vector<PortWrite> expected = {{0x3FB, 0x83}, {0x3FB, 0x03}, {0x2FB, 0x83}, {0x2FB, 0x03}};
  auto com2 = Programming(0x2F8, 1);
  expected.insert(expected.end(), com2.begin(), com2.end());
  EXPECT_EQ(UartWrites(*boot), expected);
  EXPECT_EQ(boot->com2().State().divisor, 1);
}

// The divisor is DLM times 256 plus DLL: 0x0101 is not the wanted 1.
TEST(Uart, DivisorHighByteCounts) {
  auto boot = Started(std::string(kSilent) + R"(
[serial.com1]
lcr = 0x03
divisor = 0x0101
[serial.com2]
lcr = 0x03
divisor = 1
)");
  std::vector<PortWrite> expected = {{0x3FB, 0x83}, {0x3FB, 0x03}};
  auto com1 = Programming(0x3F8, 1);
  expected.insert(expected.end(), com1.begin(), com1.end());
  expected.insert(expected.end(), {{0x2FB, 0x83}, {0x2FB, 0x03}});
  EXPECT_EQ(UartWrites(*boot), expected);
  EXPECT_EQ(boot->com1().State().divisor, 1);
}

// A transmitter still busy is waited for before the port is reprogrammed.
TEST(Uart, ProgrammingWaitsForTheTransmitter) {
  auto boot = Started(std::string(kSilent) + "[serial.com1]\nbusy_reads = 5\n");
  const auto& trace = boot->machine().Trace();
  unsigned busy = 0;
  bool drained = false;
  for (const sim::Access& access : trace) {
    if (access.kind == sim::Access::Kind::IoRead && access.address == 0x3FD) {
      if (access.value == 0) {
        busy += access.repeat;
      } else {
        drained = access.value == 0x60;
      }
    }
    if (access.kind == sim::Access::Kind::IoWrite && access.address == 0x3FB &&
        access.value == 0x80) {
      break;
    }
  }
  EXPECT_EQ(busy, 5u);
  EXPECT_TRUE(drained);
  EXPECT_EQ(boot->com1().State().divisor, 1);
}

class SerialWrite : public testing::Test {
protected:
  void Boot(const std::string& extra) {
    boot_ = Started(std::string(kSilent) + extra);
    write_ = Export<decltype(&SerialPortWrite)>(*boot_, "SerialPortWrite");
    boot_->machine().ClearTrace();
  }
  UINTN Write(const UINT8* buffer, UINTN size) {
    UINTN written = 99;
    boot_->OnProcessor([&] { written = write_(buffer, size); });
    return written;
  }
  std::unique_ptr<sim::Boot> boot_;
  decltype(&SerialPortWrite) write_ = nullptr;
};

// 40 bytes go out as 16, 16 and 8, each chunk after both transmitters drained, every
// byte to COM1 and then to COM2.
TEST_F(SerialWrite, FortyBytesInThreeChunksToBothPorts) {
  Boot("");
  std::string text;
  for (int i = 0; i < 40; i++) {
    text.push_back(static_cast<char>('A' + i % 26));
  }
  EXPECT_EQ(Write(reinterpret_cast<const UINT8*>(text.data()), text.size()), 40u);
  EXPECT_EQ(boot_->com1().Text(), text);
  EXPECT_EQ(boot_->com2().Text(), text);
  EXPECT_LE(boot_->com1().LargestLoad(), 16u);

  std::vector<std::size_t> chunks;
  std::vector<std::uint64_t> sequence; // the ports touched between chunks
  std::size_t sent = 0;
  for (const sim::Access& access : boot_->machine().Trace()) {
    bool thr = access.kind == sim::Access::Kind::IoWrite &&
               (access.address == 0x3F8 || access.address == 0x2F8);
    if (thr) {
      // Lock step: COM1 then COM2, the same byte.
      std::uint16_t port = sent % 2 == 0 ? 0x3F8 : 0x2F8;
      EXPECT_EQ(access.address, port);
      EXPECT_EQ(access.value, static_cast<std::uint8_t>(text[sent / 2]));
      sent++;
      chunks.back()++;
    } else if (access.kind == sim::Access::Kind::IoRead && access.address == 0x3FA) {
      chunks.push_back(0);
      sequence.clear();
    } else if (access.kind == sim::Access::Kind::IoRead) {
      sequence.push_back(access.address);
      if (sequence.size() == 2) {
        EXPECT_EQ(sequence, (std::vector<std::uint64_t>{0x3FD, 0x2FD}));
      }
    }
  }
  EXPECT_EQ(chunks, (std::vector<std::size_t>{32, 32, 16}));
}

// Transmitters that stay busy a while after each byte: every chunk still waits until both
// have drained, so no FIFO is ever given more than 16 bytes.
TEST_F(SerialWrite, ChunksWaitForBusyTransmitters) {
  Boot("[serial.com1]\nbusy_reads_per_byte = 1\n[serial.com2]\nbusy_reads_per_byte = 1\n");
  const std::string text(40, '.');
  EXPECT_EQ(Write(reinterpret_cast<const UINT8*>(text.data()), text.size()), 40u);
  EXPECT_EQ(boot_->com1().Text(), text);
  EXPECT_EQ(boot_->com2().Text(), text);
  EXPECT_EQ(boot_->com1().LargestLoad(), 16u);
  EXPECT_EQ(boot_->com2().LargestLoad(), 16u);
}

// Strict FIFO mode needs both IIR FIFO bits; otherwise one of them is enough, and with
// none the message is dropped.
TEST_F(SerialWrite, StrictFifoMode) {
  struct Case {
    int strict;
    int fifoBits;
    bool sent;
  };
  const Case cases[] = {
      {4, 0x80, false}, {0, 0x80, true}, {4, 0xC0, true}, {0, 0x00, false}, {3, 0x40, true}};
  const UINT8 message[] = "hello\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.strict << ", IIR FIFO bits " << c.fifoBits);
    Boot("[serial]\nstrict_fifo_byte = " + std::to_string(c.strict) +
         "\n[serial.com1]\nfifo_bits = " + std::to_string(c.fifoBits) + "\n");
    EXPECT_EQ(Write(message, 6), c.sent ? 6u : 0u);
    EXPECT_EQ(boot_->com1().Text(), c.sent ? "hello\n" : "");
    EXPECT_EQ(boot_->com2().Text(), boot_->com1().Text());
    // Strict mode first resets COM1's FIFOs.
    auto fcr = WritesTo(*boot_, {0x3FA});
    const std::vector<PortWrite> reset = {{0x3FA, 0x07}};
    EXPECT_EQ(fcr, c.strict == 4 ? reset : std::vector<PortWrite>{});
  }
}

TEST_F(SerialWrite, FlushAndEmptyBuffer) {
  // Both are set up already, so their busy transmitters are still busy at the flush.
  Boot("[serial.com1]\nlcr = 3\ndivisor = 1\nbusy_reads = 2\n"
       "[serial.com2]\nlcr = 3\ndivisor = 1\nbusy_reads = 3\n");
  const UINT8 byte = 'x';
  boot_->machine().ClearTrace();
  EXPECT_EQ(Write(&byte, 0), 0u);
  // Both drained, COM1 first; nothing transmitted.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
  for (const sim::Access& access : boot_->machine().Trace()) {
    if (access.kind == sim::Access::Kind::IoRead) {
      reads.emplace_back(access.address, access.value);
    }
  }
  EXPECT_EQ(reads, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                       {0x3FD, 0x00}, {0x3FD, 0x60}, {0x2FD, 0x00}, {0x2FD, 0x60}}));
  EXPECT_TRUE(UartWrites(*boot_).empty());

  boot_->machine().ClearTrace();
  EXPECT_EQ(Write(nullptr, 5), 0u);
  EXPECT_TRUE(boot_->machine().Trace().empty());
}

} // namespace
} // namespace test
