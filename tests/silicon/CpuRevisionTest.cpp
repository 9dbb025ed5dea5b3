// Processor type from the CPUID signature, the revision lookup, and the IIO record.
#include <array>
#include <cstring>
#include <vector>

#include "Library/CpuAndRevisionLib.h"
#include "Library/IioSysInfoLib.h"
#include "PastTheEnd.h"
#include "SiliconFixture.h"

namespace test {
namespace {

// Tests the processor-type query, the revision lookup, the chop read and the IIO record by booting
// a simulated platform from a short text profile and calling the library's exported operations on
// its processor. A typical test builds the profile with Cpu, starts it with BootWith, runs the
// query inside OnProcessor, and then compares a copy of the processor record, the serial log or
// the access trace with what that processor should give. The record and the log outlive the query
// within one boot, so a test that counts or traces takes its baseline or clears the trace first.
// The later tests read the lookup table and IIO records straight from the booted image.
CPU_AND_REVISION_INFO Record(sim::Boot& boot) {
  CPU_AND_REVISION_INFO record;
  std::memcpy(&record, boot.silicon().CpuRecord(), sizeof(record));
  return record;
}

// The [silicon.cpu] section comes last, so more can go on with keys of that section or open a
// section of its own. Cpu(0x806F5, "chop_register = 0x40\n") thus sets both CPUID and the chop
// register, and the record starts unsigned so that detection has work to do.
std::string Cpu(unsigned eax, const std::string& more = "") {
  return "[silicon.static_pointer_table]\nrecord = \"unsigned\"\n[silicon.cpu]\n" +
         sim::Sprintf("cpuid_eax = 0x%X\n", eax) + more;
}

// The library's assertion of FALSE reported on the line right after the message.
bool AssertedAfter(const std::string& serial, const std::string& message) {
  // The prefix stops at the opening parenthesis, which leaves the source line number out of the
  // comparison; the asserted expression after it is checked separately below.
  const std::string assertion =
      "ASSERT [DmaRemapDxe] Library/CpuAndRevisionLib/CpuAndRevisionLib.cpp(";
  const std::size_t at = serial.find(message);
  // The npos test must come first, as adding the message length to npos would wrap to a small
  // offset. Only the first occurrence of the message is examined, so a later one with an assertion
  // does not help.
  if (at == std::string::npos ||
      serial.compare(at + message.size(), assertion.size(), assertion) != 0) {
    return false;
  }
  // If the log ends without a newline, end is npos and the length computed from it is still larger
  // than what remains, so substr stops at the end of the text.
  const std::size_t end = serial.find('\n', at + message.size());
  const std::string line = serial.substr(at + message.size(), end - at - message.size());
  return line.ends_with("): ((BOOLEAN)(0==1))");
}

// Detection fills the unsigned record in place from CPUID leaf 1.
TEST(CpuType, SignaturesToTypes) {
  // The low hexadecimal digit is the stepping and the digits above it choose the type: 0x806F5 is
  // signature 0x806F, type 6, with stepping 5.
  const std::pair<unsigned, unsigned> cases[] = {{0x806F5, 6}, {0xA06D0, 8},  {0xA06E1, 12},
                                                 {0xA06F3, 9}, {0xB0664, 10}, {0xC06F2, 11}};
  for (const auto& [eax, type] : cases) {
    SCOPED_TRACE(eax);
    auto boot = BootWith(Cpu(eax));
    CPU_AND_REVISION_INFO* pointer = nullptr;
    boot->OnProcessor([&] { pointer = EXPORT(*boot, GetCpuAndRevisionInfoPointer)(); });
    // Equal addresses show that the query returned the platform's existing record, not a newly
    // created one.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(pointer), boot->silicon().CpuRecord());
    CPU_AND_REVISION_INFO record = Record(*boot);
    // Unary plus hands the macro a plain value. The macro binds its arguments by reference, which
    // a multi-byte field at an odd offset of a packed record does not allow.
    EXPECT_EQ(+record.Signature, CPU_AND_REVISION_SIGNATURE);
    EXPECT_EQ(std::memcmp(&record.Guid, &gCpuAndRevisionInfoGuid, 16), 0);
    EXPECT_EQ(+record.Size, 31);
    EXPECT_EQ(record.CpuType, type);
    EXPECT_EQ(record.Stepping, eax & 0xF);
    // The pointer query settles only type and stepping. Revision, index and flag stay zero until a
    // query for a specific revision runs the lookup.
    EXPECT_EQ(+record.Revision, 0);
    EXPECT_EQ(record.Index, 0);
    EXPECT_EQ(record.Flag, 0);
    EXPECT_EQ(record.Reserved2, 0);
    EXPECT_FALSE(Contains(Com1(*boot), "Unable to locate CPU type")) << Com1(*boot);
  }
}

// A record that cannot be had is reported and asserted; the query answers without one.
TEST(CpuType, RecordAllocationRefused) {
  const std::string profile = "[silicon.static_pointer_table]\nrecord = \"none\"\n";
  // Zero means not found. A probe boot learns the serial number of the record's allocation, and a
  // second boot with the same profile refuses that number; this works as long as both boots
  // allocate in the same order.
  std::uint64_t serial = 0;
  {
    // The inner block ends the probe boot before the faulted one starts.
    auto probe = BootWith(profile);
    for (const auto& allocation : probe->firmware().History()) {
      // The record is told apart from other allocations by being a pool block of 31 bytes, the
      // size SignaturesToTypes expects in the record; the test on serial keeps the first match.
      if (!allocation.pages && allocation.size == 31 && serial == 0) {
        serial = allocation.serial;
      }
    }
  }
  // Without a match the next profile would name allocation 0 instead of the record's, so the test
  // stops here.
  ASSERT_NE(serial, 0u);
  auto boot = BootWith(profile + sim::Sprintf("[faults]\nfail_allocations = [%llu]\n",
                                              static_cast<unsigned long long>(serial)));
  const std::string serialText = Com1(*boot);
  EXPECT_TRUE(Contains(serialText, "): CpuAndRevision != ((void *) 0)\n")) << serialText;
  EXPECT_TRUE(Contains(serialText, "GetCpuAndRevisionInfoPointer: Unable to create buffer, Out "
                                   "of Resources\n"))
      << serialText;
  // Refused memory and an unsupported processor are separate reports, and this boot must give just
  // the first.
  EXPECT_FALSE(Contains(serialText, "Unable to locate CPU type")) << serialText;
  EXPECT_TRUE(AssertedAfter(serialText, "Unable to create buffer, Out of Resources\n"))
      << serialText;
}

// Entry 10 belongs to the earlier boot phase: a record created because none was found is
// still offered to it, and the slot's setter answers with an assertion, at every query.
TEST(CpuType, ACreatedRecordOfferedToTheSlotIsAssertedAtEveryQuery) {
  auto boot = BootWith("[silicon.static_pointer_table]\nrecord = \"none\"\n");
  // Counts over the whole log since power-on, so callers compare two counts rather than expect an
  // absolute number.
  auto slotAssertions = [&] {
    const std::string prefix =
        "ASSERT [DmaRemapDxe] Library/SysHostPointerLib/SysHostPointerLibGlobalVariable.cpp(";
    const std::string serial = Com1(*boot);
    unsigned count = 0;
    // Searching on from at + 1 steps off the match just found; starting at at would find it again
    // without end.
    for (std::size_t at = serial.find(prefix); at != std::string::npos;
         at = serial.find(prefix, at + 1)) {
      const std::string line = serial.substr(at, serial.find('\n', at) - at);
      // The comparison adds 1 or 0, so assertions of other expressions from the same source file
      // are not counted.
      count += line.ends_with("): ((BOOLEAN)(0==1))");
    }
    return count;
  };
  for (unsigned query = 1; query <= 3; query++) {
    SCOPED_TRACE(query);
    // Startup may already have asserted, so both baselines are taken anew before each query and
    // the increase must be exactly one.
    const unsigned assertions = slotAssertions();
    const unsigned breakpoints = boot->machine().Breakpoints();
    CPU_AND_REVISION_INFO* pointer = nullptr;
    // A true result means the processor came back from the query: the assertion's breakpoint does
    // not halt the boot.
    ASSERT_TRUE(
        boot->OnProcessor([&] { pointer = EXPORT(*boot, GetCpuAndRevisionInfoPointer)(); }));
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(slotAssertions(), assertions + 1) << Com1(*boot);
    EXPECT_EQ(boot->machine().Breakpoints(), breakpoints + 1);
  }
}

// Signature 0x906A belongs to no known type. Even the any-revision query 0x1FF must then answer
// FALSE, and the record must stay unsigned with a zero signature.
TEST(CpuType, UnknownSignatureLeavesTheRecordAlone) {
  auto boot = BootWith(Cpu(0x906A3));
  // Starting from TRUE makes the check below fail if the call never stores an answer.
  BOOLEAN answer = TRUE;
  ASSERT_TRUE(boot->OnProcessor([&] { answer = EXPORT(*boot, IsCpuAndRevision)(6, 0x1FF); }));
  EXPECT_FALSE(answer);
  EXPECT_EQ(+Record(*boot).Signature, 0u);
  std::string serial = Com1(*boot);
  EXPECT_TRUE(Contains(serial, "Unknown CPU family 0x906A\n"));
  EXPECT_TRUE(
      Contains(serial, "GetCpuAndRevisionInfoPointer: Unable to locate CPU type, Unsupported\n"));
  // Detection asserts, and so does the pointer query after it.
  EXPECT_TRUE(AssertedAfter(serial, "Unknown CPU family 0x906A\n")) << serial;
  EXPECT_TRUE(AssertedAfter(serial, "Unable to locate CPU type, Unsupported\n")) << serial;
}

// A record whose type has no row in the lookup table gets no revision and no row index;
// nothing past the table's 13 entries is read, even where a row would match.
TEST(CpuRevision, TypeOutsideTheLookupHasNoRevision) {
  auto boot = BootWith(
      "[silicon.static_pointer_table]\nrecord = \"filled\"\n[silicon.cpu]\ncpuid_eax = 0x806F5\n");
  std::uint8_t* record = boot->silicon().CpuRecord();
  // CPUID still says 0x806F5, which detection would turn into type 6. The log line checked at the
  // end names type 13, so the query works from the type already in the record.
  record[20] = 13;                                              // the type code
  // This row would match the query in full: stepping 5 comes from CPUID, the chop is a wildcard,
  // the flag is 0 and the revision is the 0x10 asked for. Reading it would turn the answer to
  // TRUE.
  static const CPU_REVISION_ENTRY matching = {5, 255, 0, 0x10}; // stepping 5, any chop
  // A read past the image's 13-entry lookup would find a type 13 with that row.
  const CPU_TYPE_LOOKUP_ENTRY entry = {13, &matching, 1};
  // The valid entries are 0 to 12, so table + 13 is the first position past them. The planted
  // entry has to be in place before the query runs.
  PlantedPastTheEnd<CPU_TYPE_LOOKUP_ENTRY> past(
      boot->image().Symbol<CPU_TYPE_LOOKUP_ENTRY*>("CpuTypeLookup") + 13, entry);
  BOOLEAN answer = TRUE;
  ASSERT_TRUE(boot->OnProcessor([&] { answer = EXPORT(*boot, IsCpuAndRevision)(13, 0x10); }));
  EXPECT_FALSE(answer);
  EXPECT_EQ(+Record(*boot).Revision, 0);
  EXPECT_EQ(Record(*boot).Index, 0);
  EXPECT_TRUE(Contains(Com1(*boot), "CpuType: 13, SteppingID: 0x5, Revision: 0x0, Index: 0\n"))
      << Com1(*boot);
}

// A specific query looks the revision up once, by stepping, chop and platform flag.
TEST(CpuRevision, Lookup) {
  struct Case {
    unsigned eax;
    const char* cpu; // more [silicon.cpu] keys
    unsigned revision, index, flag;
  };
  // Chop is bits 7:6 of the register value, so 0xC0 is 3, 0x80 is 2 and 0x40 is 1. With stepping 5
  // and chop 3, flag 0 selects row 6 with revision 0x51, while flag 1 selects row 9 with 0x53.
  // When no row fits, index is the row count: type 11 has 4 rows, hence 4.
  const Case cases[] = {
      {0x806F5, "platform_id = 4\nchop_register = 0xC0\n", 0x53, 9, 1},
      {0x806F5, "platform_id = 0\nchop_register = 0xC0\n", 0x51, 6, 0},
      {0x806F8, "chop_register = 0x80\n", 0xC0, 17, 0},
      {0xC06F2, "chop_register = 0x40\n", 0x121, 3, 0},
      {0xC06F2, "chop_register = 0x80\n", 0, 4, 0}, // no row: undefined
      {0xA06D0, "", 0x10, 0, 0},
      // Only bits 52:50 equal to 4 set the flag.
      {0x806F5, "platform_id = 5\nchop_register = 0xC0\n", 0x51, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Sprintf("eax 0x%X %s", c.eax, c.cpu));
    auto boot = BootWith(Cpu(c.eax, c.cpu));
    // Shifting out the stepping leaves the 16-bit signature, 0x806F5 becoming 0x806F. The
    // dereference requires a signature the simulator knows, which holds for the cases above.
    auto type = *sim::CpuTypeOfSignature(static_cast<std::uint16_t>(c.eax >> 4));
    BOOLEAN answer = FALSE;
    boot->OnProcessor([&] {
      // The undefined case cannot ask for revision 0, as values below 0x10 are rejected before the
      // lookup; it asks for 0x10, which passes that check and still finds no row.
      answer = EXPORT(*boot, IsCpuAndRevision)(type, c.revision != 0 ? c.revision : 0x10);
    });
    CPU_AND_REVISION_INFO record = Record(*boot);
    EXPECT_EQ(answer, c.revision != 0);
    EXPECT_EQ(+record.Revision, c.revision);
    EXPECT_EQ(record.Index, c.index);
    EXPECT_EQ(record.Flag, c.flag);
    std::string serial = Com1(*boot);
    EXPECT_FALSE(Contains(serial, "Invalid CpuTypeLookup")) << serial;
    EXPECT_TRUE(Contains(serial, sim::Sprintf("CpuType: %u, SteppingID: 0x%X, Revision: 0x%X, "
                                              "Index: %u\n",
                                              type, c.eax & 0xF, c.revision, c.index)));
    // The expected text is fixed because just one case has revision 0: type 11 is 0xB, and
    // register 0x80 gives chop 2.
    if (c.revision == 0) {
      EXPECT_TRUE(Contains(
          serial, "CPU Revision undefined. CpuType: 0xB, Stepping: 0x2, Chop: 2, Flag: 0\n"));
    }
    // Comparing the two conditions checks both directions: the undefined case must assert after
    // its message, and the others must not.
    EXPECT_EQ(AssertedAfter(serial, "Stepping: 0x2, Chop: 2, Flag: 0\n"), c.revision == 0)
        << serial;
  }
}

// A row whose chop is "any" takes its revision without reading the chop.
TEST(CpuRevision, AnyChopRowReadsNoChop) {
  // Type 8 has a single row, with stepping 0 and chop 255, so stepping alone decides the revision.
  auto boot = BootWith(Cpu(0xA06D0));
  // Accesses made during startup would otherwise be taken for the query's own.
  boot->machine().ClearTrace();
  boot->OnProcessor([&] { EXPORT(*boot, IsCpuAndRevision)(8, 0x10); });
  for (const auto& access : boot->machine().Trace()) {
    // The low 12 bits of an ECAM address are the register offset within one function, so this
    // catches a chop register read on whatever bus and device it is made.
    EXPECT_FALSE(access.kind == sim::Access::Kind::MmioRead && (access.address & 0xFFF) == 0x94);
    EXPECT_FALSE(access.kind == sim::Access::Kind::MsrRead && access.address == 0x128);
  }
  // Finding the revision proves that the lookup ran, so the missing reads are not the result of a
  // query that did nothing.
  EXPECT_EQ(+Record(*boot).Revision, 0x10);
}

// The chop register's ECAM address from CPUBUSNO and the MMCFG base, by type; types 8, 9
// and 12 also read the die counts at offset 0x90 of device 5, function 0 on that bus.
TEST(CpuRevision, ChopRegisterAddress) {
  struct Case {
    unsigned eax;
    const char* info;
    std::uint64_t address;
    std::uint64_t dieCounts; // 0: not read
  };
  // An ECAM address is base + bus << 20 + device << 15 + function << 12 + offset. With cpubusno
  // 0x7F11, type 6 takes bus 0x7F from the upper byte and the other types here take 0x11 from the
  // lower. The first case is therefore 0x87FF3094, and type 8 reads 0x81130094. A base of 0 leads
  // to the same address as a missing block.
  const Case cases[] = {
      {0x806F4, "", 0x80000000ULL | (0x7F << 20) | (30 << 15) | (3 << 12) | 0x94, 0},
      {0xA06D0, "", 0x80000000ULL | (0x11 << 20) | (6 << 15) | 0x94,
       0x80000000ULL | (0x11 << 20) | (5 << 15) | 0x90},
      {0xA06F0, "", 0x80000000ULL | (0x11 << 20) | (6 << 15) | 0x94,
       0x80000000ULL | (0x11 << 20) | (5 << 15) | 0x90},
      {0xA06E0, "", 0x80000000ULL | (0x11 << 20) | (6 << 15) | 0x94,
       0x80000000ULL | (0x11 << 20) | (5 << 15) | 0x90},
      {0xB0660, "", 0x80000000ULL | (0x11 << 20) | (5 << 15) | 0x94, 0},
      {0x806F4, "[silicon.system_info]\nmmcfg_base = 0\n",
       0x80000000ULL | (0x7F << 20) | (30 << 15) | (3 << 12) | 0x94, 0},
      {0x806F4, "[silicon.system_info]\nmmcfg_base = 0x90000000\n",
       0x90000000ULL | (0x7F << 20) | (30 << 15) | (3 << 12) | 0x94, 0},
      // Without the system-information block the build-time base counts.
      {0x806F4, "[silicon.system_info]\npresent = false\n",
       0x80000000ULL | (0x7F << 20) | (30 << 15) | (3 << 12) | 0x94, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // The cpubusno key must directly follow the text from Cpu, while [silicon.cpu] is still open;
    // c.info comes after it because it may start another section.
    auto boot = BootWith(Cpu(c.eax, "cpubusno = 0x7F11\n") + c.info);
    auto type = *sim::CpuTypeOfSignature(static_cast<std::uint16_t>(c.eax >> 4));
    // GetChop is called directly, without a record query, so the trace holds the accesses of this
    // one call.
    boot->machine().ClearTrace();
    UINT32 chop = 0;
    boot->OnProcessor([&] { chop = EXPORT(*boot, GetChop)(type); });
    bool read = false;
    bool dieCounts = false;
    for (const auto& access : boot->machine().Trace()) {
      read = read || (access.kind == sim::Access::Kind::MmioRead && access.address == c.address);
      // Matching on the offset alone notices a die-count read at a wrong address too, so the types
      // that should make none are checked against the whole trace.
      dieCounts = dieCounts ||
                  (access.kind == sim::Access::Kind::MmioRead && (access.address & 0xFFF) == 0x90);
      if (c.dieCounts != 0 && access.kind == sim::Access::Kind::MmioRead &&
          (access.address & 0xFFF) == 0x90) {
        EXPECT_EQ(access.address, c.dieCounts);
      }
    }
    EXPECT_TRUE(read);
    EXPECT_EQ(dieCounts, c.dieCounts != 0);
    // The simulator holds chop 3 at the right place; outside the ECAM window reads all ones.
    EXPECT_EQ(chop, 3u);
  }
}

// The register holds 0x40, which would decode to chop 1. The result 3 therefore comes from the
// invalid-bus path, not from a register read.
TEST(CpuRevision, InvalidCpuBusNoGivesChop3) {
  auto boot = BootWith(Cpu(0x806F5, "cpubusno_valid = false\nchop_register = 0x40\n"));
  UINT32 chop = 0;
  boot->OnProcessor([&] { chop = EXPORT(*boot, GetChop)(6); });
  EXPECT_EQ(chop, 3u);
  std::string serial = Com1(*boot);
  EXPECT_TRUE(Contains(serial, "): BusNumber.Bits.Valid == 1\n"));
  EXPECT_TRUE(Contains(serial, "GetChop: Error: CPUBUSNO invalid.\n"));
}

// The two sources disagree on purpose: the register's 0x40 means chop 1, while host data gives
// socket 1 a valid chop of 3. Boot socket 1 selects the second element of each list.
TEST(CpuRevision, BootSocketChopFromHostDataWins) {
  auto boot = BootWith(Cpu(0x806F5, "chop_register = 0x40\n") +
                       "[silicon.kti]\nchop_valid = [0, 1]\nchop = [0, 3]\n"
                       "[silicon.system_info]\nboot_socket = 1\n");
  UINT32 chop = 0;
  boot->OnProcessor([&] { chop = EXPORT(*boot, GetChop)(6); });
  EXPECT_EQ(chop, 3u);
}

// Wildcards: 0x1FF any revision (no lookup), 0x?F any revision with the same bits 15:4.
TEST(CpuRevision, WildcardQueries) {
  struct Case {
    unsigned eax;
    const char* cpu;
    bool matches5F;
  };
  // For 0x5F the low four bits are ignored: 0x51 and 0x55 both reduce to 0x50 and match, whereas
  // 0x133 reduces to 0x130 and 0x30 stays 0x30, so neither does.
  const Case cases[] = {
      {0x806F4, "chop_register = 0xC0\n", true},  // 0x50
      {0x806F5, "chop_register = 0xC0\n", true},  // 0x51
      {0x806F6, "chop_register = 0xC0\n", true},  // 0x53
      {0x806F8, "chop_register = 0xC0\n", true},  // 0x55
      {0x806F8, "chop_register = 0x40\n", false}, // 0x133
      {0x806F2, "", false},                       // 0x30
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Sprintf("eax 0x%X %s", c.eax, c.cpu));
    auto boot = BootWith(Cpu(c.eax, c.cpu));
    // The first two variables start as the opposite of the expected answer, so a call that never
    // ran would be noticed.
    BOOLEAN any = FALSE, otherType = TRUE, family = FALSE;
    boot->OnProcessor([&] {
      any = EXPORT(*boot, IsCpuAndRevision)(6, 0x1FF);
      otherType = EXPORT(*boot, IsCpuAndRevision)(11, 0x1FF);
    });
    EXPECT_TRUE(any);
    EXPECT_FALSE(otherType);
    EXPECT_EQ(+Record(*boot).Revision, 0); // 0x1FF does not look the revision up
    // This query needs its own run after the check above, because it does perform the lookup and
    // would overwrite the zero revision being tested.
    boot->OnProcessor([&] { family = EXPORT(*boot, IsCpuAndRevision)(6, 0x5F); });
    EXPECT_EQ(family != 0, c.matches5F);
  }
}

// The smallest revision a query may name is 0x10, so 0xF is the highest value that must be
// refused.
TEST(CpuRevision, QueryBelow0x10IsInvalid) {
  auto boot = BootWith(Cpu(0x806F5));
  // The record is still unsigned here. Detection would write the signature and type, so comparing
  // the raw bytes afterwards reveals even a partial update.
  CPU_AND_REVISION_INFO before = Record(*boot);
  BOOLEAN answer = TRUE;
  boot->OnProcessor([&] { answer = EXPORT(*boot, IsCpuAndRevision)(6, 0xF); });
  EXPECT_FALSE(answer);
  EXPECT_TRUE(Contains(Com1(*boot), "IsCpuAndRevision: Invalid Revision input: 0xF\n"));
  CPU_AND_REVISION_INFO after = Record(*boot);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(after)), 0); // no detection, no lookup
}

