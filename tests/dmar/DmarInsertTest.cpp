// InsertDmaRemap: the bytes each record becomes, and the records it refuses.
#include "DmarFixture.h"
#include "dmar/DmarPublicationIndex.h"

namespace test {
namespace {

// A path is a run of two-byte device and function pairs, closed by 0xFF where a device is
// expected. This one holds a single pair, 1F/00, so its scope entry takes 6 + 2 = 8 bytes.
constexpr UINT8 kPathOnePair[] = {0x1F, 0x00, 0xFF, 0xFF};
constexpr UINT8 kPathTwoPairs[] = {0x1C, 0x00, 0x00, 0x00, 0xFF, 0xFF};

TEST_F(DmarTest, HeaderAfterEntry) {
  // clang-format off
  const std::vector<UINT8> expected = {
      'D', 'M', 'A', 'R', 48, 0, 0, 0,  1,   0,   'Q', 'U', 'O', 'R', ' ', ' ',
      'Z', 'N', '_', 'T', 'B', '4', ' ', ' ', 1, 0, 0,   0,   1,   0,   0,   0,
      1,   0,   0,   0,   45,  0,   0,   0,   0, 0, 0,   0,   0,   0,   0,   0};
  // clang-format on
  EXPECT_EQ(Working(), expected);
}

TEST_F(DmarTest, DrhdWithTwoScopes) {
  // The second member of each scope is the enumeration ID, not a length: 8 and 9 land in byte 4 of
  // their entries. The entry length in byte 1 is worked out from the path, giving 8 for one pair
  // and 10 for two.
  const DEVICE_SCOPE scopes[] = {{3, 8, 0xF0, kPathOnePair}, {2, 9, 0x17, kPathTwoPairs}};
  // 0xF3 is stored as 0x03, so the upper four bits of that member must not reach the table.
  const DMAR_DRHD drhd = {DRHD_SIGNATURE, 0x01, 0xF3, 0x0102, 0xFED91000ULL, 2, scopes};
  ASSERT_EQ(Insert(DMA_REMAP_TYPE_DRHD, &drhd), EFI_SUCCESS);
  // clang-format off
  const std::vector<UINT8> expected = {
      0, 0, 34, 0, 0x01, 0x03, 0x02, 0x01, 0x00, 0x10, 0xD9, 0xFE, 0, 0, 0, 0, // fixed part
      3, 8, 0, 0, 8, 0xF0, 0x1F, 0x00,                                        // IOAPIC
      2, 10, 0, 0, 9, 0x17, 0x1C, 0x00, 0x00, 0x00};                          // bridge
  EXPECT_EQ(WorkingBody(), expected);
  // The structure is 16 fixed bytes plus entries of 8 and 10, so 34, and the 48-byte header brings
  // the table to 82.
  EXPECT_EQ(Length(), 82u);
}

TEST_F(DmarTest, EachTypeByteForByte) {
  // The one 8-byte scope entry is shared by the RMRR, ATSR and SATC records, which makes their
  // lengths 24 + 8, 8 + 8 and 8 + 8. RHSA takes no scopes and stays at 20.
  const DEVICE_SCOPE scope[] = {{1, 7, 0x00, kPathOnePair}};
  // clang-format on
  const DMAR_RMRR rmrr = {RMRR_SIGNATURE, 0x0003, 0x6CCEB000, 0x6CCFBFFF, 1, scope};
  const DMAR_ATSR atsr = {ATSR_SIGNATURE, 0x01, 0x0004, 1, scope};
  const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0x943FC000, 0x01020304};
  const DMAR_SATC satc = {SATC_SIGNATURE, 0x01, 0x0005, 1, scope};
  ASSERT_EQ(Insert(DMA_REMAP_TYPE_RMRR, &rmrr), EFI_SUCCESS);
  ASSERT_EQ(Insert(DMA_REMAP_TYPE_ATSR, &atsr), EFI_SUCCESS);
  ASSERT_EQ(Insert(DMA_REMAP_TYPE_RHSA, &rhsa), EFI_SUCCESS);
  ASSERT_EQ(Insert(DMA_REMAP_TYPE_SATC, &satc), EFI_SUCCESS);
  // Enumeration ID 7 survives only in the SATC entry.
  // clang-format off
  const std::vector<UINT8> expected = {
      1, 0, 32, 0, 0, 0, 3, 0, 0x00, 0xB0, 0xCE, 0x6C, 0, 0, 0, 0, // RMRR
      0xFF, 0xBF, 0xCF, 0x6C, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0, 0x1F, 0x00,
      2, 0, 16, 0, 1, 0, 4, 0, 1, 8, 0, 0, 0, 0, 0x1F, 0x00, // ATSR
      3, 0, 20, 0, 0, 0, 0, 0, 0x00, 0xC0, 0x3F, 0x94, 0, 0, 0, 0, 4, 3, 2, 1, // RHSA
      5, 0, 16, 0, 1, 0, 5, 0, 1, 8, 0, 0, 7, 0, 0x1F, 0x00}; // SATC
  EXPECT_EQ(WorkingBody(), expected);
  EXPECT_EQ(boot_->machine().Breakpoints(), 0u); // right signatures: no assertion
}

// Path lists: the terminator is tested in the device position only.
TEST_F(DmarTest, PathWalk) {
  // The first case ends at once, because 0xFF stands in the device position. In the second, the
  // 0xFF after 0x03 is a function number and is kept; only the next one, back in the device
  // position, ends the list. In the third, the bytes behind the terminator must not be copied.
  struct Case {
    std::vector<UINT8> path;
    std::vector<UINT8> pairs;
  };
  // clang-format on
  const Case cases[] = {
      {{0xFF, 0x00}, {}},
      {{0x03, 0xFF, 0xFF, 0x00}, {0x03, 0xFF}},
      {{0x00, 0x02, 0xFF, 0x12, 0x34}, {0x00, 0x02}},
  };
  // The table keeps growing over the loop, so this offset marks where the next structure will
  // start and is moved on after each case.
  UINT32 before = Length();
  for (const Case& c : cases) {
    const DEVICE_SCOPE scope[] = {{1, 0, 0, c.path.data()}};
    const DMAR_DRHD drhd = {DRHD_SIGNATURE, 0, 0, 0, 0x1000, 1, scope};
    ASSERT_EQ(Insert(DMA_REMAP_TYPE_DRHD, &drhd), EFI_SUCCESS);
    auto bytes = Working();
    // Skipping the 16 fixed bytes of the DRHD reaches its only scope entry, whose byte 1 is its
    // length and whose pairs begin at byte 6.
    const UINT8* entry = bytes.data() + before + 16;
    EXPECT_EQ(entry[1], 6 + c.pairs.size());
    EXPECT_EQ(std::vector<UINT8>(entry + 6, entry + entry[1]), c.pairs);
    before = Length();
  }
}

TEST_F(DmarTest, RefusedRecordsLeaveTheTableAlone) {
  // An entry's length is a single byte. 125 pairs would need 6 + 250 = 256, one more than it can
  // hold, while 124 pairs need 254.
  std::vector<UINT8> longPath(2 * 125, 0x01);
  longPath.insert(longPath.end(), {0xFF, 0xFF});
  // No terminator exists in these 400 bytes, so the walk has to give up on its own before it reads
  // past the buffer.
  std::vector<UINT8> unterminated(2 * 200, 0x01);
  std::vector<UINT8> longest(2 * 124, 0x01);
  longest.insert(longest.end(), {0xFF, 0xFF});
  const DEVICE_SCOPE tooLong[] = {{1, 0, 0, longPath.data()}};
  const DEVICE_SCOPE runaway[] = {{1, 0, 0, unterminated.data()}};
  // The first descriptor is good and the second has no path, so a record must be refused even when
  // the fault comes after usable entries.
  const DEVICE_SCOPE nullPath[] = {{1, 0, 0, kNoPath}, {1, 0, 0, nullptr}};
  const DMAR_DRHD drhd = {DRHD_SIGNATURE, 0, 0, 0, 0x1000, 0, nullptr};
  // nullRecord makes the loop pass a null pointer in place of the record, which is then just a
  // filler.
  struct Case {
    const char* what;
    UINT32 type;
    DMAR_DRHD record;
    bool nullRecord;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"type 4", 4, drhd, false, EFI_INVALID_PARAMETER},
      {"type 6", 6, drhd, false, EFI_INVALID_PARAMETER},
      {"no record", DMA_REMAP_TYPE_DRHD, drhd, true, EFI_INVALID_PARAMETER},
      {"register base 0",
       DMA_REMAP_TYPE_DRHD,
       {DRHD_SIGNATURE, 0, 0, 0, 0, 0, nullptr},
       false,
       EFI_UNSUPPORTED},
      {"scopes counted but absent",
       DMA_REMAP_TYPE_DRHD,
       {DRHD_SIGNATURE, 0, 0, 0, 0x1000, 2, nullptr},
       false,
       EFI_INVALID_PARAMETER},
      {"second path absent",
       DMA_REMAP_TYPE_DRHD,
       {DRHD_SIGNATURE, 0, 0, 0, 0x1000, 2, nullPath},
       false,
       EFI_INVALID_PARAMETER},
      {"125 pairs",
       DMA_REMAP_TYPE_DRHD,
       {DRHD_SIGNATURE, 0, 0, 0, 0x1000, 1, tooLong},
       false,
       EFI_INVALID_PARAMETER},
      {"unterminated path",
       DMA_REMAP_TYPE_DRHD,
       {DRHD_SIGNATURE, 0, 0, 0, 0x1000, 1, runaway},
       false,
       EFI_INVALID_PARAMETER},
  };
  // Comparing whole snapshots also covers the header, so a refused record may change neither the
  // length nor any byte already written.
  const auto before = Working();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Insert(c.type, c.nullRecord ? nullptr : &c.record), c.expected);
    EXPECT_EQ(Working(), before);
  }
  // These refusals are made through the status alone; none of them may raise an assertion.
  EXPECT_EQ(boot_->machine().Breakpoints(), 0u);
  // 124 pairs is the longest path an entry can hold.
  const DEVICE_SCOPE fits[] = {{1, 0, 0, longest.data()}};
  // This also shows that the table is still usable after the refusals: 48 + 16 + 254 = 318 bytes.
  const DMAR_DRHD ok = {DRHD_SIGNATURE, 0, 0, 0, 0x1000, 1, fits};
  EXPECT_EQ(Insert(DMA_REMAP_TYPE_DRHD, &ok), EFI_SUCCESS);
  EXPECT_EQ(Length(), 48u + 16 + 254);
}

