// The lint against crafted tables (a row per finding), memory maps as Linux prints them, and
// `diff` on pairs of tables.
#include "tools/dmarsim/DmarLint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DmarDiff.h"
#include "tools/dmarsim/MemoryMap.h"

namespace {

using dmarsim::LintSeverity;
using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& t, std::size_t off, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) {
    t[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

Bytes Scope(std::uint8_t type, std::uint8_t dev, std::uint8_t fn = 0, std::uint8_t id = 0) {
  return {type, 8, 0, 0, id, 0, dev, fn};
}

Bytes WithScopes(Bytes s, std::initializer_list<Bytes> scopes) {
  for (const Bytes& c : scopes) {
    s.insert(s.end(), c.begin(), c.end());
  }
  Put(s, 2, s.size(), 2);
  return s;
}

Bytes Drhd(std::uint8_t flags, std::uint64_t base, std::initializer_list<Bytes> scopes = {},
           std::uint16_t segment = 0) {
  Bytes s(16);
  Put(s, 0, 0, 2);
  s[4] = flags;
  Put(s, 6, segment, 2);
  Put(s, 8, base, 8);
  return WithScopes(s, scopes);
}

Bytes Rmrr(std::uint64_t base, std::uint64_t limit, std::initializer_list<Bytes> scopes,
           std::uint16_t segment = 0) {
  Bytes s(24);
  Put(s, 0, 1, 2);
  Put(s, 6, segment, 2);
  Put(s, 8, base, 8);
  Put(s, 16, limit, 8);
  return WithScopes(s, scopes);
}

// ATSR (type 2) or SATC (type 5).
Bytes PortStructure(std::uint16_t type, std::uint16_t segment,
                    std::initializer_list<Bytes> scopes) {
  Bytes s(8);
  Put(s, 0, type, 2);
  Put(s, 6, segment, 2);
  return WithScopes(s, scopes);
}

Bytes Rhsa(std::uint64_t base) {
  Bytes s(20);
  Put(s, 0, 3, 2);
  Put(s, 2, 20, 2);
  Put(s, 8, base, 8);
  return s;
}

// A header (host address width field 38: 39 bits) and the structures, summing to 0.
Bytes Table(std::initializer_list<Bytes> structures, std::uint8_t haw = 38) {
  Bytes t(48);
  std::copy_n("DMAR", 4, t.begin());
  t[8] = 1;
  t[36] = haw;
  for (const Bytes& s : structures) {
    t.insert(t.end(), s.begin(), s.end());
  }
  Put(t, 4, t.size(), 4);
  std::uint8_t sum = 0;
  for (std::uint8_t b : t) {
    sum = static_cast<std::uint8_t>(sum + b);
  }
  t[9] = static_cast<std::uint8_t>(-sum);
  return t;
}

constexpr std::uint64_t kUnit = 0xFED90000;
const Bytes kAll = Drhd(1, kUnit, {Scope(3, 0x1F, 0, 2)}); // 24 bytes, the segment's last unit

// 0x0-0x9FFFF and 0x10000000-0x10003FFF usable; from 0x7EFF0000 one run of ranges: usable,
// reserved in two (0x7F000000-0x7F0FFFFF), ACPI data, ACPI NVS (0x7F110000-0x7F11FFFF); the
// rest of the first 4 GiB unlisted. Out of order, as a profile may list it.
const std::vector<sim::MemoryRegion> kMap = {
    {0x7F080000, 0x80000, 2}, {0x0, 0xA0000, 1},        {0x10000000, 0x4000, 1},
    {0x7EFF0000, 0x10000, 1}, {0x7F000000, 0x80000, 2}, {0x7F100000, 0x10000, 3},
    {0x7F110000, 0x10000, 4},
};

struct Expected {
  const char* id;
  LintSeverity severity;
  std::size_t offset;
  const char* message = nullptr; // the whole text, where it says which case it is
};

struct Case {
  const char* name;
  Bytes table;
  std::vector<Expected> findings; // all of them, in table order
  bool withMap = true;
};

constexpr auto E = LintSeverity::kError;
constexpr auto W = LintSeverity::kWarning;

// Offsets: the header is 30h bytes; a DRHD with one scope 18h, an RMRR with one scope 20h,
// an ATSR or SATC with one scope 10h.
TEST(DmarLint, EachFaultIsFoundWithItsSeverityAndOffset) {
  const Case cases[] = {
      {"sound: a unit and an RMRR over two adjacent reserved ranges",
       Table({kAll, Rmrr(0x7F07F000, 0x7F080FFF, {Scope(1, 0x14)})}),
       {}},
      {"decode problems are findings too: checksum",
       [] {
         Bytes t = Table({kAll});
         ++t[9];
         return t;
       }(),
       {{"table-checksum", E, 0x09}}},
      {"structures out of type order",
       Table({Rmrr(0x7F000000, 0x7F000FFF, {Scope(1, 0x14)}), kAll}),
       {{"structure-order", W, 0x50}}},
      {"two DRHDs with one register base",
       Table({Drhd(0, kUnit, {Scope(1, 2)}), kAll}),
       {{"drhd-duplicate-base", E, 0x48}}},
      {"the same base in another segment is another unit",
       Table({Drhd(0, kUnit, {Scope(1, 2)}, 1), kAll}),
       {}},
      {"register base zero", Table({Drhd(1, 0, {Scope(3, 0x1F)})}), {{"drhd-zero-base", E, 0x30}}},
      {"register base 8 bytes into a page",
       Table({Drhd(1, kUnit + 8, {Scope(3, 0x1F)})}),
       {{"drhd-unaligned-base", E, 0x30,
         "DRHD register base 0xFED90008 is not 4 KiB aligned: it is 0x8 bytes into the page at "
         "0xFED90000, among the registers every remapping unit starts its page with; where a "
         "unit's registers start at 0xFED90000, Linux takes its registers at 0x10 and 0x18 for "
         "the capabilities and drives the unit by them, which can panic the kernel (DMAR "
         "hardware is malfunctioning)"}}},
      {"register base 0x800 bytes into a page",
       Table({Drhd(1, kUnit + 0x800, {Scope(3, 0x1F)})}),
       {{"drhd-unaligned-base", E, 0x30,
         "DRHD register base 0xFED90800 is not 4 KiB aligned: it is 0x800 bytes into the page at "
         "0xFED90000, past the registers every remapping unit starts its page with; where "
         "nothing answers there, Linux reads capabilities of zero (no supported address widths) "
         "and does not translate for this unit"}}},
      {"register base inside the registers of another DRHD",
       Table({Drhd(0, kUnit - 0xFF8, {Scope(1, 2)}), kAll}),
       {{"drhd-unaligned-base", E, 0x30,
         "DRHD register base 0xFED8F008 is not 4 KiB aligned: its 4 KiB of registers overlap "
         "those of the DRHD at 048h (0xFED90000); Linux cannot reserve the registers of both "
         "units and refuses the table (Parse DMAR table failure); no DMA is remapped"}}},
      {"unaligned register bases a page apart do not overlap",
       Table({Drhd(0, kUnit + 0x1008, {Scope(1, 2)}), Drhd(1, kUnit + 8, {Scope(3, 0x1F)})}),
       {{"drhd-unaligned-base", E, 0x30}, {"drhd-unaligned-base", E, 0x48}}},
      {"register base above the 39-bit width",
       Table({Drhd(1, 0x8000000000, {Scope(3, 0x1F)})}),
       {{"drhd-base-above-width", W, 0x30,
         "DRHD register base 0x8000000000 is above the 39-bit host address width; Linux does "
         "not compare the two: it maps the unit's registers at the base as given"}}},
      {"register base just below the width", Table({Drhd(1, 0x7FFFFFF000, {Scope(3, 0x1F)})}), {}},
      {"two INCLUDE_PCI_ALL units in a segment",
       Table({kAll, Drhd(1, kUnit + 0x1000, {Scope(3, 0x1E)})}),
       {{"drhd-include-all-twice", E, 0x48}}},
      {"INCLUDE_PCI_ALL unit not the last",
       Table({kAll, Drhd(0, kUnit + 0x1000, {Scope(1, 2)})}),
       {{"drhd-include-all-not-last", W, 0x48}}},
      {"RMRR base not 4 KiB aligned",
       Table({kAll, Rmrr(0x7F000800, 0x7F000FFF, {Scope(1, 0x14)})}),
       {{"rmrr-unaligned", E, 0x48,
         "RMRR region 0x7F000800-0x7F000FFF does not cover whole 4 KiB pages; Linux names the "
         "RMRR a firmware bug (bad RMRR) and maps it direct for the RMRR's devices all the "
         "same"}}},
      {"RMRR end+1 not 4 KiB aligned",
       Table({kAll, Rmrr(0x7F000000, 0x7F000FFE, {Scope(1, 0x14)})}),
       {{"rmrr-unaligned", E, 0x48}}},
      {"RMRR limit below base",
       Table({kAll, Rmrr(0x7F001000, 0x7F000FFF, {Scope(1, 0x14)})}),
       {{"rmrr-limit-below-base", E, 0x48}}},
      // Linux looks at the range that holds the RMRR's end: reserved or ACPI NVS passes.
      {"RMRR in ACPI NVS", Table({kAll, Rmrr(0x7F110000, 0x7F111FFF, {Scope(1, 0x14)})}), {}},
      {"RMRR in ordinary RAM",
       Table({kAll, Rmrr(0x10000000, 0x10003FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x10000000-0x10003FFF is not inside reserved memory: its end lies in usable "
         "RAM; Linux names it a firmware bug (no firmware reserved region can cover this RMRR, "
         "bad RMRR) and maps it direct for the RMRR's devices all the same, while the kernel "
         "hands the RAM in it out"}}},
      {"RMRR from reserved memory into ACPI data",
       Table({kAll, Rmrr(0x7F0FF000, 0x7F100FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x7F0FF000-0x7F100FFF is not inside reserved memory: its end lies in ACPI "
         "data; Linux names it a firmware bug (no firmware reserved region can cover this RMRR, "
         "bad RMRR) and maps it direct for the RMRR's devices all the same"}}},
      {"RMRR from ACPI NVS past the end of the map",
       Table({kAll, Rmrr(0x7F11F000, 0x7F120FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x7F11F000-0x7F120FFF is not inside reserved memory: 0x7F120000-0x7F120FFF "
         "is in no range of the memory map; Linux names it a firmware bug (no firmware reserved "
         "region can cover this RMRR, bad RMRR) and maps it direct for the RMRR's devices all "
         "the same"}}},
      {"RMRR over a hole between two ranges",
       Table({kAll, Rmrr(0x10003000, 0x7EFF0FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x10003000-0x7EFF0FFF is not inside reserved memory: 0x10004000-0x7EFEFFFF "
         "is in no range of the memory map; Linux names it a firmware bug (no firmware reserved "
         "region can cover this RMRR, bad RMRR) and maps it direct for the RMRR's devices all "
         "the same, while the kernel hands the RAM in it out"}}},
      {"RMRR from usable RAM into reserved memory",
       Table({kAll, Rmrr(0x7EFFF000, 0x7F000FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x7EFFF000-0x7F000FFF is not inside reserved memory: 0x7EFFF000-0x7EFFFFFF "
         "is usable RAM, its end lies in reserved memory; Linux looks only at the range that "
         "holds the end and says nothing: it maps the region direct for the RMRR's devices, "
         "while the kernel hands the RAM in it out"}}},
      {"RMRR from ACPI data into ACPI NVS",
       Table({kAll, Rmrr(0x7F10F000, 0x7F110FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", W, 0x48,
         "RMRR region 0x7F10F000-0x7F110FFF is not inside reserved memory: 0x7F10F000-0x7F10FFFF "
         "is ACPI data, its end lies in ACPI NVS; Linux looks only at the range that holds the "
         "end and says nothing; that memory is no RAM the kernel hands out"}}},
      {"RMRR, ATSR and SATC for a segment no DRHD serves",
       Table({kAll, Rmrr(0x7F000000, 0x7F000FFF, {Scope(1, 0x14)}, 1),
              PortStructure(2, 1, {Scope(2, 1)}), PortStructure(5, 1, {Scope(1, 3)})}),
       {{"segment-without-drhd", W, 0x48,
         "RMRR for segment 1, which no DRHD serves; Linux prints the structure's line and "
         "nothing comes of it: no unit translates the segment"},
        {"segment-without-drhd", W, 0x68},
        {"segment-without-drhd", W, 0x78}}},
      {"RHSA naming no DRHD", Table({kAll, Rhsa(kUnit + 0x1000)}), {{"rhsa-no-drhd", E, 0x48}}},
      {"RHSA before its DRHD: Linux looks among the units parsed so far",
       Table({Rhsa(kUnit), kAll}),
       {{"rhsa-no-drhd", E, 0x30,
         "RHSA register base 0x00000000FED90000 matches no DRHD before it (the DRHD at 044h comes "
         "after); Linux names it a firmware bug (RHSA refers to a non-existent unit); the "
         "proximity domain is not used"},
        {"structure-order", W, 0x44}}},
      {"scope types 0 and 6",
       Table({Drhd(1, kUnit, {Scope(0, 2), Scope(6, 3)})}),
       {{"scope-type-reserved", E, 0x30}, {"scope-type-reserved", E, 0x30}}},
      {"ACPI namespace device in an RMRR",
       Table({kAll, Rmrr(0x7F000000, 0x7F000FFF, {Scope(5, 0, 0, 1)})}),
       {{"scope-namespace-outside-drhd", W, 0x48,
         "ACPI namespace device scope at 060h in an RMRR; Linux binds ACPI namespace devices to "
         "units through DRHD scopes only and passes over this one without a word"}}},
      {"IOAPIC in an ATSR, HPET in a SATC",
       Table({kAll, PortStructure(2, 0, {Scope(3, 0x1E)}), PortStructure(5, 0, {Scope(4, 0x1F)})}),
       {{"scope-ioapic-hpet-outside-drhd", W, 0x48,
         "IOAPIC scope at 050h in an ATSR; Linux reads IOAPIC and HPET scopes of DRHDs only, for "
         "interrupt remapping, and passes over this one without a word"},
        {"scope-ioapic-hpet-outside-drhd", W, 0x58}}},
      {"one device in two units of a segment: the later gets it",
       Table(
           {Drhd(0, kUnit + 0x1000, {Scope(1, 2)}), Drhd(0, kUnit + 0x2000, {Scope(1, 2)}), kAll}),
       {{"scope-device-twice", E, 0x48,
         "device 00:02.0 (scope at 058h) is also in the scope of the DRHD at 030h; Linux gives "
         "the device to this unit, the later one (it takes the units without INCLUDE_PCI_ALL in "
         "reverse table order); the DRHD at 030h does not remap it"}}},
      {"one IOAPIC in two units, the later with INCLUDE_PCI_ALL: the earlier gets it",
       Table({Drhd(0, kUnit + 0x1000, {Scope(3, 0x1E, 0, 8)}),
              Drhd(1, kUnit, {Scope(3, 0x1F, 0, 8)})}),
       {{"scope-device-twice", E, 0x48,
         "device IOAPIC with enumeration ID 0x08 (scope at 058h) is also in the scope of the "
         "DRHD at 030h; Linux gives the device to the DRHD at 030h (it takes INCLUDE_PCI_ALL "
         "units after the others, in table order); this unit does not remap it"}}},
      {"the same path in two segments is two devices",
       Table({Drhd(1, kUnit + 0x1000, {Scope(1, 2)}, 1), Drhd(1, kUnit, {Scope(1, 2)})}),
       {}},
      {"host address width of 38 bits",
       Table({kAll}, 37),
       {{"haw-narrow", W, 0x24,
         "host address width is 38 bits; Linux prints the width and goes on: it uses the field "
         "for nothing else, and each unit's page tables follow the unit's own capabilities"}}},
      {"host address width of 12 bits, the narrowest Linux takes",
       Table({kAll}, 11),
       {{"haw-narrow", W, 0x24}, {"drhd-base-above-width", W, 0x30}}},
      {"host address width of 11 bits",
       Table({kAll}, 10),
       {{"haw-narrow", E, 0x24,
         "host address width is 11 bits; Linux refuses the table (Invalid DMAR haw); no DMA is "
         "remapped"},
        {"drhd-base-above-width", W, 0x30}}},
  };
  std::ifstream in(std::string(DMAR_SOURCE_DIR) + "/docs/lint.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dmarsim::DmarDecoding decoding = dmarsim::DecodeDmarTable(c.table);
    const dmarsim::LintResult lint = dmarsim::LintDmar(decoding, c.withMap ? &kMap : nullptr);
    std::string all;
    for (const auto& f : lint.findings) {
      all += f.id + " @" + std::to_string(f.offset) + ": " + f.message + "\n";
    }
    ASSERT_EQ(lint.findings.size(), c.findings.size()) << all;
    for (std::size_t i = 0; i < c.findings.size(); ++i) {
      EXPECT_EQ(lint.findings[i].id, c.findings[i].id) << all;
      EXPECT_EQ(lint.findings[i].severity, c.findings[i].severity) << all;
      EXPECT_EQ(lint.findings[i].offset, c.findings[i].offset) << all;
      if (c.findings[i].message != nullptr) {
        EXPECT_EQ(lint.findings[i].message, c.findings[i].message);
      }
      // The findings table of docs/lint.md gives every identifier its severity.
      EXPECT_NE(readme.find(std::string("`") + c.findings[i].id + "`"), std::string::npos)
          << c.findings[i].id;
    }
    EXPECT_EQ(lint.HasErrors(),
              std::any_of(c.findings.begin(), c.findings.end(),
                          [](const Expected& e) { return e.severity == LintSeverity::kError; }));
    EXPECT_TRUE(lint.skipped.empty());
  }
}

TEST(DmarLint, FindingsSayWhatFollows) {
  const Bytes t = Table({Drhd(0, kUnit, {Scope(1, 2)}), kAll});
  const auto lint = dmarsim::LintDmar(dmarsim::DecodeDmarTable(t), &kMap);
  ASSERT_EQ(lint.findings.size(), 1u);
  EXPECT_EQ(lint.findings[0].message,
            "DRHD register base 0xFED90000 is that of the DRHD at 030h in segment 0; Linux ignores "
            "this unit; the devices in its scope are not translated");
}

TEST(DmarLint, RulesThatNeedAMapSayTheyWereSkipped) {
  const Bytes withRmrr = Table({kAll, Rmrr(0x10000000, 0x10003FFF, {Scope(1, 0x14)})});
  const auto lint = dmarsim::LintDmar(dmarsim::DecodeDmarTable(withRmrr), nullptr);
  EXPECT_TRUE(lint.findings.empty());
  ASSERT_EQ(lint.skipped.size(), 1u);
  EXPECT_EQ(lint.skipped[0].id, "rmrr-not-reserved");
  // Nothing to check, nothing skipped.
  EXPECT_TRUE(dmarsim::LintDmar(dmarsim::DecodeDmarTable(Table({kAll})), nullptr).skipped.empty());
}

TEST(MemoryMap, ReadsTheKernelLogOrAPlainList) {
  const std::string log =
      "[    0.000000] Linux version 6.1.0 (gcc)\n"
      "[    0.000000] BIOS-provided physical RAM map:\n"
      "[    0.000000] BIOS-e820: [mem 0x0000000000000000-0x000000000009fbff] usable\n"
      "[    0.000000] BIOS-e820: [mem 0x000000007f000000-0x000000007f0fffff] reserved\n"
      "[    0.000000] BIOS-e820: [mem 0x00000000feffc000-0x00000000feffffff] ACPI NVS\n";
  const std::vector<sim::MemoryRegion> fromLog = dmarsim::ParseMemoryMap(log, "dmesg");
  ASSERT_EQ(fromLog.size(), 3u);
  EXPECT_EQ(fromLog[0].length, 0x9FC00u);
  EXPECT_EQ(fromLog[1].base, 0x7F000000u);
  EXPECT_EQ(fromLog[1].type, 2u);
  EXPECT_EQ(fromLog[2].type, 4u);

  const auto list = dmarsim::ParseMemoryMap("# base length type\n0x7F000000 0x100000 reserved\n"
                                            "4096 8192 1\n",
                                            "map");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].type, 2u);
  EXPECT_EQ(list[1].base, 4096u);
  EXPECT_EQ(list[1].length, 8192u);

  for (const char* bad : {"0x1000 0 reserved\n", "0x1000 0x1000 frobbed\n", "0x1000\n", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(dmarsim::ParseMemoryMap(bad, "map"), dmarsim::InputError);
  }
}

dmarsim::DmarSide Side(const Bytes& t) {
  dmarsim::DmarSide side{"t", dmarsim::DecodeDmarTable(t), {}};
  side.lint = dmarsim::LintDmar(side.decoding, &kMap);
  return side;
}

TEST(DmarDiff, ComparesStructuresByKey) {
  const Bytes rmrrA = Rmrr(0x7F000000, 0x7F000FFF, {Scope(1, 0x14)});
  const Bytes rmrrB = Rmrr(0x7F001000, 0x7F001FFF, {Scope(1, 0x1A)});
  const Bytes base = Table({Drhd(0, kUnit + 0x1000, {Scope(1, 2)}), kAll, rmrrA, rmrrB});

  // Equal to itself, and to the same structures in another order.
  EXPECT_TRUE(dmarsim::DiffDmar(Side(base), Side(base)).Equal());
  const Bytes swapped = Table({Drhd(0, kUnit + 0x1000, {Scope(1, 2)}), kAll, rmrrB, rmrrA});
  EXPECT_TRUE(dmarsim::DiffDmar(Side(base), Side(swapped)).Equal());

  // One scope changed: that structure, with the scope removed and the one added.
  const Bytes scope = Table({Drhd(0, kUnit + 0x1000, {Scope(1, 3)}), kAll, rmrrA, rmrrB});
  const dmarsim::DmarDiff changed = dmarsim::DiffDmar(Side(base), Side(scope));
  EXPECT_FALSE(changed.Equal());
  ASSERT_EQ(changed.structures.size(), 1u);
  const auto& s = changed.structures[0];
  EXPECT_EQ(s.kind, dmarsim::StructureChange::Kind::kChanged);
  EXPECT_EQ(s.key, "DRHD segment 0 register base 0xFED91000");
  EXPECT_TRUE(s.fields.empty());
  EXPECT_EQ(s.scopesRemoved, std::vector<std::string>{
                                 "type 1 PCI Endpoint Device  enumeration ID 0x00  path 00:02.0"});
  EXPECT_EQ(s.scopesAdded, std::vector<std::string>{
                               "type 1 PCI Endpoint Device  enumeration ID 0x00  path 00:03.0"});
  // The checksum moves with the scope; nothing else of the header does.
  ASSERT_EQ(changed.header.size(), 1u);
  EXPECT_EQ(changed.header[0].field, "checksum");

  // One added, whose finding appears; the findings that only moved do not count.
  const Bytes added = Table({Drhd(0, kUnit + 0x1000, {Scope(1, 2)}),
                             Drhd(0, kUnit + 0x1000, {Scope(1, 4)}), kAll, rmrrA, rmrrB});
  const dmarsim::DmarDiff more = dmarsim::DiffDmar(Side(base), Side(added));
  ASSERT_EQ(more.structures.size(), 1u);
  EXPECT_EQ(more.structures[0].kind, dmarsim::StructureChange::Kind::kAdded);
  EXPECT_EQ(more.structures[0].key, "DRHD segment 0 register base 0xFED91000 #2");
  EXPECT_EQ(more.structures[0].after, 0x48u);
  ASSERT_EQ(more.appeared.size(), 1u);
  EXPECT_EQ(more.appeared[0].id, "drhd-duplicate-base");
  EXPECT_TRUE(more.disappeared.empty());
}

// A structure on one side only shows its fields and scopes there; flags show their bits by
// name and the header's width its bits, as decode shows them.
TEST(DmarDiff, OneSidedStructuresShowWhatTheyHold) {
  const Bytes atsr = PortStructure(2, 0, {Scope(2, 0x1C)});
  Bytes allPorts = atsr;
  allPorts[4] = 1; // ALL_PORTS
  const Bytes a = Table({kAll, atsr, Rmrr(0x7F000000, 0x7F000FFF, {Scope(1, 0x14)})});
  Bytes b = Table({kAll, allPorts}, 45);
  b[37] = 0x05; // INTR_REMAP and DMA_CTRL_PLATFORM_OPT_IN
  const dmarsim::DmarSide sa = Side(a), sb = Side(b);
  const dmarsim::DmarDiff diff = dmarsim::DiffDmar(sa, sb);
  const std::string text = dmarsim::DiffText(diff, sa, sb);
  for (const char* line : {
           "  hostAddressWidth  38 (39-bit DMA addressing) -> 45 (46-bit DMA addressing)\n",
           "  flags             0x00 -> 0x05 (INTR_REMAP, DMA_CTRL_PLATFORM_OPT_IN)\n",
           "  ~ ATSR segment 0 (A at 048h, B at 048h)\n"
           "      flags           0x00 -> 0x01 (ALL_PORTS)\n",
           "  - RMRR segment 0 region 0x7F000000-0x7F000FFF (A at 058h)\n"
           "      length          32\n"
           "      - scope type 1 PCI Endpoint Device  enumeration ID 0x00  path 00:14.0\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  const nlohmann::json json = dmarsim::DiffJson(diff, sa, sb);
  const nlohmann::json& removed = json["structures"][1];
  EXPECT_EQ(removed["change"], "removed");
  EXPECT_EQ(removed["offsetA"], 0x58);
  EXPECT_TRUE(removed["offsetB"].is_null());
  EXPECT_EQ(removed["fields"][0], nlohmann::json::parse(R"({"field": "length", "a": "32",
                                                            "b": null})"));
  EXPECT_EQ(removed["scopesRemoved"].size(), 1u);
  EXPECT_EQ(json["schemaVersion"], 3);
}

} // namespace