// An entry's position equals its type code, so an entry inserted in the middle would shift those
// behind it and fail here.
TEST(CpuRevision, LookupTableRowsSitAtTheirTypeCode) {
  auto boot = BootWith("");
  // The export is the address of the whole array, and dereferencing it yields the array, which
  // then decays to a pointer to its first entry.
  const CPU_TYPE_LOOKUP_ENTRY* table = *EXPORT(*boot, CpuTypeLookup);
  for (unsigned type = 0; type < CPU_TYPE_COUNT; type++) {
    EXPECT_EQ(table[type].CpuType, type);
    ASSERT_GT(table[type].Count, 0);
  }
  // These counts fit the indexes in the Lookup test: 17 is the last row of type 6, and 4 is what
  // type 11 reports when no row matches.
  EXPECT_EQ(table[6].Count, 18);
  EXPECT_EQ(table[11].Count, 4);
}

TEST(IioSysInfo, SevenStacksPerSocketForEverySupportedType) {
  struct Case {
    unsigned eax;
    const char* record;
  };
  // Six signatures share four records: types 6 and 11 use the first, 8 and 9 the second, 12 the
  // third and 10 the fourth.
  const Case cases[] = {{0x806F5, "mIioSysInfoA"}, {0xC06F2, "mIioSysInfoA"},
                        {0xA06D0, "mIioSysInfoB"}, {0xA06F0, "mIioSysInfoB"},
                        {0xA06E0, "mIioSysInfoC"}, {0xB0660, "mIioSysInfoD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eax);
    auto boot = BootWith(Cpu(c.eax));
    unsigned count = 0;
    const UINT8* record = nullptr;
    boot->OnProcessor([&] {
      count = EXPORT(*boot, GetIioPerSocketCount)();
      record = EXPORT(*boot, GetIioSysInfo)();
    });
    EXPECT_EQ(count, 7u);
    // Comparing addresses shows that the library hands out the image's own record and not a copy;
    // the contents are checked in RecordBytesByType.
    EXPECT_EQ(record, boot->image().Symbol<const UINT8*>(c.record));
  }
}

// The four IIO records, byte for byte, as each processor type gets them.
TEST(IioSysInfo, RecordBytesByType) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes a = {0x39, 0x07, 0x08, 0x07, 0x0C, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
                   0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes b = {0x39, 0x07, 0x08, 0x07, 0x0C, 0x08, 0x10, 0x20, 0x28, 0x30, 0x38, 0x40,
                   0x50, 0x60, 0x68, 0x70, 0x78, 0x01, 0x02, 0x04, 0x05, 0x06, 0x07, 0x0A,
                   0x0B, 0x0C, 0x0D, 0xFF, 0xFF, 0x00, 0x08, 0x08, 0x00, 0x08, 0x08, 0x08,
                   0x08, 0x00, 0x00, 0x08, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes c = {0x39, 0x07, 0x08, 0x07, 0x0C, 0x10, 0x18, 0x28, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x05, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x08, 0x00, 0x08, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes d = {0x39, 0x07, 0x08, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::pair<unsigned, const Bytes*> cases[] = {{0x806F5, &a}, {0xC06F2, &a}, {0xA06D0, &b},
                                                     {0xA06F0, &b}, {0xA06E0, &c}, {0xB0660, &d}};
  for (const auto& [eax, expected] : cases) {
    SCOPED_TRACE(eax);
    auto boot = BootWith(Cpu(eax));
    const UINT8* record = nullptr;
    boot->OnProcessor([&] { record = EXPORT(*boot, GetIioSysInfo)(); });
    // The next line reads 48 bytes through this pointer, so a null must end the test first.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Bytes(record, record + 48), *expected);
  }
}

// Every revision row of every type, in table order: stepping, chop (255: any), flag and
// revision.
TEST(CpuRevision, RevisionRowsOfEveryType) {
  using Rows = std::vector<std::array<unsigned, 4>>;
  // The outer index is the type code. Row order counts because the record stores the position of
  // the matching row, so swapping two rows changes Index even if the revision stays the same.
  // Revisions may repeat within a type: type 6 gives 0x53 for stepping 5 with the flag and for
  // stepping 6 without it.
  const Rows expected[13] = {
      {{0, 255, 0, 0x10},
       {1, 255, 0, 0x12},
       {2, 3, 0, 0x20},
       {2, 10, 0, 0xC0},
       {3, 255, 0, 0x21},
       {4, 3, 0, 0x80},
       {4, 10, 0, 0xD0},
       {4, 0, 0, 0x150}},
      {{5, 255, 0, 0x10},
       {6, 3, 0, 0x20},
       {6, 10, 0, 0xE0},
       {6, 0, 0, 0x160},
       {7, 3, 0, 0x21},
       {7, 10, 0, 0xE1},
       {7, 0, 0, 0x161}},
      {{0xA, 255, 0, 0x10}, {0xB, 255, 0, 0x11}},
      {{0, 255, 0, 0x10},
       {1, 255, 0, 0x11},
       {2, 255, 0, 0x12},
       {3, 255, 0, 0x13},
       {4, 255, 0, 0x20},
       {5, 255, 0, 0x21},
       {7, 255, 0, 0x30}},
      {{0, 255, 0, 0x120}, {4, 255, 0, 0xC0}, {5, 255, 0, 0x30}, {6, 3, 0, 0x40}, {6, 10, 0, 0xD0}},
      {{0, 255, 0, 0x10}, {1, 255, 0, 0x20}},
      {{0, 255, 0, 0x10},
       {1, 255, 0, 0x20},
       {2, 255, 0, 0x30},
       {3, 3, 0, 0x40},
       {3, 1, 0, 0x120},
       {4, 3, 0, 0x50},
       {5, 3, 0, 0x51},
       {5, 1, 0, 0x130},
       {5, 0, 0, 0x150},
       {5, 3, 1, 0x53},
       {6, 3, 0, 0x53},
       {6, 1, 0, 0x131},
       {7, 3, 0, 0x54},
       {7, 1, 0, 0x132},
       {8, 3, 0, 0x55},
       {8, 1, 0, 0x133},
       {8, 0, 0, 0x151},
       {8, 2, 0, 0xC0}},
      {{0xA, 255, 0, 0x10}},
      {{0, 255, 0, 0x10}},
      {{0, 255, 0, 0x10}},
      {{0, 255, 0, 0x10}},
      {{1, 3, 0, 0x10}, {1, 1, 0, 0x120}, {2, 3, 0, 0x11}, {2, 1, 0, 0x121}},
      {{0, 255, 0, 0x10}},
  };
  auto boot = BootWith("");
  const CPU_TYPE_LOOKUP_ENTRY* table = *EXPORT(*boot, CpuTypeLookup);
  for (unsigned type = 0; type < 13; type++) {
    SCOPED_TRACE(type);
    Rows rows;
    // Count bounds the walk, and the vector comparison below then fails on an extra or missing row
    // as well as on a changed one.
    for (unsigned row = 0; row < table[type].Count; row++) {
      const CPU_REVISION_ENTRY& entry = table[type].Revisions[row];
      rows.push_back({entry.Stepping, entry.Chop, entry.Flag, entry.Revision});
    }
    EXPECT_EQ(rows, expected[type]);
  }
}

// With no signed record to find, every query creates one; the module keeps a single record
// however many queries ask, rather than a pool block per query.
TEST(CpuType, AThousandQueriesWithoutARecordAllocateOnce) {
  // The two profiles lack a signed record for different reasons: the first offers no record, while
  // the second has one that signature 0x906A leaves unsigned.
  for (const std::string& profile :
       {std::string("[silicon.static_pointer_table]\nrecord = \"none\"\n"), Cpu(0x906A3)}) {
    SCOPED_TRACE(profile);
    auto boot = BootWith(profile);
    // Counts pool blocks of the record's size that are still held. A block freed again does not
    // count, and an unrelated block of that size is cancelled out by comparing with the baseline.
    auto pool = [&] {
      std::size_t blocks = 0;
      for (const auto& allocation : boot->firmware().Outstanding()) {
        blocks += !allocation.pages && allocation.size == sizeof(CPU_AND_REVISION_INFO);
      }
      return blocks;
    };
    // Startup may already have created the module's record, so the limit below allows one more
    // block but does not demand it. A block kept per query would end near before + 1000.
    const std::size_t before = pool();
    ASSERT_TRUE(boot->OnProcessor([&] {
      for (int query = 0; query < 1000; query++) {
        EXPORT(*boot, GetIioPerSocketCount)();
      }
    }));
    EXPECT_LE(pool(), before + 1);
    // Each creation succeeded.
    EXPECT_FALSE(Contains(Com1(*boot), "Unable to create buffer")) << Com1(*boot);
  }
}

} // namespace
} // namespace test