// A record whose Signature is not its type's is reported and appended all the same.
TEST_F(DmarTest, WrongSignatureIsReportedAndAppended) {
  const UINT32 wrong = 0x52485341; // RHSA's name read the other way round
  const DMAR_DRHD drhd = {wrong, 0, 0, 0, 0x1000, 0, nullptr};
  const DMAR_RMRR rmrr = {wrong, 0, 0x2000, 0x2FFF, 0, nullptr};
  const DMAR_ATSR atsr = {wrong, 0, 0, 0, nullptr};
  const DMAR_RHSA rhsa = {wrong, 0x1000, 0};
  const DMAR_SATC satc = {wrong, 0, 0, 0, nullptr};
  // The length is that of a bare structure without scopes. The report begins after the line number
  // of the assertion message, so moving code in the driver does not break the test.
  struct Case {
    UINT32 type;
    const void* record;
    UINT32 length;
    const char* report;
  };
  const Case cases[] = {
      {DMA_REMAP_TYPE_DRHD, &drhd, 16,
       "): DmaRemap->Signature == (('D'<<24) + ('R'<<16) + ('H'<<8) + 'D')\n"},
      {DMA_REMAP_TYPE_RMRR, &rmrr, 24,
       "): RevMemRegion->Signature == (('R'<<24) + ('M'<<16) + ('R'<<8) + 'R')\n"},
      {DMA_REMAP_TYPE_ATSR, &atsr, 8,
       "): AtsrRegion->Signature == (('A'<<24) + ('T'<<16) + ('S'<<8) + 'R')\n"},
      {DMA_REMAP_TYPE_RHSA, &rhsa, 20,
       "): RhsaRegion->Signature == (('A'<<24) + ('S'<<16) + ('H'<<8) + 'R')\n"},
      {DMA_REMAP_TYPE_SATC, &satc, 8,
       "): SatcRegion->Signature == (('S'<<24) + ('A'<<16) + ('T'<<8) + 'C')\n"},
  };
  unsigned reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const UINT32 before = Length();
    ASSERT_EQ(Insert(c.type, c.record), EFI_SUCCESS);
    EXPECT_EQ(Length(), before + c.length);
    EXPECT_NE(Com1(*boot_).find(std::string("ASSERT [DmaRemapDxe] dmar/DmarInsert.cpp(")),
              std::string::npos);
    // Each text names its own variable and signature, so a report from another case cannot match
    // it.
    EXPECT_NE(Com1(*boot_).find(c.report), std::string::npos);
    // The breakpoint count runs on over the whole boot, so it must rise by exactly one per
    // insertion.
    EXPECT_EQ(boot_->machine().Breakpoints(), ++reports);
  }
}

