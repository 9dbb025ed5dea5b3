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

// Stores the low n bytes of v at an offset, lowest byte first, as ACPI tables hold their numbers.
// The 0xFED90000 written over 8 bytes becomes 00 00 D9 FE 00 00 00 00. It overwrites and never
// grows the buffer, so the caller must have made room for off + n bytes, and n may be at most 8
// because v has no more.
void Put(Bytes& t, std::size_t off, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) {
    t[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Builds a device scope with a path of one hop: 6 header bytes and a device and function pair,
// hence the length of 8. The start bus is 0, so device 2 reads as 00:02.0. The enumeration ID is
// the last parameter though it comes before the path in the bytes: Scope(3, 0x1F, 0, 2) gives 03
// 08 00 00 02 00 1F 00.
Bytes Scope(std::uint8_t type, std::uint8_t dev, std::uint8_t fn = 0, std::uint8_t id = 0) {
  return {type, 8, 0, 0, id, 0, dev, fn};
}

// Appends the scopes to a structure and sets its length field to the size it then has. The scopes
// are copied byte for byte, whatever their own length fields say, so a row can pass a malformed
// scope and still have a structure whose length is right.
Bytes WithScopes(Bytes s, std::initializer_list<Bytes> scopes) {
  for (const Bytes& c : scopes) {
    s.insert(s.end(), c.begin(), c.end());
  }
  // The length has to be set after the scopes are in: a 16-byte DRHD with one 8-byte scope gets
  // 24. This also replaces a length set by an earlier call.
  Put(s, 2, s.size(), 2);
  return s;
}

// Builds a remapping unit of type 0: flags at byte 4, segment at 6, register base at 8. Flag value
// 1 is INCLUDE_PCI_ALL. Without scopes the structure is 16 bytes long and the next one starts 10h
// after it.
Bytes Drhd(std::uint8_t flags, std::uint64_t base, std::initializer_list<Bytes> scopes = {},
           std::uint16_t segment = 0) {
  Bytes s(16);
  Put(s, 0, 0, 2);
  s[4] = flags;
  Put(s, 6, segment, 2);
  Put(s, 8, base, 8);
  return WithScopes(s, scopes);
}

// Builds a reserved memory region of type 1. The limit is the region's last byte, not the one
// after it, so 0x7F000000 with 0x7F000FFF is one page. Neither address is checked here, which lets
// rows pass unaligned or reversed ones.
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
  // Both types share this layout of 8 fixed bytes. The flags at byte 4 stay 0, and a test that
  // needs them set changes the byte in the result.
  Bytes s(8);
  Put(s, 0, type, 2);
  Put(s, 6, segment, 2);
  return WithScopes(s, scopes);
}

// Builds an RHSA, which ties a unit to a proximity domain. It has no scopes, so its length of 20
// is written here and not by WithScopes. The domain in the last 4 bytes stays 0.
Bytes Rhsa(std::uint64_t base) {
  Bytes s(20);
  Put(s, 0, 3, 2);
  Put(s, 2, 20, 2);
  Put(s, 8, base, 8);
  return s;
}

// A header (host address width field 38: 39 bits; flags INTR_REMAP, as a server's) and the
// structures, summing to 0.
Bytes Table(std::initializer_list<Bytes> structures, std::uint8_t haw = 38,
            std::uint8_t flags = 0x01) {
  // The header is 48 bytes, all zero until set, so the first structure is at offset 30h. The OEM
  // fields stay zero.
  Bytes t(48);
  std::copy_n("DMAR", 4, t.begin());
  t[8] = 1;
  // The field holds the address width less one, so the default of 38 means 39 bits and a row that
  // passes 11 gets a width of 12.
  t[36] = haw;
  t[37] = flags;
  for (const Bytes& s : structures) {
    t.insert(t.end(), s.begin(), s.end());
  }
  // The total length is known only once the structures are in, and it must be written before the
  // sum is taken because its bytes count too.
  Put(t, 4, t.size(), 4);
  std::uint8_t sum = 0;
  for (std::uint8_t b : t) {
    sum = static_cast<std::uint8_t>(sum + b);
  }
  // Byte 9 is the checksum and was still 0 while the bytes were added, so storing the negated sum
  // brings the whole table to 0 modulo 256. A sum of 0xF0, for example, gives 0x10. A byte changed
  // after this point puts the table's sum out unless this one is changed with it.
  t[9] = static_cast<std::uint8_t>(-sum);
  return t;
}

// The base lies on a page boundary. Rows place further units at whole pages from it, which keeps
// their 4 KiB of registers apart, or add a few bytes to it to break the alignment.
constexpr std::uint64_t kUnit = 0xFED90000;
// Placed first in a table it starts at 30h and the next structure at 48h, the offset that many
// rows expect. It lists an IOAPIC with enumeration ID 2.
const Bytes kAll = Drhd(1, kUnit, {Scope(3, 0x1F, 0, 2)}); // 24 bytes, the segment's last unit

// 0x0-0x9FFFF and 0x10000000-0x10003FFF usable; a page reserved at 0xE000000, then a page
// of ACPI NVS; from 0x7EFF0000 one run of ranges: usable, reserved in two
// (0x7F000000-0x7F0FFFFF), ACPI data, ACPI NVS (0x7F110000-0x7F11FFFF); the rest of the first
// 4 GiB unlisted. Out of order, as a profile may list it.
const std::vector<sim::MemoryRegion> kMap = {
    {0x7F080000, 0x80000, 2}, {0x0, 0xA0000, 1},        {0x10000000, 0x4000, 1},
    {0x7EFF0000, 0x10000, 1}, {0x7F000000, 0x80000, 2}, {0x7F100000, 0x10000, 3},
    {0x7F110000, 0x10000, 4}, {0xE000000, 0x1000, 2},   {0xE001000, 0x1000, 4},
};

// Xen's reaction to a region outside memory of one kind, and to a base it drives as a unit.
#define XEN_WARNS                                                                                  \
  "Xen warns (not in reserved memory; need \"iommu_inclusive_mapping=1\"?) and maps it direct "    \
  "all the same"
// This text and the one above are macros and not constants because the rows join them to
// neighbouring string literals, which the compiler does only for literals.
#define XEN_DRIVES_THE_BASE                                                                        \
  "Xen does not check the base: it drives the unit by the registers it finds there, and panics "   \
  "at boot when they do not answer as a unit's (DMAR hardware malfunction)"

// One expected finding. A null message means that just the identifier, severity and offset are
// compared, which is enough for a second row on a rule whose text another row spells out.
struct Expected {
  const char* id;
  LintSeverity severity;
  // Counted from the start of the table. Most rules point at the structure, so both reserved scope
  // types of one DRHD are reported at 30h. A scope that cannot be decoded is itself pointed at:
  // the first one in a DRHD at 30h lies 16 bytes on, at 40h. Header findings give the byte: 09h
  // for the checksum, 24h for the width, 25h for the flags.
  std::size_t offset;
  const char* message = nullptr; // the whole text, where it says which case it is
};

// A table and the complete list of what the lint says of it. A finding that is not listed fails
// the row, so each table has to be free of faults other than those it is about.
struct Case {
  const char* name;
  Bytes table;
  std::vector<Expected> findings; // all of them, in table order
  bool withMap = true;
};

// Short names keep the rows readable. The difference matters beyond the text: a table with
// warnings alone does not count as having errors.
constexpr auto E = LintSeverity::kError;
constexpr auto W = LintSeverity::kWarning;

// Offsets: the header is 30h bytes; a DRHD with one scope 18h, an RMRR with one scope 20h,
// an ATSR or SATC with one scope 10h.
TEST(DmarLint, EachFaultIsFoundWithItsSeverityAndOffset) {
  // Offsets follow by adding lengths. An RHSA of 20 bytes at 30h puts the next structure at 44h,
  // and a DRHD without scopes at 48h puts the next at 58h. One fault can bring a second finding
  // with it: narrowing the width to 12 bits also leaves the unit's base above the width, and an
  // RHSA placed first also breaks the type order. Rows without findings mark where a rule ends,
  // such as a base in the last page below the 39-bit limit.
  const Case cases[] = {
      {"sound: a unit and an RMRR over two adjacent reserved ranges",
       Table({kAll, Rmrr(0x7F07F000, 0x7F080FFF, {Scope(1, 0x14)})}),
       {}},
      {"decode problems are findings too: checksum",
       [] {
         // The table is built whole and then its checksum byte is raised by one, so the sum is 1
         // and nothing else is wrong with it.
         Bytes t = Table({kAll});
         ++t[9];
         return t;
       }(),
       {{"table-checksum", E, 0x09}}},
      {"structures out of type order",
       Table({Rmrr(0x7F000000, 0x7F000FFF, {Scope(1, 0x14)}), kAll}),
       {{"structure-order", W, 0x50,
         "DRHD follows the RMRR at 030h; structures are not in type order; Linux takes the "
         "structures in table order and accepts it; only an RHSA before its DRHD finds no unit; "
         "Xen accepts any order, that RHSA's too"}}},
      {"a DRHD shorter than its fixed part",
       [] {
         // The structure is cut off in the middle of its register base.
         Bytes d(kAll.begin(), kAll.begin() + 12);
         // The length field is set to the 12 bytes that are left, so the structure ends where the
         // table ends. The table is built afterwards and its checksum covers the change, which
         // leaves the short structure as the single finding.
         Put(d, 2, 12, 2);
         return Table({d});
       }(),
       {{"structure-length", E, 0x30,
         "DRHD length 12 is shorter than its 16-byte fixed part; Linux stops parsing at this "
         "structure and refuses the table; no DMA is remapped; Xen refuses it too where the "
         "length is below the type's fixed part (invalid ACPI DMAR entry length), and reads a "
         "structure that runs past the table's end from the memory after it"}}},
      {"a device scope shorter than its header",
       Table({WithScopes(Drhd(1, kUnit), {Bytes{1, 4, 0, 0}})}),
       {{"scope-length", E, 0x40,
         "device scope length 4 is less than 6; scope walk stops, 4 bytes of the DRHD not "
         "decoded; Linux miscounts the structure's device scopes; its devices are not bound as "
         "listed; Xen refuses the table where a scope is shorter than 8 bytes (invalid device "
         "scope), and otherwise reads the scope's path from the bytes after it"}}},
      {"a device scope without a path",
       Table({WithScopes(Drhd(1, kUnit), {Bytes{1, 6, 0, 0, 0, 0}})}),
       {{"scope-path", E, 0x40,
         "device scope has no path; Linux cannot match this device scope to a device; Xen "
         "refuses the table (invalid device scope): no DMA is remapped"}}},
      {"a device scope with an odd path byte",
       Table({WithScopes(Drhd(1, kUnit), {Bytes{1, 9, 0, 0, 0, 0, 0x1F, 2, 0}})}),
       {{"scope-path", E, 0x40,
         "device scope length 9 leaves an odd number of path bytes (3); Linux cannot match this "
         "device scope to a device"}}},
      {"an ANDD whose name has no NUL",
       Table({kAll, Bytes{4, 0, 10, 0, 0, 0, 0, 1, 'S', 'B'}}),
       {{"andd-name", E, 0x48,
         "ANDD object name is not NUL-terminated within the structure; Linux names it a firmware "
         "bug (ANDD object name is not NUL-terminated) and refuses the table; no DMA is "
         "remapped; Xen passes over ANDD structures without reading them"}}},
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
         "hardware is malfunctioning); " XEN_DRIVES_THE_BASE}}},
      {"register base 0x800 bytes into a page",
       Table({Drhd(1, kUnit + 0x800, {Scope(3, 0x1F)})}),
       {{"drhd-unaligned-base", E, 0x30,
         "DRHD register base 0xFED90800 is not 4 KiB aligned: it is 0x800 bytes into the page at "
         "0xFED90000, past the registers every remapping unit starts its page with; where "
         "nothing answers there, Linux reads capabilities of zero (no supported address widths) "
         "and does not translate for this unit; " XEN_DRIVES_THE_BASE}}},
      {"register base inside the registers of another DRHD",
       Table({Drhd(0, kUnit - 0xFF8, {Scope(1, 2)}), kAll}),
       {{"drhd-unaligned-base", E, 0x30,
         "DRHD register base 0xFED8F008 is not 4 KiB aligned: its 4 KiB of registers overlap "
         "those of the DRHD at 048h (0xFED90000); Linux cannot reserve the registers of both "
         "units and refuses the table (Parse DMAR table failure); no DMA is "
         "remapped; " XEN_DRIVES_THE_BASE}}},
      {"unaligned register bases a page apart do not overlap",
       Table({Drhd(0, kUnit + 0x1008, {Scope(1, 2)}), Drhd(1, kUnit + 8, {Scope(3, 0x1F)})}),
       {{"drhd-unaligned-base", E, 0x30}, {"drhd-unaligned-base", E, 0x48}}},
      {"register base above the 39-bit width",
       Table({Drhd(1, 0x8000000000, {Scope(3, 0x1F)})}),
       {{"drhd-base-above-width", W, 0x30,
         "DRHD register base 0x8000000000 is above the 39-bit host address width; Linux does "
         "not compare the two: it maps the unit's registers at the base as given"}}},
      {"register base just below the width", Table({Drhd(1, 0x7FFFFFF000, {Scope(3, 0x1F)})}), {}},
      {"two INCLUDE_PCI_ALL units in segment 0",
       Table({kAll, Drhd(1, kUnit + 0x1000, {Scope(3, 0x1E)})}),
       {{"drhd-include-all-twice", E, 0x48,
         "DRHD for segment 0 follows the INCLUDE_PCI_ALL DRHD at 030h, which must be the last "
         "DRHD of its segment; Linux gives every remaining device of the segment to the first "
         "INCLUDE_PCI_ALL unit; this unit translates nothing; Xen allows one INCLUDE_PCI_ALL unit "
         "in segment 0 and refuses the table (Only one INCLUDE_ALL device scope is allowed): no "
         "DMA is remapped"}}},
      {"two INCLUDE_PCI_ALL units in segment 1",
       Table({kAll, Drhd(1, kUnit + 0x1000, {}, 1), Drhd(1, kUnit + 0x2000, {}, 1)}),
       {{"drhd-include-all-twice", E, 0x58,
         "DRHD for segment 1 follows the INCLUDE_PCI_ALL DRHD at 048h, which must be the last "
         "DRHD of its segment; Linux gives every remaining device of the segment to the first "
         "INCLUDE_PCI_ALL unit; this unit translates nothing; Xen gives them to the segment's "
         "last INCLUDE_PCI_ALL unit instead"}}},
      {"INCLUDE_PCI_ALL unit not the last",
       Table({kAll, Drhd(0, kUnit + 0x1000, {Scope(1, 2)})}),
       {{"drhd-include-all-not-last", W, 0x48}}},
      {"RMRR base not 4 KiB aligned",
       Table({kAll, Rmrr(0x7F000800, 0x7F000FFF, {Scope(1, 0x14)})}),
       {{"rmrr-unaligned", E, 0x48,
         "RMRR region 0x7F000800-0x7F000FFF does not cover whole 4 KiB pages; Linux names the "
         "RMRR a firmware bug (bad RMRR) and maps it direct for the RMRR's devices all the "
         "same; Xen says nothing and maps direct the pages the region touches"}}},
      {"RMRR end+1 not 4 KiB aligned",
       Table({kAll, Rmrr(0x7F000000, 0x7F000FFE, {Scope(1, 0x14)})}),
       {{"rmrr-unaligned", E, 0x48}}},
      {"RMRR ending on the first byte of a page",
       Table({kAll, Rmrr(0x7F000000, 0x7F001000, {Scope(1, 0x14)})}),
       {{"rmrr-unaligned", E, 0x48,
         "RMRR region 0x7F000000-0x7F001000 does not cover whole 4 KiB pages; Linux names the "
         "RMRR a firmware bug (bad RMRR) and maps it direct for the RMRR's devices all the "
         "same; Xen says nothing and maps direct the pages the region touches but the last, "
         "which holds only its last byte"}}},
      {"RMRR limit below base",
       Table({kAll, Rmrr(0x7F001000, 0x7F000FFF, {Scope(1, 0x14)})}),
       {{"rmrr-limit-below-base", E, 0x48,
         "RMRR limit is below its base; Linux names the RMRR a firmware bug (bad RMRR); Xen "
         "refuses the whole table (failed to parse ACPI DMAR), unless none of the RMRR's devices "
         "exists, when it drops the RMRR: no DMA is remapped"}}},
      {"two RMRRs sharing a page",
       Table({kAll, Rmrr(0x7F000000, 0x7F001FFF, {Scope(1, 0x14)}),
              Rmrr(0x7F001000, 0x7F002FFF, {Scope(1, 0x1A)})}),
       {{"rmrr-overlap", E, 0x68,
         "RMRR region 0x7F001000-0x7F002FFF overlaps that of the RMRR at 048h "
         "(0x7F000000-0x7F001FFF); Linux maps both direct for their devices; Xen refuses the "
         "whole table (Overlapping RMRRs): no DMA is remapped"}}},
      {"an RMRR over one of another segment",
       Table({kAll, Drhd(1, kUnit + 0x1000, {}, 1), Rmrr(0x7F000000, 0x7F001FFF, {Scope(1, 0x14)}),
              Rmrr(0x7F001000, 0x7F001FFF, {Scope(1, 0x14)}, 1)}),
       {{"rmrr-overlap", E, 0x78}}},
      {"RMRRs side by side, and one over an RMRR without a device, do not overlap",
       Table({kAll, Rmrr(0x7F000000, 0x7F000FFF, {Scope(5, 0, 0, 1)}),
              Rmrr(0x7F000000, 0x7F000FFF, {Scope(1, 0x14)}),
              Rmrr(0x7F001000, 0x7F001FFF, {Scope(1, 0x14)})}),
       {{"scope-namespace-outside-drhd", W, 0x48}}},
      // Linux looks at the range that holds the RMRR's end: reserved or ACPI NVS passes.
      {"RMRR in ACPI NVS", Table({kAll, Rmrr(0x7F110000, 0x7F111FFF, {Scope(1, 0x14)})}), {}},
      {"RMRR in ordinary RAM",
       Table({kAll, Rmrr(0x10000000, 0x10003FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x10000000-0x10003FFF is not inside reserved memory: its end lies in usable "
         "RAM; Linux names it a firmware bug (no firmware reserved region can cover this RMRR, "
         "bad RMRR) and maps it direct for the RMRR's devices all the same, while the kernel "
         "hands the RAM in it out; " XEN_WARNS}}},
      {"RMRR from reserved memory into ACPI data",
       Table({kAll, Rmrr(0x7F0FF000, 0x7F100FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x7F0FF000-0x7F100FFF is not inside reserved memory: its end lies in ACPI "
         "data; Linux names it a firmware bug (no firmware reserved region can cover this RMRR, "
         "bad RMRR) and maps it direct for the RMRR's devices all the same; " XEN_WARNS}}},
      {"RMRR in ACPI data",
       Table({kAll, Rmrr(0x7F100000, 0x7F101FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x7F100000-0x7F101FFF is not inside reserved memory: its end lies in ACPI "
         "data; Linux names it a firmware bug (no firmware reserved region can cover this RMRR, "
         "bad RMRR) and maps it direct for the RMRR's devices all the same; Xen says nothing: it "
         "takes a region that lies wholly in reserved memory, ACPI NVS or ACPI data"}}},
      {"RMRR from reserved memory into ACPI NVS",
       Table({kAll, Rmrr(0xE000000, 0xE001FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", W, 0x48,
         "RMRR region 0xE000000-0xE001FFF lies in reserved memory and ACPI NVS; Linux takes it "
         "without a word; " XEN_WARNS}}},
      {"RMRR from ACPI NVS past the end of the map",
       Table({kAll, Rmrr(0x7F11F000, 0x7F120FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x7F11F000-0x7F120FFF is not inside reserved memory: 0x7F120000-0x7F120FFF "
         "is in no range of the memory map; Linux names it a firmware bug (no firmware reserved "
         "region can cover this RMRR, bad RMRR) and maps it direct for the RMRR's devices all "
         "the same; " XEN_WARNS}}},
      {"RMRR over a hole between two ranges",
       Table({kAll, Rmrr(0x10003000, 0x7EFF0FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x10003000-0x7EFF0FFF is not inside reserved memory: 0x10004000-0x7EFEFFFF "
         "is in no range of the memory map; Linux names it a firmware bug (no firmware reserved "
         "region can cover this RMRR, bad RMRR) and maps it direct for the RMRR's devices all "
         "the same, while the kernel hands the RAM in it out; " XEN_WARNS}}},
      {"RMRR from usable RAM into reserved memory",
       Table({kAll, Rmrr(0x7EFFF000, 0x7F000FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", E, 0x48,
         "RMRR region 0x7EFFF000-0x7F000FFF is not inside reserved memory: 0x7EFFF000-0x7EFFFFFF "
         "is usable RAM, its end lies in reserved memory; Linux looks only at the range that "
         "holds the end and says nothing: it maps the region direct for the RMRR's devices, "
         "while the kernel hands the RAM in it out; " XEN_WARNS}}},
      {"RMRR from ACPI data into ACPI NVS",
       Table({kAll, Rmrr(0x7F10F000, 0x7F110FFF, {Scope(1, 0x14)})}),
       {{"rmrr-not-reserved", W, 0x48,
         "RMRR region 0x7F10F000-0x7F110FFF is not inside reserved memory: 0x7F10F000-0x7F10FFFF "
         "is ACPI data, its end lies in ACPI NVS; Linux looks only at the range that holds the "
         "end and says nothing; that memory is no RAM the kernel hands out; " XEN_WARNS}}},
      {"RMRR, ATSR and SATC for a segment no DRHD serves",
       Table({kAll, Rmrr(0x7F000000, 0x7F000FFF, {Scope(1, 0x14)}, 1),
              PortStructure(2, 1, {Scope(2, 1)}), PortStructure(5, 1, {Scope(1, 3)})}),
       {{"segment-without-drhd", W, 0x48,
         "RMRR for segment 1, which no DRHD serves; Linux prints the structure's line and "
         "nothing comes of it: no unit translates the segment"},
        {"segment-without-drhd", W, 0x68},
        {"segment-without-drhd", W, 0x78}}},
      {"RHSA naming no DRHD",
       Table({kAll, Rhsa(kUnit + 0x1000)}),
       {{"rhsa-no-drhd", E, 0x48,
         "RHSA register base 0x00000000FED91000 matches no DRHD; Linux names it a firmware bug "
         "(RHSA refers to a non-existent unit); the proximity domain is not used; Xen says "
         "nothing"}}},
      {"RHSA before its DRHD: Linux looks among the units parsed so far",
       Table({Rhsa(kUnit), kAll}),
       {{"rhsa-no-drhd", E, 0x30,
         "RHSA register base 0x00000000FED90000 matches no DRHD before it (the DRHD at 044h comes "
         "after); Linux names it a firmware bug (RHSA refers to a non-existent unit); the "
         "proximity domain is not used; Xen, which matches the RHSAs to the units once it has "
         "read them all, finds the unit and uses the domain"},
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
         "remapped; Xen prints the width and goes on"},
        {"drhd-base-above-width", W, 0x30}}},
      {"host address width field 0",
       Table({kAll}, 0),
       {{"haw-narrow", E, 0x24,
         "host address width is 1 bit; Linux refuses the table (Invalid DMAR haw); Xen too "
         "(Zero: Invalid DMAR width); no DMA is remapped"},
        {"drhd-base-above-width", W, 0x30}}},
      {"header flags 0: no interrupt remapping",
       Table({kAll}, 38, 0x00),
       {{"intr-remap-not-offered", W, 0x25,
         "header flags 0x00: INTR_REMAP is clear, the platform offers no interrupt remapping; "
         "Linux does not remap interrupts and says nothing; where the processors have x2APIC it "
         "turns x2APIC off (IRQ remapping doesn't support X2APIC mode), and processors whose "
         "APIC ID does not fit in 8 bits stay offline; Xen says the platform firmware does not "
         "support interrupt remapping and turns it off (Interrupt remapping disabled); where the "
         "processors have x2APIC it stays in xAPIC mode (Not enabling x2APIC (upon firmware "
         "request)), and it panics at boot when the firmware has turned x2APIC on (IOMMU "
         "requests xAPIC mode, but x2APIC already enabled by firmware)"}}},
      {"header flags 0x03: interrupt remapping in xAPIC mode",
       Table({kAll}, 38, 0x03),
       {{"x2apic-opt-out", W, 0x25,
         "header flags 0x03: X2APIC_OPT_OUT is set, the firmware asks for interrupt remapping in "
         "xAPIC mode; Linux remaps interrupts in xAPIC mode and, where the processors have "
         "x2APIC, turns x2APIC off (x2apic is disabled because BIOS sets x2apic opt out bit): "
         "processors whose APIC ID does not fit in 8 bits stay offline; Xen stays in xAPIC mode "
         "(Not enabling x2APIC (upon firmware request)), and panics at boot when the firmware "
         "has turned x2APIC on (IOMMU requests xAPIC mode, but x2APIC already enabled by "
         "firmware)"}}},
      {"header flags 0x02: the opt-out without interrupt remapping",
       Table({kAll}, 38, 0x02),
       {{"intr-remap-not-offered", W, 0x25},
        {"x2apic-opt-out", W, 0x25,
         "header flags 0x02: X2APIC_OPT_OUT is set, INTR_REMAP clear; Linux and Xen read the "
         "opt-out only where interrupt remapping is offered: it changes nothing"}}},
      {"header flags 0x05: DMA protected until hand-off",
       Table({kAll}, 38, 0x05),
       {{"dma-ctrl-opt-in", W, 0x25,
         "header flags 0x05: DMA_CTRL_PLATFORM_OPT_IN is set, the firmware says it protected DMA "
         "until hand-off; Linux takes it that the firmware kept DMA remapped until hand-off: it "
         "reports pre-boot DMA protection to the drivers of external ports and, where a PCI port "
         "faces outside, turns remapping on even where it is off by default (force enabled due "
         "to platform opt in); Xen does not read the flag: its remapping follows its own command "
         "line only"}}},
  };
  // The document is read once for all rows. If it cannot be opened the text stays empty, and the
  // first row with a finding reports its identifier as missing.
  std::ifstream in(std::string(DMAR_SOURCE_DIR) + "/docs/lint.md");
  // The extra parentheses around the first iterator are needed: without them this line would
  // declare a function.
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dmarsim::DmarDecoding decoding = dmarsim::DecodeDmarTable(c.table);
    // The map is passed by pointer, and null stands for having none. The rule on reserved memory
    // then counts as skipped and not as passed.
    const dmarsim::LintResult lint = dmarsim::LintDmar(decoding, c.withMap ? &kMap : nullptr);
    // Everything the lint found, one finding to a line, printed when a check fails. A wrong count
    // alone would not say which finding was extra or missing.
    std::string all;
    for (const auto& f : lint.findings) {
      all += f.id + " @" + std::to_string(f.offset) + ": " + f.message + "\n";
    }
    // The loop below uses one index for both lists, so their sizes must agree before it starts. A
    // mismatch ends the whole test, and the rows after it are not run.
    ASSERT_EQ(lint.findings.size(), c.findings.size()) << all;
    for (std::size_t i = 0; i < c.findings.size(); ++i) {
      // Findings are compared by position, so the order in which the lint reports them is part of
      // what is tested.
      EXPECT_EQ(lint.findings[i].id, c.findings[i].id) << all;
      EXPECT_EQ(lint.findings[i].severity, c.findings[i].severity) << all;
      EXPECT_EQ(lint.findings[i].offset, c.findings[i].offset) << all;
      // The text is compared whole where a row gives one. It tells apart cases that share an
      // identifier, such as the RMRR rows, where the wording depends on what kind of memory the
      // region touches.
      if (c.findings[i].message != nullptr) {
        EXPECT_EQ(lint.findings[i].message, c.findings[i].message);
      }
      // The findings table of docs/lint.md gives every identifier its severity.
      EXPECT_NE(readme.find(std::string("`") + c.findings[i].id + "`"), std::string::npos)
          << c.findings[i].id;
    }
    // The expected answer is worked out from the row's own severities, so a row cannot contradict
    // itself: the rows with warnings alone, or with nothing, demand false.
    EXPECT_EQ(lint.HasErrors(),
              std::any_of(c.findings.begin(), c.findings.end(),
                          [](const Expected& e) { return e.severity == LintSeverity::kError; }));
    // With a map at hand no rule has a reason to be left out.
    EXPECT_TRUE(lint.skipped.empty());
  }
}

// Spells out the full text for two units on one register base, which the row in the table above
// checks by identifier only. The text has to name the other unit, and to say what Linux and Xen
// each do about it.
TEST(DmarLint, FindingsSayWhatFollows) {
  // The first unit is at 30h and, being 24 bytes long, puts the second at 48h. The finding belongs
  // to the second, and its message points back to the first.
  const Bytes t = Table({Drhd(0, kUnit, {Scope(1, 2)}), kAll});
  const auto lint = dmarsim::LintDmar(dmarsim::DecodeDmarTable(t), &kMap);
  // The size is asserted because the next line indexes the list, which must not be done when it is
  // empty.
  ASSERT_EQ(lint.findings.size(), 1u);
  EXPECT_EQ(lint.findings[0].message,
            "DRHD register base 0xFED90000 is that of the DRHD at 030h in segment 0; Linux ignores "
            "this unit; the devices in its scope are not translated; Xen takes it as a second unit "
            "on the same registers and hangs at boot (QI wait descriptor taking too long)");
}

TEST(DmarLint, RulesThatNeedAMapSayTheyWereSkipped) {
  // The region lies in what the map above lists as usable RAM, so with that map it would be an
  // error.
  const Bytes withRmrr = Table({kAll, Rmrr(0x10000000, 0x10003FFF, {Scope(1, 0x14)})});
  const auto lint = dmarsim::LintDmar(dmarsim::DecodeDmarTable(withRmrr), nullptr);
  // No finding here does not mean the region is fine. The entry in the skipped list is what tells
  // a reader that the rule did not run, so the two checks belong together.
  EXPECT_TRUE(lint.findings.empty());
  ASSERT_EQ(lint.skipped.size(), 1u);
  EXPECT_EQ(lint.skipped[0].id, "rmrr-not-reserved");
  // Nothing to check, nothing skipped.
  EXPECT_TRUE(dmarsim::LintDmar(dmarsim::DecodeDmarTable(Table({kAll})), nullptr).skipped.empty());
}

// The reader takes two forms of input and turns both into a base, a length and a numeric type, so
// the lint need not know where a map came from.
TEST(MemoryMap, ReadsTheKernelLogOrAPlainList) {
  // The first two lines hold no range and are passed over, which lets a whole kernel log be given
  // as it is. Three of the five lines become regions.
  const std::string log =
      "[    0.000000] Linux version 6.1.0 (gcc)\n"
      "[    0.000000] BIOS-provided physical RAM map:\n"
      "[    0.000000] BIOS-e820: [mem 0x0000000000000000-0x000000000009fbff] usable\n"
      "[    0.000000] BIOS-e820: [mem 0x000000007f000000-0x000000007f0fffff] reserved\n"
      "[    0.000000] BIOS-e820: [mem 0x00000000feffc000-0x00000000feffffff] ACPI NVS\n";
  const std::vector<sim::MemoryRegion> fromLog = dmarsim::ParseMemoryMap(log, "dmesg");
  ASSERT_EQ(fromLog.size(), 3u);
  // The log gives a range's last byte, so the length is the end less the start plus one: 0x9FBFF -
  // 0 + 1 is 0x9FC00.
  EXPECT_EQ(fromLog[0].length, 0x9FC00u);
  EXPECT_EQ(fromLog[1].base, 0x7F000000u);
  // The words become the numbers that the e820 map uses: 2 for reserved and, in the last line, 4
  // for ACPI NVS.
  EXPECT_EQ(fromLog[1].type, 2u);
  EXPECT_EQ(fromLog[2].type, 4u);

  // In this form the second column is a length and not an end address. Numbers may be hexadecimal
  // or decimal, the type may be a word or its number, and a line that starts with # is skipped.
  const auto list = dmarsim::ParseMemoryMap("# base length type\n0x7F000000 0x100000 reserved\n"
                                            "4096 8192 1\n",
                                            "map");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].type, 2u);
  EXPECT_EQ(list[1].base, 4096u);
  EXPECT_EQ(list[1].length, 8192u);

  // The four refusals are a region of no bytes, a type that is not known, a line with columns
  // missing, and a text with no region in it at all. The last one matters because an empty map
  // would otherwise make every region look unlisted.
  for (const char* bad : {"0x1000 0 reserved\n", "0x1000 0x1000 frobbed\n", "0x1000\n", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(dmarsim::ParseMemoryMap(bad, "map"), dmarsim::InputError);
  }
}

// Makes one side of a comparison from raw bytes by decoding and then linting them, with the same
// map for both sides. A difference in findings can then come from the tables alone.
dmarsim::DmarSide Side(const Bytes& t) {
  dmarsim::DmarSide side{"t", dmarsim::DecodeDmarTable(t), {}};
  // The lint is run on the decoding already stored in the side, so the two belong together. If it
  // were left out, both sides would have empty finding lists and no finding could appear or
  // disappear.
  side.lint = dmarsim::LintDmar(side.decoding, &kMap);
  return side;
}

// Structures are paired by what they are, not by where they stand: the key is made of the type,
// the segment and the register base or region. A structure that only moves is therefore no change.
TEST(DmarDiff, ComparesStructuresByKey) {
  // The two regions are neighbouring pages in reserved memory, so they do not overlap and the lint
  // has nothing to say about them.
  const Bytes rmrrA = Rmrr(0x7F000000, 0x7F000FFF, {Scope(1, 0x14)});
  const Bytes rmrrB = Rmrr(0x7F001000, 0x7F001FFF, {Scope(1, 0x1A)});
  const Bytes base = Table({Drhd(0, kUnit + 0x1000, {Scope(1, 2)}), kAll, rmrrA, rmrrB});

  // Equal to itself, and to the same structures in another order.
  EXPECT_TRUE(dmarsim::DiffDmar(Side(base), Side(base)).Equal());
  // Swapping two regions changes neither the table's length nor its checksum, since a sum does not
  // depend on the order of the bytes. The headers are therefore equal as well.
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
  // The new scope is as long as the old one, so the structure's length stays at 24 and no field
  // differs. A changed scope is reported as one removed and one added.
  EXPECT_TRUE(s.fields.empty());
  EXPECT_EQ(s.scopesRemoved, std::vector<std::string>{
                                 "type 1 PCI Endpoint Device  enumeration ID 0x00  path 00:02.0"});
  EXPECT_EQ(s.scopesAdded, std::vector<std::string>{
                               "type 1 PCI Endpoint Device  enumeration ID 0x00  path 00:03.0"});
  // The checksum moves with the scope; nothing else of the header does.
  ASSERT_EQ(changed.header.size(), 1u);
  // The device number went up by one, so the checksum has to go down by one for the table to sum
  // to 0 again.
  EXPECT_EQ(changed.header[0].field, "checksum");

  // One added, whose finding appears; the findings that only moved do not count.
  const Bytes added = Table({Drhd(0, kUnit + 0x1000, {Scope(1, 2)}),
                             Drhd(0, kUnit + 0x1000, {Scope(1, 4)}), kAll, rmrrA, rmrrB});
  const dmarsim::DmarDiff more = dmarsim::DiffDmar(Side(base), Side(added));
  // The structures behind the new one all move by 24 bytes, yet just one change is reported.
  ASSERT_EQ(more.structures.size(), 1u);
  EXPECT_EQ(more.structures[0].kind, dmarsim::StructureChange::Kind::kAdded);
  // The repeated key gets a number in table order, so the first unit still pairs with its
  // counterpart and the extra one is what remains.
  EXPECT_EQ(more.structures[0].key, "DRHD segment 0 register base 0xFED91000 #2");
  // The offset is that in the second table: 30h plus the 24 bytes of the first unit.
  EXPECT_EQ(more.structures[0].after, 0x48u);
  ASSERT_EQ(more.appeared.size(), 1u);
  EXPECT_EQ(more.appeared[0].id, "drhd-duplicate-base");
  EXPECT_TRUE(more.disappeared.empty());
}

// A structure on one side only shows its fields and scopes there; flags show their bits by
// name and the header's width its bits, as decode shows them.
TEST(DmarDiff, OneSidedStructuresShowWhatTheyHold) {
  // An ATSR for one root port, 16 bytes long. It follows the 24-byte unit in both tables, so it is
  // at 48h on both sides and the region after it in the first table is at 58h.
  const Bytes atsr = PortStructure(2, 0, {Scope(2, 0x1C)});
  // A copy with one flag set. The segment is the same, so the two are paired and show up as one
  // changed structure, not as one removed and one added.
  Bytes allPorts = atsr;
  allPorts[4] = 1; // ALL_PORTS
  const Bytes a = Table({kAll, atsr, Rmrr(0x7F000000, 0x7F000FFF, {Scope(1, 0x14)})});
  Bytes b = Table({kAll, allPorts}, 45);
  b[37] = 0x05; // INTR_REMAP and DMA_CTRL_PLATFORM_OPT_IN
  const dmarsim::DmarSide sa = Side(a), sb = Side(b);
  const dmarsim::DmarDiff diff = dmarsim::DiffDmar(sa, sb);
  const std::string text = dmarsim::DiffText(diff, sa, sb);
  // The indentation is part of the expected text. An entry of several lines is looked for in one
  // piece, so the flags line must directly follow its ATSR line and no other field may stand
  // between them. The removed region shows its length of 32, which is 24 fixed bytes and one scope
  // of 8.
  for (const char* line : {
           "  hostAddressWidth  38 (39-bit DMA addressing) -> 45 (46-bit DMA addressing)\n",
           "  flags             0x01 (INTR_REMAP) -> 0x05 (INTR_REMAP, DMA_CTRL_PLATFORM_OPT_IN)\n",
           "  ~ ATSR segment 0 (A at 048h, B at 048h)\n"
           "      flags           0x00 -> 0x01 (ALL_PORTS)\n",
           "  - RMRR segment 0 region 0x7F000000-0x7F000FFF (A at 058h)\n"
           "      length          32\n"
           "      - scope type 1 PCI Endpoint Device  enumeration ID 0x00  path 00:14.0\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  const nlohmann::json json = dmarsim::DiffJson(diff, sa, sb);
  // Index 1 relies on the order of the changes: the ATSR comes first and the removed region
  // second.
  const nlohmann::json& removed = json["structures"][1];
  EXPECT_EQ(removed["change"], "removed");
  // Offsets are numbers in the JSON form, here the 058h of the text form. The side that lacks the
  // structure has null, so a reader can tell a missing structure from an offset of 0.
  EXPECT_EQ(removed["offsetA"], 0x58);
  EXPECT_TRUE(removed["offsetB"].is_null());
  // Field values are strings, even for numbers, because they carry the same text that is shown to
  // a person. The missing side is null and not an empty string.
  EXPECT_EQ(removed["fields"][0], nlohmann::json::parse(R"({"field": "length", "a": "32",
                                                            "b": null})"));
  EXPECT_EQ(removed["scopesRemoved"].size(), 1u);
  // The number is written out here so that a change of the JSON format's version has to be made on
  // purpose, in this test as well.
  EXPECT_EQ(json["schemaVersion"], 3);
}

} // namespace
