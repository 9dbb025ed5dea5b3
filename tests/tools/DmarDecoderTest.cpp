/*
 * Checks DecodeDmar on stored tables, a fixture assembled byte by byte, copies with known damage,
 * and random bytes. Most tests read the printed text: Structures cuts it back into remapping
 * structures with their scope lines, while the list of problems is checked directly. Damage is
 * applied by editing the image and then calling FixChecksum, so that the checksum does not add a
 * problem of its own; rows about the checksum or a shortened file leave that step out. Offsets in
 * the expectations are byte positions in the image, so a changed data file or fixture means
 * working them out again. Two further tests compare offsets with the iasl disassembler and look up
 * structure names past the end of their list.
 */
#include "tools/dmarsim/DmarDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "PastTheEnd.h"
#include "dmar/DmarTable.h"

namespace {

using dmarsim::DecodeDmar;
using dmarsim::DmarDecodeResult;
using Image = std::vector<std::uint8_t>;

std::filesystem::path DataPath(const std::string& name) {
  return std::filesystem::path(DMAR_SOURCE_DIR) / "tests/data/dmar" / name;
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one. After a failed open the test goes on with an empty image.
Image Load(const std::string& name) {
  std::ifstream in(DataPath(name), std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << DataPath(name);
  return Image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// These loaders are functions so that the corruption table can hold pointers to them, and so that
// a caller gets a fresh copy to damage.
Image Server() {
  return Load("two-socket-server.dat");
}
Image Client() {
  return Load("client-soc-satc.dat");
}
Image Template() {
  return Load("compiler-template.dat");
}

// Stores the low byte first, as the table's fields are laid out: 0x30 becomes 30 00. There is no
// bounds check, so off and off + 1 must lie inside the image.
void Put16(Image& t, std::size_t off, std::uint16_t v) {
  t[off] = v & 0xFF;
  t[off + 1] = v >> 8;
}
// Low byte first again: a Length of 600, which is 0x258, is stored as 58 02 00 00.
void Put32(Image& t, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    t[off + i] = (v >> (8 * i)) & 0xFF;
  }
}
void Put64(Image& t, std::size_t off, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    t[off + i] = (v >> (8 * i)) & 0xFF;
  }
}

// Makes the table bytes sum to zero again after an edit: those the header Length covers, or the
// whole file when that Length cannot even hold the header.
void FixChecksum(Image& t) {
  // The bytes are widened to an unsigned type before the shift; as a plain int, a byte of 0x80 or
  // more shifted by 24 would land in the sign bit. The image must have at least 10 bytes, for this
  // field and for the checksum at byte 9.
  std::size_t length = std::uint32_t(t[4]) | std::uint32_t(t[5]) << 8 | std::uint32_t(t[6]) << 16 |
                       std::uint32_t(t[7]) << 24;
  if (length < 48) {
    length = t.size();
  }
  std::uint8_t sum = 0;
  // Bounded by the file as well, because some rows set a Length of 600 on an image of 576 bytes.
  for (std::size_t i = 0; i < std::min(length, t.size()); ++i) {
    // Byte 9 counts as zero, so the stale checksum does not enter the new one.
    sum = static_cast<std::uint8_t>(sum + (i == 9 ? 0 : t[i]));
  }
  // The negative modulo 256 brings the total to zero: a sum of 0xF0 stores 0x10, and 0xF0 + 0x10
  // wraps to 0.
  t[9] = static_cast<std::uint8_t>(-sum);
}

// A header followed by the given structures, with Length and checksum filled in.
Image Build(std::initializer_list<Image> structures) {
  // The NUL bytes come from std::string(n, '\0') because a conversion from a literal would stop at
  // the first NUL. The pieces add up to 36 bytes.
  const std::string header = std::string("DMAR") + std::string(4, '\0') + "\x01" +
                             std::string(1, '\0') + "UNIT  " + "FIXTURE " + "\x01" +
                             std::string(3, '\0') + "UNIT" + std::string(4, '\0');
  Image t(header.begin(), header.end());
  // Grows the header to its 48 bytes, with zeros for what the next two lines do not set.
  t.resize(48);
  // The field holds the width minus one, so 38 stands for 39 bits.
  t[36] = 38; // host address width
  t[37] = 0x01;
  for (const Image& s : structures) {
    t.insert(t.end(), s.begin(), s.end());
  }
  // Length goes in first, since FixChecksum reads it to know how far to sum and the Length bytes
  // are part of that sum.
  Put32(t, 4, static_cast<std::uint32_t>(t.size()));
  FixChecksum(t);
  return t;
}

// A DRHD with an endpoint behind a bridge (two-element path) and an ACPI namespace device
// scope, and the ANDD naming that device. The ANDD starts at 052h.
Image NamespaceFixture() {
  // Length 34 is 16 fixed bytes plus scopes of 10 and 8, which puts the next structure at 30h +
  // 22h = 52h. The first scope has 10 - 6 = 4 path bytes, two elements of two bytes. The register
  // base, low byte first, is 0xFED90000.
  Image drhd{0, 0,  34, 0, 0x00, 0, 0,    0, 0,    0, 0xD9, 0xFE, 0, 0, 0, 0, // DRHD at 030h
             1, 10, 0,  0, 0,    0, 0x1C, 0, 0x00, 0,                         // 00:1C.0 -> 00.0
             5, 8,  0,  0, 1,    0, 0x15, 0};                                 // ACPI device 1
  // Byte 7 is device number 1, equal to the enumeration ID of the type 5 scope above; that is how
  // the two belong together.
  Image andd{4, 0, 0, 0, 0, 0, 0, 1};
  const std::string name = "\\_SB.PC00.I2C0";
  andd.insert(andd.end(), name.begin(), name.end());
  andd.push_back(0);
  // Patched once the size is known: 8 fixed bytes, 14 of name and the NUL make 23.
  Put16(andd, 2, static_cast<std::uint16_t>(andd.size()));
  return Build({drhd, andd});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// One decoded remapping structure: its offset, kind, its own line and its scope lines.
struct Structure {
  unsigned offset;
  std::string kind;
  std::string line;
  std::vector<std::string> scopes;
};

// Recovers the structures from the printed text. A heading starts in the first column, a scope
// line is indented, and a scope goes to the latest heading; other lines are passed over. Changing
// the decoder's layout means changing these two patterns, or the tests see no structures.
std::vector<Structure> Structures(const DmarDecodeResult& r) {
  static const std::regex head(R"(^\[([0-9A-F]+)h\] (DRHD|RMRR|ATSR|RHSA|ANDD|SATC|unknown) )");
  static const std::regex scope(R"(^ +\[[0-9A-F]+h\] type \d)");
  std::vector<Structure> out;
  for (const std::string& line : Lines(r.text)) {
    std::smatch m;
    if (std::regex_search(line, m, head)) {
      // The offset is printed in hex, so 130 becomes 0x130.
      out.push_back({static_cast<unsigned>(std::stoul(m[1], nullptr, 16)), m[2], line, {}});
    } else if (!out.empty() && std::regex_search(line, scope)) {
      out.back().scopes.push_back(line);
    }
  }
  return out;
}

// A kind that does not occur has no entry, so comparing the whole map also catches a kind that was
// not expected.
std::map<std::string, int> Counts(const std::vector<Structure>& s) {
  std::map<std::string, int> counts;
  for (const Structure& x : s) {
    ++counts[x.kind];
  }
  return counts;
}

// An empty needle is found in any string, which is what makes the default decodedAs of a
// corruption row a check that passes.
bool Has(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST(DmarDecoderRealTables, TwoSocketServer) {
  const DmarDecodeResult r = DecodeDmar(Server());
  EXPECT_TRUE(r.ok()) << r.text;
  const auto s = Structures(r);
  EXPECT_EQ(Counts(s),
            (std::map<std::string, int>{{"DRHD", 8}, {"RMRR", 1}, {"ATSR", 2}, {"RHSA", 8}}));
  EXPECT_TRUE(Has(r.text, "45 (46-bit DMA addressing)")) << r.text;
  EXPECT_TRUE(Has(r.text, "0x01 (INTR_REMAP)"));
  EXPECT_TRUE(Has(r.text, "0x54534554 \"TEST\""));
  // The checks below index up to s[18], so a wrong count must end the test here. The order is 0-7
  // DRHD, 8 RMRR, 9-10 ATSR, 11-18 RHSA.
  ASSERT_EQ(s.size(), 19u);

  // The first DRHD: one IOAPIC and eight endpoints 80:04.0 .. 80:04.7.
  ASSERT_EQ(s[0].scopes.size(), 9u);
  EXPECT_TRUE(Has(s[0].line, "register base 0x00000000BD3FC000")) << s[0].line;
  EXPECT_TRUE(Has(s[0].scopes[0], "type 3 IOAPIC")) << s[0].scopes[0];
  EXPECT_TRUE(Has(s[0].scopes[0], "enumeration ID 0x0F  start bus 0x80  path 80:05.4"));
  EXPECT_TRUE(Has(s[0].scopes[8], "type 1 PCI Endpoint Device")) << s[0].scopes[8];
  EXPECT_TRUE(Has(s[0].scopes[8], "path 80:04.7"));

  // Only the last DRHD covers the rest of segment 0: two IOAPICs and the HPET.
  for (int i = 0; i < 7; ++i) {
    // The two spaces after 0x00 show that no flag name in parentheses follows.
    EXPECT_TRUE(Has(s[i].line, "flags 0x00  ")) << s[i].line;
  }
  const Structure& all = s[7];
  // With 16 fixed bytes and three scopes of 8 this unit is 40 bytes long, so it ends at 130h + 28h
  // = 158h, where the RMRR starts.
  EXPECT_EQ(all.offset, 0x130u);
  EXPECT_TRUE(Has(all.line, "flags 0x01 (INCLUDE_PCI_ALL)")) << all.line;
  ASSERT_EQ(all.scopes.size(), 3u);
  EXPECT_TRUE(Has(all.scopes[0], "type 3 IOAPIC") && Has(all.scopes[0], "path F0:1F.0"));
  EXPECT_TRUE(Has(all.scopes[1], "type 3 IOAPIC") && Has(all.scopes[1], "path 00:05.4"));
  EXPECT_TRUE(Has(all.scopes[2], "type 4 MSI Capable HPET") && Has(all.scopes[2], "00:1F.0"));

  const Structure& rmrr = s[8];
  EXPECT_EQ(rmrr.offset, 0x158u);
  EXPECT_TRUE(Has(rmrr.line, "base 0x000000006CCEB000  limit 0x000000006CCFBFFF")) << rmrr.line;
  ASSERT_EQ(rmrr.scopes.size(), 1u);
  EXPECT_TRUE(Has(rmrr.scopes[0], "path 00:14.0")) << rmrr.scopes[0];

  EXPECT_EQ(s[9].scopes.size(), 1u);
  EXPECT_EQ(s[10].scopes.size(), 2u);

  int domain0 = 0, domain1 = 0;
  for (std::size_t i = 11; i < s.size(); ++i) {
    // Has yields 0 or 1, so the sums count lines. Four and four account for the eight RHSAs and
    // leave none in another domain.
    domain0 += Has(s[i].line, "proximity domain 0");
    domain1 += Has(s[i].line, "proximity domain 1");
  }
  EXPECT_EQ(domain0, 4);
  EXPECT_EQ(domain1, 4);
}

TEST(DmarDecoderRealTables, ClientSocWithSatcAndNewerType) {
  const DmarDecodeResult r = DecodeDmar(Client());
  EXPECT_TRUE(r.ok()) << r.text;
  const auto s = Structures(r);
  EXPECT_EQ(Counts(s), (std::map<std::string, int>{{"DRHD", 3}, {"SATC", 1}, {"unknown", 1}}));
  EXPECT_TRUE(Has(r.text, "37 (38-bit DMA addressing)"));
  EXPECT_TRUE(Has(r.text, "0x05 (INTR_REMAP, DMA_CTRL_PLATFORM_OPT_IN)"));
  ASSERT_EQ(s.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    // The size field is an exponent: 2^4 = 16 pages of 4 KiB are 64 KiB.
    EXPECT_TRUE(Has(s[i].line, "size 0x04 (2^4 pages, 64 KiB)")) << s[i].line;
  }
  EXPECT_TRUE(Has(s[2].line, "INCLUDE_PCI_ALL"));
  EXPECT_TRUE(Has(s[3].line, "SATC  length 32 ") && Has(s[3].line, "flags 0x01 (ATC_REQUIRED)"))
      << s[3].line;
  // Agrees with the length of 32: 8 fixed bytes and three scopes of 8.
  EXPECT_EQ(s[3].scopes.size(), 3u);
  EXPECT_EQ(s[4].offset, 0xB0u);
  EXPECT_TRUE(Has(s[4].line, "unknown type 6, length 32")) << s[4].line;
  EXPECT_TRUE(s[4].scopes.empty()); // skipped by its Length, not read as scopes
}

// A register base of zero is no problem to the decoder, so ok() holds; complaining about it is
// left to the lint.
TEST(DmarDecoderRealTables, CompilerTemplate) {
  const DmarDecodeResult r = DecodeDmar(Template());
  EXPECT_TRUE(r.ok()) << r.text;
  const auto s = Structures(r);
  EXPECT_EQ(Counts(s),
            (std::map<std::string, int>{{"DRHD", 1}, {"RMRR", 1}, {"ATSR", 1}, {"RHSA", 1}}));
  ASSERT_EQ(s.size(), 4u);
  EXPECT_TRUE(Has(s[0].line, "register base 0x0000000000000000")) << s[0].line;
  EXPECT_TRUE(Has(s[1].line, "base 0x0000000000000000  limit 0x0000000000000FFF")) << s[1].line;
}

TEST(DmarDecoderScopes, MultiElementPathNamespaceDeviceAndAndd) {
  const DmarDecodeResult r = DecodeDmar(NamespaceFixture());
  EXPECT_TRUE(r.ok()) << r.text;
  const auto s = Structures(r);
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s[0].scopes.size(), 2u);
  // The second element is printed without a bus, because the table gives a start bus and no number
  // for the bus behind the bridge.
  EXPECT_TRUE(Has(s[0].scopes[0], "path 00:1C.0 -> 00.0")) << s[0].scopes[0];
  EXPECT_TRUE(Has(s[0].scopes[1], "type 5 ACPI Namespace Device")) << s[0].scopes[1];
  EXPECT_TRUE(Has(s[0].scopes[1], "enumeration ID 0x01"));
  EXPECT_EQ(s[1].offset, 0x52u);
  EXPECT_TRUE(Has(s[1].line, "ACPI device number 1  object name \"\\_SB.PC00.I2C0\"")) << s[1].line;
}

TEST(DmarDecoderScopes, ByteTwoShownOnlyWhenSet) {
  Image t = Server();
  // The unit starts at 130h and its scopes 16 bytes later, so the first scope is at 140h and its
  // byte 2 at 142h.
  t[0x142] = 0x1F; // first scope of the INCLUDE_PCI_ALL DRHD
  FixChecksum(t);
  const DmarDecodeResult r = DecodeDmar(t);
  EXPECT_TRUE(r.ok()) << r.text;
  // Takes a copy of the element, because the vector returned by Structures is gone after this
  // statement.
  const auto all = Structures(r)[7];
  EXPECT_TRUE(Has(all.scopes[0], "length 8  flags 0x1F  enumeration ID 0x08")) << all.scopes[0];
  EXPECT_FALSE(Has(all.scopes[1], "flags")) << all.scopes[1];
}

// One way to damage a table. base loads a sound image and mutate edits it; both are plain function
// pointers, so the lambdas in the rows cannot capture anything. Entries in expected are prefixes
// of the messages, and their number must equal the number of problems.
struct Corruption {
  const char* name;
  Image (*base)();
  void (*mutate)(Image&);
  bool fixChecksum;
  std::vector<std::string> expected; // each names its offset; together they are all problems
  const char* decodedAs = "";        // a piece of the decode the damage must leave intact
};

// Offsets in the rows follow from the layouts. Cutting at 14Ch (332 bytes) leaves the scope at
// 140h whole and splits the one at 148h. A scope length of 7 at 150h ends at 157h, one byte before
// the DRHD does; a length of 6 makes the walk read the old path bytes 1F 00 as a type and a length
// of 0. Rotating 158h-1A0h puts the ATSRs at 158h and 168h and the 32-byte RMRR at 180h.
const Corruption kCorruptions[] = {
    {"truncated file",
     Server,
     [](Image& t) { t.resize(0x14C); },
     false,
     {"[004h] header Length 576 is larger than the file (332 bytes)",
      "[130h] DRHD length 40 runs past the end of the table at 14Ch"},
     "path F0:1F.0\n       [148h] device scope cut off by the end of the table\n"},
    {"header Length past the file",
     Server,
     [](Image& t) { Put32(t, 4, 600); },
     true,
     {"[004h] header Length 600 is larger than the file (576 bytes)"}},
    {"bytes after header Length",
     Server,
     [](Image& t) { Put32(t, 4, 556); },
     true,
     {"[004h] header Length 556 is smaller than the file (576 bytes); 20 bytes from 22Ch on"}},
    {"header Length below 48",
     Server,
     [](Image& t) { Put32(t, 4, 40); },
     true,
     {"[004h] header Length 40 is smaller than the 48-byte DMAR header"}},
    {"file shorter than the header",
     Server,
     [](Image& t) { t.resize(20); },
     false,
     {"[000h] file is 20 bytes, shorter than the 48-byte DMAR header"}},
    {"wrong signature",
     Server,
     [](Image& t) { t[3] = 'X'; },
     true,
     {"[000h] signature \"DMAX\" is not \"DMAR\""}},
    {"wrong checksum",
     Server,
     [](Image& t) { ++t[9]; },
     false,
     {"[009h] checksum wrong: sum is 0x01, expected 0"}},
    {"structure Length 0",
     Server,
     [](Image& t) { Put16(t, 0x15A, 0); },
     true,
     {"[158h] RMRR length 0 is less than 4; walk stops, 232 bytes not decoded"}},
    {"structure past the end",
     Client,
     [](Image& t) { Put16(t, 0xB2, 0x30); },
     true,
     {"[0B0h] type 6 length 48 runs past the end of the table at 0D0h"}},
    {"structure shorter than its fixed part",
     Server,
     [](Image& t) {
       // The last RHSA starts at 22Ch = 556, so a length of 16 ends at 572. File size and header
       // Length shrink to match, which leaves the short structure as the one thing wrong.
       t.resize(572);
       Put32(t, 4, 572);
       Put16(t, 0x22E, 16);
     },
     true,
     {"[22Ch] RHSA length 16 is shorter than its 20-byte fixed part"}},
    {"scope overruns its structure",
     Server,
     [](Image& t) { t[0x99] = 10; },
     true,
     {"[098h] device scope length 10 runs past the end of its DRHD at 0A0h"}},
    {"scope Length below 6",
     Server,
     [](Image& t) { t[0x99] = 4; },
     true,
     {"[098h] device scope length 4 is less than 6; scope walk stops, 8 bytes of the DRHD"}},
    {"odd path bytes",
     Server,
     [](Image& t) { t[0x151] = 7; },
     true,
     {"[150h] device scope length 7 leaves an odd number of path bytes (1)",
      "[157h] 1 byte left at the end of the DRHD, too short for a device scope entry"},
     "length 7  enumeration ID 0x00  start bus 0x00  path (none)\n"},
    {"scope without path",
     Server,
     [](Image& t) { t[0x151] = 6; },
     true,
     {"[150h] device scope has no path", "[156h] device scope length 0 is less than 6"}},
    {"structures out of type order",
     Server,
     [](Image& t) { std::rotate(t.begin() + 0x158, t.begin() + 0x178, t.begin() + 0x1A0); },
     true,
     {"[180h] RMRR follows the ATSR at 168h; structures are not in type order"}},
    {"DRHD after the INCLUDE_PCI_ALL DRHD",
     Server,
     [](Image& t) { std::rotate(t.begin() + 0x110, t.begin() + 0x130, t.begin() + 0x158); },
     true,
     {"[138h] DRHD for segment 0 follows the INCLUDE_PCI_ALL DRHD at 110h"}},
    {"RMRR limit not ending a page",
     Server,
     [](Image& t) { Put64(t, 0x168, 0x6CCFBFFE); },
     true,
     {"[158h] RMRR region 0x6CCEB000-0x6CCFBFFE does not cover whole 4 KiB pages"}},
    {"RHSA for no DRHD",
     Server,
     [](Image& t) { Put64(t, 0x1A8, 0x12345000); },
     true,
     {"[1A0h] RHSA register base 0x0000000012345000 matches no DRHD"}},
    {"ANDD name without NUL",
     NamespaceFixture,
     [](Image& t) {
       // Drops the NUL, then corrects both lengths from the new size; the ANDD becomes 22 bytes.
       // Otherwise the structure would run past the end, a different problem.
       t.pop_back();
       Put16(t, 0x54, static_cast<std::uint16_t>(t.size() - 0x52));
       Put32(t, 4, static_cast<std::uint32_t>(t.size()));
     },
     true,
     {"[052h] ANDD object name is not NUL-terminated within the structure"}},
};

TEST(DmarDecoderCorruption, EachFaultIsReportedAtItsOffset) {
  for (const Corruption& c : kCorruptions) {
    SCOPED_TRACE(c.name);
    Image t = c.base();
    c.mutate(t);
    if (c.fixChecksum) {
      // Has to come after the edit, because it balances the bytes as they then are.
      FixChecksum(t);
    }
    const DmarDecodeResult r = DecodeDmar(t);
    // The count must match too, so one fault may not set off further messages.
    EXPECT_EQ(r.problems.size(), c.expected.size()) << r.text;
    for (const std::string& want : c.expected) {
      // Prefix match: the row pins the offset and the start of the message and leaves the rest
      // free.
      const bool found = std::any_of(r.problems.begin(), r.problems.end(),
                                     [&](const std::string& p) { return p.rfind(want, 0) == 0; });
      EXPECT_TRUE(found) << "missing: " << want << "\n" << r.text;
    }
    for (const std::string& p : r.problems) {
      // A problem must also appear in the printed text, not just in the list.
      EXPECT_TRUE(Has(r.text, p)) << p;
    }
    EXPECT_TRUE(Has(r.text, c.decodedAs)) << c.decodedAs << "\n" << r.text;
  }
}

// Any prefix of a table is incomplete, and arbitrary bytes must never lead the walk out of the
// image (run under a sanitizer to see it); every problem still names an offset.
TEST(DmarDecoderCorruption, PrefixesAndRandomBytesStayInBounds) {
  static const std::regex offset(R"(^\[[0-9A-F]{3,}h\] )");
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(20240601);
  for (Image (*base)() : {Server, Client, Template}) {
    const Image whole = base();
    // Starts with the empty image and stops one byte short of the whole table, which is the one
    // length that must decode without a problem.
    for (std::size_t n = 0; n < whole.size(); ++n) {
      const Image prefix(whole.begin(), whole.begin() + n);
      EXPECT_FALSE(DecodeDmar(prefix).ok()) << "prefix of " << n << " bytes";
    }
    for (int round = 0; round < 2000; ++round) {
      Image t = whole;
      const int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        // Edits stay behind the 48-byte header, so Length remains valid and the walk gets as far
        // as the damage.
        t[48 + rng() % (t.size() - 48)] = static_cast<std::uint8_t>(rng());
      }
      // About one round in four is also cut to a random length, from 0 to one byte less than the
      // whole, possibly inside the header.
      if (rng() % 4 == 0) {
        t.resize(rng() % t.size());
      }
      const DmarDecodeResult r = DecodeDmar(t);
      for (const std::string& p : r.problems) {
        ASSERT_TRUE(std::regex_search(p, offset)) << p;
      }
    }
  }
}

// The ACPI compiler's disassembler, as an independent reader, finds the same structures and
// device-scope entries at the same offsets.
TEST(DmarDecoderCrossCheck, DisassemblerAgreesOnOffsets) {
  // A missing tool skips the test instead of failing it, so the suite also runs on machines
  // without it.
  if (std::system("command -v iasl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "iasl not on PATH";
  }
  // Its disassembler predates type 5, so the tables without SATC are compared.
  for (const char* name : {"two-socket-server.dat", "compiler-template.dat"}) {
    SCOPED_TRACE(name);
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/dmar-iasl-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    // Works on a copy, because the disassembler writes t.dsl beside its input and would otherwise
    // leave it among the test data.
    std::filesystem::copy_file(DataPath(name), dir / "t.dat");
    const std::string cmd = "cd '" + dir.string() + "' && iasl -d t.dat >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "t.dsl");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string dsl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);

    // The digit before the bracket is the field's size: 2 bytes for a structure type, 1 for a
    // scope type. Type is the first field of both, so its offset is that of the structure or
    // scope.
    static const std::regex sub(R"(\[([0-9A-F]+)h [0-9]+ +2\] +Subtable Type : )");
    static const std::regex dev(R"(\[([0-9A-F]+)h [0-9]+ +1\] +Device Scope Type : )");
    std::vector<unsigned> theirStructs, theirScopes;
    for (const std::string& line : Lines(dsl)) {
      std::smatch m;
      if (std::regex_search(line, m, sub)) {
        theirStructs.push_back(std::stoul(m[1], nullptr, 16));
      } else if (std::regex_search(line, m, dev)) {
        theirScopes.push_back(std::stoul(m[1], nullptr, 16));
      }
    }

    const DmarDecodeResult r = DecodeDmar(Load(name));
    std::vector<unsigned> ourStructs, ourScopes;
    for (const Structure& s : Structures(r)) {
      ourStructs.push_back(s.offset);
      for (const std::string& line : s.scopes) {
        // stoul stops at the h after the digits, so "140h]" reads as 0x140.
        ourScopes.push_back(std::stoul(line.substr(line.find('[') + 1), nullptr, 16));
      }
    }
    // Keeps a pattern that no longer fits the disassembler's output from passing as a match
    // between empty lists.
    EXPECT_FALSE(theirStructs.empty());
    EXPECT_EQ(ourStructs, theirStructs);
    EXPECT_EQ(ourScopes, theirScopes);
  }
}

// Structures are named by their type code; a code past the list of names, the first one
// included, is named by its number even where a read beyond the list would find a name.
TEST(DmarStructureNames, ListedTypesAndCodesPastTheList) {
  static const char* const kPlanted = "PLANTED";
  // std::end points just behind the last name, so a lookup with a bound that is one too large
  // would meet the planted text and not produce "type 6".
  test::PlantedPastTheEnd<const char*> past(std::end(DMAR_STRUCTURE_TYPE_NAMES), kPlanted);
  // 0xFFFF, or 65535, is the largest code a two-byte type field can hold.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "DRHD"},   {1, "RMRR"},   {2, "ATSR"},
      {3, "RHSA"},   {4, "ANDD"},   {5, "SATC"},
      {6, "type 6"}, {7, "type 7"}, {0xFFFF, "type 65535"},
  };
  for (const auto& [type, name] : cases) {
    EXPECT_EQ(dmarsim::DmarStructureName(type), name) << type;
  }
}

} // namespace
