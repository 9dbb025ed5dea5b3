// GetDmarTable: the published table holds the working table's structures by class.
#include <random>

#include "DmarFixture.h"

namespace test {
namespace {

TEST_F(DmarTest, FetchArguments) {
  EXPECT_EQ(Fetch(nullptr), EFI_INVALID_PARAMETER);
  void* untouched = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(Fetch(&untouched), EFI_UNSUPPORTED); // no structure yet
  EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
}

TEST_F(DmarTest, PublicationOrder) {
  const DMAR_DRHD a = {DRHD_SIGNATURE, 0x01, 0, 0, 0xA000, 0, nullptr};
  const DMAR_RMRR b = {RMRR_SIGNATURE, 0, 0xB000, 0xBFFF, 0, nullptr};
  const DMAR_DRHD c = {DRHD_SIGNATURE, 0x00, 0, 1, 0xC000, 0, nullptr};
  const DMAR_SATC d = {SATC_SIGNATURE, 0, 0, 0, nullptr};
  const DMAR_RHSA e = {RHSA_SIGNATURE, 0xE000, 1};
  const DMAR_ATSR f = {ATSR_SIGNATURE, 0x00, 0, 0, nullptr};
  const DMAR_DRHD g = {DRHD_SIGNATURE, 0x00, 0, 0, 0x9000, 0, nullptr}; // lower segment, later
  const DMAR_ATSR h = {ATSR_SIGNATURE, 0x01, 0, 0, nullptr};            // ALL_PORTS
  const DMAR_ATSR i = {ATSR_SIGNATURE, 0x00, 1, 0, nullptr};
  struct Piece {
    UINT32 type;
    const void* record;
    UINT32 length;
  };
  const Piece arrival[] = {{0, &a, 16}, {1, &b, 24}, {0, &c, 16}, {5, &d, 8}, {3, &e, 20},
                           {2, &h, 8},  {2, &f, 8},  {0, &g, 16}, {2, &i, 8}};
  std::vector<std::vector<UINT8>> pieces;
  for (const Piece& piece : arrival) {
    UINT32 offset = Length();
    ASSERT_EQ(Insert(piece.type, piece.record), EFI_SUCCESS);
    auto bytes = Working();
    pieces.emplace_back(bytes.begin() + offset, bytes.begin() + offset + piece.length);
  }
  void* address = nullptr;
  ASSERT_EQ(Fetch(&address), EFI_SUCCESS);
  EXPECT_EQ(address, context_->PublishedTable);
  auto published = Bytes(static_cast<EFI_ACPI_DMAR_HEADER*>(address));
  // C and G (DRHDs, arrival order whatever the segment), A, B, F and I, H, E, D.
  const auto working = Working();
  std::vector<UINT8> expected(working.begin(), working.begin() + 48);
  for (int index : {2, 7, 0, 1, 6, 8, 5, 4, 3}) {
    expected.insert(expected.end(), pieces[index].begin(), pieces[index].end());
  }
  EXPECT_EQ(published, expected);
}

TEST_F(DmarTest, FetchInsertFetch) {
  const DMAR_DRHD drhd = {DRHD_SIGNATURE, 0, 0, 0, 0xA000, 0, nullptr};
  const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0xA000, 0};
  const DMAR_RMRR rmrr = {RMRR_SIGNATURE, 0, 0xB000, 0xBFFF, 0, nullptr};
  Insert(DMA_REMAP_TYPE_DRHD, &drhd);
  Insert(DMA_REMAP_TYPE_RHSA, &rhsa);
  void* first = nullptr;
  ASSERT_EQ(Fetch(&first), EFI_SUCCESS);
  ASSERT_EQ(Insert(DMA_REMAP_TYPE_RMRR, &rmrr), EFI_SUCCESS);
  void* second = nullptr;
  ASSERT_EQ(Fetch(&second), EFI_SUCCESS);
  EXPECT_EQ(first, second);
  auto published = Bytes(static_cast<EFI_ACPI_DMAR_HEADER*>(second));
  ASSERT_EQ(published.size(), 48u + 16 + 24 + 20);
  EXPECT_EQ(published[48 + 16], 1); // the RMRR right after the DRHD, before the RHSA
  EXPECT_EQ(published[48 + 16 + 24], 3);
  EXPECT_EQ(published[9], 0); // the driver never computes the checksum
}

// A structure's pass (its rank in publication order) and its bytes, in arrival order.
using Pieces = std::vector<std::pair<int, std::vector<UINT8>>>;

// The table a fetch must publish: the working header, then the structures pass by pass,
// each pass in arrival order.
std::vector<UINT8> ExpectedByPass(const std::vector<UINT8>& working, Pieces inserted) {
  std::stable_sort(inserted.begin(), inserted.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<UINT8> expected(working.begin(), working.begin() + 48);
  for (const auto& piece : inserted) {
    expected.insert(expected.end(), piece.second.begin(), piece.second.end());
  }
  return expected;
}

// Any insertion sequence publishes a stable partition by class whose lengths add up.
TEST_F(DmarTest, RandomSequencesPublishAStablePartition) {
  std::mt19937 random(20261223);
  for (int round = 0; round < 20; round++) {
    SetUp();
    Pieces inserted;
    std::vector<UINT8> path = {0x02, 0x00, 0xFF, 0xFF};
    const DEVICE_SCOPE scopes[] = {{1, 0, 0, path.data()}, {2, 0, 1, path.data()}};
    for (int n = 0; n < 40; n++) {
      // Only bit 0 of the flags chooses a pass; the other bits ride along.
      UINT8 flags = static_cast<UINT8>(random());
      UINT8 flag = flags & 1;
      UINT64 scopeCount = random() % 3;
      UINT32 types[] = {0, 1, 2, 3, 5};
      UINT32 type = types[random() % 5];
      DMAR_DRHD drhd = {DRHD_SIGNATURE, flags, 0, 0, 0x1000u + n, scopeCount, scopes};
      DMAR_RMRR rmrr = {RMRR_SIGNATURE, 0, 0x1000u * n, 0x1000u * n + 0xFFF, scopeCount, scopes};
      DMAR_ATSR atsr = {ATSR_SIGNATURE, flags, 0, scopeCount, scopes};
      DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0x1000u + n, static_cast<UINT32>(n)};
      const void* record = type == 0   ? static_cast<const void*>(&drhd)
                           : type == 1 ? static_cast<const void*>(&rmrr)
                           : type == 3 ? static_cast<const void*>(&rhsa)
                                       : static_cast<const void*>(&atsr);
      UINT32 offset = Length();
      ASSERT_EQ(Insert(type, record), EFI_SUCCESS);
      auto bytes = Working();
      int rank = type == 0 ? flag : type == 1 ? 2 : type == 2 ? 3 + flag : type == 3 ? 5 : 6;
      inserted.emplace_back(rank, std::vector<UINT8>(bytes.begin() + offset, bytes.end()));
    }
    void* address = nullptr;
    ASSERT_EQ(Fetch(&address), EFI_SUCCESS);
    const auto expected = ExpectedByPass(Working(), inserted);
    auto published = Bytes(static_cast<EFI_ACPI_DMAR_HEADER*>(address));
    ASSERT_EQ(published, expected) << "round " << round;
    ASSERT_EQ(published.size(), Length());
  }
}

// The exported classification: the class by the 16-bit Type, the flag from bit 0 of Flags
// for DRHD and ATSR only, and the 16-bit Length.
TEST_F(DmarTest, ClassifyRemapStructure) {
  auto classify =
      boot_->image().Symbol<decltype(&ClassifyRemapStructure)>("ClassifyRemapStructure");
  ASSERT_NE(classify, nullptr);
  const struct {
    UINT16 type;
    UINT8 flags;
    UINT8 classified, flag;
  } cases[] = {
      {0, 0x00, 0, 0},         {0, 0x01, 0, 1}, {0, 0xFE, 0, 0},    {0, 0xFF, 0, 1},
      {1, 0xFF, 1, 0},         {2, 0x02, 2, 0}, {2, 0x03, 2, 1},    {3, 0xFF, 3, 0},
      {4, 0x01, 0xFF, 0},      {5, 0xFF, 5, 0}, {6, 0x01, 0xFF, 0}, {0x100, 0x01, 0xFF, 0},
      {0xFFFF, 0x01, 0xFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The structure starts 4 bytes into the buffer; the bytes before it are no field.
    UINT8 bytes[12];
    std::memset(bytes, 0xEE, sizeof(bytes));
    UINT8* structure = bytes + 4;
    structure[0] = static_cast<UINT8>(c.type);
    structure[1] = static_cast<UINT8>(c.type >> 8);
    structure[2] = 0x34;
    structure[3] = 0x12;
    structure[4] = c.flags;
    UINT8 classified = 0, flag = 0xAA;
    UINT16 length = 0;
    boot_->OnProcessor([&] { classified = classify(structure, &flag, &length); });
    EXPECT_EQ(classified, c.classified);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(length, 0x1234);
  }
}

struct Rotation {
  UINT32 type;
  const void* record;
  int rank;
};

class FullTable : public DmarTest {
protected:
  // Inserts the records in turn until the table refuses one. Each structure carries its
  // serial number at bytes 6 and 7, so its place in the result is checkable.
  Pieces Fill(const std::vector<Rotation>& rotation) {
    Pieces inserted;
    for (std::size_t n = 0;; n++) {
      const Rotation& next = rotation[n % rotation.size()];
      const UINT32 offset = Length();
      if (Insert(next.type, next.record) != EFI_SUCCESS) {
        break;
      }
      auto* bytes = reinterpret_cast<UINT8*>(context_->WorkingTable) + offset;
      bytes[6] = static_cast<UINT8>(n);
      bytes[7] = static_cast<UINT8>(n >> 8);
      auto working = Working();
      inserted.emplace_back(next.rank, std::vector<UINT8>(working.begin() + offset, working.end()));
    }
    return inserted;
  }

  void ExpectPublishedByPass(const Pieces& inserted) {
    void* address = nullptr;
    ASSERT_EQ(Fetch(&address), EFI_SUCCESS);
    EXPECT_EQ(Bytes(static_cast<EFI_ACPI_DMAR_HEADER*>(address)),
              ExpectedByPass(Working(), inserted));
  }
};

const DMAR_DRHD kDrhd = {DRHD_SIGNATURE, 0x00, 0, 0, 0x2000, 0, nullptr};
const DMAR_DRHD kDrhdPciAll = {DRHD_SIGNATURE, 0x01, 0, 0, 0x2000, 0, nullptr};
const DMAR_RMRR kRmrr = {RMRR_SIGNATURE, 0, 0xB000, 0xBFFF, 0, nullptr};
const DMAR_ATSR kAtsr = {ATSR_SIGNATURE, 0x00, 0, 0, nullptr};
const DMAR_ATSR kAtsrAllPorts = {ATSR_SIGNATURE, 0x01, 0, 0, nullptr};
const DMAR_RHSA kRhsa = {RHSA_SIGNATURE, 0x1000, 0};
const DMAR_SATC kSatc = {SATC_SIGNATURE, 0, 0, 0, nullptr};

// A table filled to the end with neighbours that never share a class: every structure is
// a run of its own, hundreds of them.
TEST_F(FullTable, AlternatingClassesPublishAStablePartition) {
  Pieces inserted = Fill({{2, &kAtsr, 3},
                          {5, &kSatc, 6},
                          {2, &kAtsrAllPorts, 4},
                          {3, &kRhsa, 5},
                          {0, &kDrhdPciAll, 1}});
  ASSERT_GT(inserted.size(), 300u);
  ASSERT_GT(Length(), 4096u - 8);
  ExpectPublishedByPass(inserted);
}

// Each pass at the most runs a table can give it: its shortest structure, each one parted
// from the next by the shortest structure of another pass, up to the end of the table
// (253 runs of 8-byte ATSRs, 168 of 16-byte DRHDs).
TEST_F(FullTable, EveryPassAtItsMostRuns) {
  const struct {
    const char* what;
    Rotation pass, other;
    std::size_t runs;
  } cases[] = {
      {"DRHD", {0, &kDrhd, 0}, {5, &kSatc, 6}, 168},
      {"DRHD INCLUDE_PCI_ALL", {0, &kDrhdPciAll, 1}, {5, &kSatc, 6}, 168},
      {"RMRR", {1, &kRmrr, 2}, {5, &kSatc, 6}, 126},
      {"ATSR and ALL_PORTS", {2, &kAtsr, 3}, {2, &kAtsrAllPorts, 4}, 253},
      {"RHSA", {3, &kRhsa, 5}, {5, &kSatc, 6}, 144},
      {"SATC", {5, &kSatc, 6}, {2, &kAtsr, 3}, 253},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Pieces inserted = Fill({c.pass, c.other});
    const auto runs = std::count_if(inserted.begin(), inserted.end(),
                                    [&](const auto& piece) { return piece.first == c.pass.rank; });
    ASSERT_EQ(static_cast<std::size_t>(runs), c.runs);
    ExpectPublishedByPass(inserted);
  }
}

} // namespace
} // namespace test
