// `dmarsim run --trace-io`: the port and MMIO accesses with the device that answered, and
// the UARTs decoded where the Super I/O put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "Library/SerialPortLib.h"
#include "TestSupport.h"
#include "tools/dmarsim/IoTrace.h"

namespace {

constexpr std::string_view kQuiet = "[debug]\nmask_hob = false\n";

struct Written {
  std::unique_ptr<sim::Boot> boot;
  std::size_t first; // the first access of the write
};

// A started boot that then sends text through the serial transport.
Written Send(const std::string& extra, const std::string& text) {
  Written result{test::Started(std::string(kQuiet) + extra), 0};
  auto write = result.boot->image().Symbol<decltype(&SerialPortWrite)>("SerialPortWrite");
  result.first = result.boot->machine().Trace().size();
  result.boot->OnProcessor(
      [&] { write(reinterpret_cast<const UINT8*>(text.data()), text.size()); });
  return result;
}

std::string Print(const Written& written, const std::string& filter) {
  std::ostringstream out;
  dmarsim::PrintIoTrace(written.boot->Record(), dmarsim::ParseIoFilter(filter), out, written.first);
  return out.str();
}

// A 40-byte message as the trace shows it: three chunks of 16, 16 and 8 bytes, each after
// COM1's IIR and both LSRs, every byte to COM1 and then to COM2.
TEST(TraceIo, UartChunkingOfAFortyByteMessage) {
  std::string text;
  for (int i = 0; i < 40; i++) {
    text.push_back(static_cast<char>('a' + i % 26));
  }
  const std::string trace = Print(Send("", text), "com1,com2");
  const std::regex line(R"(\n +\d+  (in|out) +0x(\w{4})/1 = 0x(\w\w)(?: \(x\d+\))?  (\w+))");
  std::vector<std::size_t> chunks;
  std::size_t sent = 0;
  std::string between; // the registers read since the last chunk began
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), line);
       it != std::sregex_iterator(); ++it) {
    const std::string direction = (*it)[1], port = (*it)[2], device = (*it)[4];
    EXPECT_EQ(device, port[0] == '0' && port[1] == '3' ? "com1" : "com2") << port;
    if (direction == "in") {
      if (port == "03FA") {
        chunks.push_back(0);
        between.clear();
      }
      between += port + " ";
      continue;
    }
    ASSERT_FALSE(chunks.empty());
    if (chunks.back() == 0) {
      EXPECT_EQ(between, "03FA 03FD 02FD ");
    }
    EXPECT_EQ(port, sent % 2 == 0 ? "03F8" : "02F8");
    EXPECT_EQ(std::stoul((*it)[3], nullptr, 16), static_cast<unsigned char>(text[sent / 2]));
    sent++;
    chunks.back() += sent % 2 == 0 ? 1 : 0;
  }
  EXPECT_EQ(chunks, (std::vector<std::size_t>{16, 16, 8}));
  EXPECT_NE(trace.find("(89 of 90; filter com1,com2: each numbered by its place among all of "
                       "them;"),
            std::string::npos)
      << trace;
}

// The numbers are places among the port and MMIO accesses shown in the header: 1 to the
// total without a filter, a rising subset of them with one.
TEST(TraceIo, NumbersArePlacesAmongAllThePortAndMmioAccesses) {
  const Written written = Send("", "hello");
  const auto numbers = [&](const std::string& filter) {
    std::ostringstream out;
    dmarsim::PrintIoTrace(written.boot->Record(),
                          filter.empty() ? dmarsim::IoFilter{} : dmarsim::ParseIoFilter(filter),
                          out, written.first);
    const std::string trace = out.str();
    std::vector<std::size_t> found;
    const std::regex line(R"(\n +(\d+)  (in|out|read|write) )");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), line);
         it != std::sregex_iterator(); ++it) {
      found.push_back(std::stoul((*it)[1]));
    }
    return found;
  };
  const std::vector<std::size_t> all = numbers("");
  ASSERT_FALSE(all.empty());
  for (std::size_t i = 0; i < all.size(); i++) {
    EXPECT_EQ(all[i], i + 1);
  }
  const std::vector<std::size_t> com2 = numbers("com2");
  ASSERT_FALSE(com2.empty());
  EXPECT_TRUE(std::is_sorted(com2.begin(), com2.end()));
  EXPECT_LE(com2.back(), all.back());
  EXPECT_GT(com2.front(), 1u); // COM1's registers come first
}

// A UART answers only at the base the Super I/O decodes for it, and only while active.
TEST(TraceIo, UartsAnswerWhereTheSuperIoDecodesThem) {
  struct Case {
    const char* superIo;
    const char* com1;
    const char* com2;
    const char* com1Port; // the device the trace shows at 0x3F8
  };
  const Case cases[] = {
      // Inactive at start: the transport programs 0x3F8 and 0x2F8 and activates both.
      {"", "hi", "hi", "com1"},
      // COM2 already active: nothing is programmed and COM1 stays off.
      {"[superio.com2]\nactive = 1\n", "", "hi", "none"},
      // COM1 active at another base: the writes to 0x3F8 reach no one.
      {"[superio.com1]\nactive = 1\nbase = 0x3E8\n", "", "", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.superIo);
    Written written = Send(c.superIo, "hi");
    EXPECT_EQ(written.boot->com1().Text(), c.com1);
    EXPECT_EQ(written.boot->com2().Text(), c.com2);
    const std::string trace = Print(written, "0x3F8");
    EXPECT_NE(trace.find(std::string("out   0x03F8/1 = 0x68  ") + c.com1Port + "\n"),
              std::string::npos)
        << trace;
  }
}

TEST(TraceIo, FilterNamesTheBadItem) {
  const dmarsim::IoFilter good = dmarsim::ParseIoFilter("hsiox,0x530,0x3F8-0x3FF,128");
  EXPECT_EQ(good.devices, std::vector<std::string>{"hsiox"});
  EXPECT_EQ(good.ranges, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                             {0x530, 0x530}, {0x3F8, 0x3FF}, {128, 128}}));
  for (const char* bad : {"uart", "0x3F8-", "0x3FF-0x3F8", "0x3F8x", "com1,,com2", "-1"}) {
    SCOPED_TRACE(bad);
    try {
      dmarsim::ParseIoFilter(bad);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("' is neither a device ("), std::string::npos);
      EXPECT_NE(std::string(error.what()).find("hsiox"), std::string::npos);
    }
  }
}

} // namespace