// The table stays below 4096 bytes: an insertion that does not fit is refused whole.
TEST_F(DmarTest, TableBound) {
  const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0x1000, 0};
  // The condition repeats the driver's strict bound. The last pass starts at 4068 and ends at
  // 4088; another 20 bytes would make 4108.
  while (Length() + 20 < 4096) {
    ASSERT_EQ(Insert(DMA_REMAP_TYPE_RHSA, &rhsa), EFI_SUCCESS);
  }
  EXPECT_EQ(Length(), 48u + 202 * 20); // 4088
  const auto before = Working();
  const DMAR_ATSR atsr = {ATSR_SIGNATURE, 0, 0, 0, nullptr}; // 8 bytes would make 4096
  EXPECT_EQ(Insert(DMA_REMAP_TYPE_ATSR, &atsr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Working(), before);
  EXPECT_NE(Com1(*boot_).find("): Dmar->Header.Length < (4 * 1024)\n"), std::string::npos);
}

// The bound counts the device-scope entries too.
TEST_F(DmarTest, ScopesThatDoNotFit) {
  // The entries alone outgrow the limit here, although the fixed part of the structure would fit
  // easily.
  std::vector<DEVICE_SCOPE> scopes(700, DEVICE_SCOPE{1, 0, 0, kNoPath}); // 16 + 4200 bytes
  const DMAR_SATC satc = {SATC_SIGNATURE, 0, 0, scopes.size(), scopes.data()};
  EXPECT_EQ(Insert(DMA_REMAP_TYPE_SATC, &satc), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Length(), 48u);
  // 673 is the largest count that fits: 48 + 8 + 673 * 6 = 4094, and one more entry would make
  // 4100.
  scopes.resize(673); // 8 + 4038 bytes: 4094 in all
  // The record stores the count when it is built, so a new one is needed after the resize.
  const DMAR_SATC fits = {SATC_SIGNATURE, 0, 0, scopes.size(), scopes.data()};
  EXPECT_EQ(Insert(DMA_REMAP_TYPE_SATC, &fits), EFI_SUCCESS);
  EXPECT_EQ(Length(), 4094u);
}

// The bound counts each path's pairs: 4094 bytes fit, 4096 do not.
TEST_F(DmarTest, PathsThatDoNotFit) {
  // 48 + 8 + 504 entries of one pair (8 bytes each) + one entry of none (6 bytes).
  std::vector<DEVICE_SCOPE> scopes(504, DEVICE_SCOPE{1, 0, 0, kPathOnePair});
  // This has to come before the records are built, since growing the vector may move the array
  // they point to.
  scopes.push_back({1, 0, 0, kNoPath});
  const DMAR_SATC fits = {SATC_SIGNATURE, 0, 0, scopes.size(), scopes.data()};
  // Both records point to this same array, so the change affects fits as well as over. What an
  // insertion sees is the path set at the time of the call.
  scopes.back().PciPath = kPathOnePair; // two bytes more
  const DMAR_SATC over = {SATC_SIGNATURE, 0, 0, scopes.size(), scopes.data()};
  EXPECT_EQ(Insert(DMA_REMAP_TYPE_SATC, &over), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Length(), 48u);
  // Restoring the short path brings the structure back to 4046 bytes, which with the header makes
  // 4094. Without this line fits would be refused too.
  scopes.back().PciPath = kNoPath;
  EXPECT_EQ(Insert(DMA_REMAP_TYPE_SATC, &fits), EFI_SUCCESS);
  EXPECT_EQ(Length(), 4094u);
}

// A bad descriptor is refused as such, whether or not the structure would fit: behind
// enough good descriptors to overflow the table, and into a table with no room left.
TEST_F(DmarTest, BadDescriptorIsInvalidHoweverFullTheTable) {
  std::vector<UINT8> longPath(2 * 125, 0x01);
  longPath.insert(longPath.end(), {0xFF, 0xFF});
  const UINT8* const badPaths[] = {nullptr, longPath.data()};
  for (const UINT8* bad : badPaths) {
    std::vector<DEVICE_SCOPE> scopes(700, DEVICE_SCOPE{1, 0, 0, kNoPath}); // 4200 bytes
    // The bad descriptor sits behind 4200 bytes of good ones. To answer with the invalid-parameter
    // status, the driver has to examine every descriptor before it reports lack of space.
    scopes.push_back({1, 0, 0, bad});
    const DMAR_SATC overflowing = {SATC_SIGNATURE, 0, 0, scopes.size(), scopes.data()};
    EXPECT_EQ(Insert(DMA_REMAP_TYPE_SATC, &overflowing), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Length(), 48u);
  }
  const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0x1000, 0};
  // This stops at 4088 bytes, leaving too little room even for the 16 fixed bytes of the DRHD
  // below, so only the order of the checks decides which status comes back.
  while (Length() + 20 < 4096) {
    ASSERT_EQ(Insert(DMA_REMAP_TYPE_RHSA, &rhsa), EFI_SUCCESS);
  }
  const auto full = Working();
  for (const UINT8* bad : badPaths) {
    const DEVICE_SCOPE scopes[] = {{1, 0, 0, kNoPath}, {1, 0, 0, bad}};
    const DMAR_DRHD drhd = {DRHD_SIGNATURE, 0, 0, 0, 0x1000, 2, scopes};
    EXPECT_EQ(Insert(DMA_REMAP_TYPE_DRHD, &drhd), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Working(), full);
  }
}

TEST_F(DmarTest, ArrivalOrderIsKept) {
  // This DRHD has segment 1 and the later one segment 0, so sorting by segment would swap them and
  // be noticed.
  const DMAR_DRHD first = {DRHD_SIGNATURE, 0, 0, 1, 0x1000, 0, nullptr};
  const DMAR_RMRR rmrr = {RMRR_SIGNATURE, 0, 0x2000, 0x2FFF, 0, nullptr};
  const DMAR_DRHD second = {DRHD_SIGNATURE, 0, 0, 0, 0x3000, 0, nullptr};
  Insert(DMA_REMAP_TYPE_DRHD, &first);
  Insert(DMA_REMAP_TYPE_RMRR, &rmrr);
  Insert(DMA_REMAP_TYPE_DRHD, &second);
  auto body = WorkingBody();
  // The results of the insertions are not checked one by one; this size check catches a missing
  // structure and also keeps the indexing below within the vector.
  ASSERT_EQ(body.size(), 16u + 24 + 16);
  EXPECT_EQ(body[0], 0);
  // Byte 9 of a DRHD is the second byte of its little-endian register base, 0x10 for 0x1000 and
  // 0x30 for 0x3000, which tells the two apart.
  EXPECT_EQ(body[8 + 1], 0x10);
  EXPECT_EQ(body[16], 1);
  EXPECT_EQ(body[40], 0);
  EXPECT_EQ(body[40 + 8 + 1], 0x30);
}

// Each insertion files its structure under its pass in the publication index: one that
// directly follows its pass's last run extends that run, any other starts a new one.
TEST_F(DmarTest, ConsecutiveStructuresOfOnePassShareARun) {
  const auto* index = boot_->image().Symbol<DMAR_PUBLICATION_INDEX*>("mDmarPublicationIndex");
  ASSERT_NE(index, nullptr);
  const DMAR_DRHD drhd = {DRHD_SIGNATURE, 0, 0, 0, 0x1000, 0, nullptr};
  const DMAR_RMRR rmrr = {RMRR_SIGNATURE, 0, 0x2000, 0x2FFF, 0, nullptr};
  const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0x1000, 0};
  struct Step {
    UINT32 type;
    const void* record;
  };
  // DRHD DRHD RMRR DRHD RHSA RHSA, at 48, 64, 80, 104, 120 and 140.
  const Step steps[] = {{DMA_REMAP_TYPE_DRHD, &drhd}, {DMA_REMAP_TYPE_DRHD, &drhd},
                        {DMA_REMAP_TYPE_RMRR, &rmrr}, {DMA_REMAP_TYPE_DRHD, &drhd},
                        {DMA_REMAP_TYPE_RHSA, &rhsa}, {DMA_REMAP_TYPE_RHSA, &rhsa}};
  for (const Step& step : steps) {
    ASSERT_EQ(Insert(step.type, step.record), EFI_SUCCESS);
  }
  struct Run {
    UINT16 start, length;
    // The vector comparisons below need this operator.
    bool operator==(const Run&) const = default;
  };
  // The runs of one pass, from the pass's first slot.
  auto runs = [&](UINT8 pass, UINT16 first) {
    std::vector<Run> list;
    // All passes share one Runs array. A pass owns consecutive slots from its first one, and
    // RunCount says how many of them are in use.
    for (UINT16 i = 0; i < index->RunCount[pass]; i++) {
      list.push_back({index->Runs[first + i].Start, index->Runs[first + i].Length});
    }
    return list;
  };
  // The flags argument has to match the records above: for a DRHD or ATSR, bit 0 would select a
  // different pass.
  const UINT8 drhdPass = DmarPublicationPassOf(EFI_ACPI_DMAR_TYPE_DRHD, 0);
  const UINT8 rmrrPass = DmarPublicationPassOf(EFI_ACPI_DMAR_TYPE_RMRR, 0);
  const UINT8 rhsaPass = DmarPublicationPassOf(EFI_ACPI_DMAR_TYPE_RHSA, 0);
  // The DRHDs at 48 and 64 touch and merge into 32 bytes. The RMRR from 80 to 104 parts them from
  // the third, which therefore opens a second run.
  EXPECT_EQ(runs(drhdPass, mDmarPassLists.First[drhdPass]),
            (std::vector<Run>{{48, 32}, {104, 16}}));
  EXPECT_EQ(runs(rmrrPass, mDmarPassLists.First[rmrrPass]), (std::vector<Run>{{80, 24}}));
  // The second RHSA starts at 140, just where the first ends, so one run of 40 bytes covers both.
  EXPECT_EQ(runs(rhsaPass, mDmarPassLists.First[rhsaPass]), (std::vector<Run>{{120, 40}}));
}

} // namespace
} // namespace test
