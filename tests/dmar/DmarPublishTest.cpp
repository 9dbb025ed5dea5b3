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

// Any insertion sequence publishes a stable partition by class whose lengths add up.
TEST_F(DmarTest, RandomSequencesPublishAStablePartition) {
  std::mt19937 random(20261223);
  for (int round = 0; round < 20; round++) {
    SetUp();
    std::vector<std::pair<int, std::vector<UINT8>>> inserted; // (publication rank, bytes)
    std::vector<UINT8> path = {0x02, 0x00, 0xFF, 0xFF};
    const DEVICE_SCOPE scopes[] = {{1, 0, 0, path.data()}, {2, 0, 1, path.data()}};
    for (int n = 0; n < 40; n++) {
      UINT8 flag = random() % 2;
      UINT64 scopeCount = random() % 3;
      UINT32 types[] = {0, 1, 2, 3, 5};
      UINT32 type = types[random() % 5];
      DMAR_DRHD drhd = {DRHD_SIGNATURE, flag, 0, 0, 0x1000u + n, scopeCount, scopes};
      DMAR_RMRR rmrr = {RMRR_SIGNATURE, 0, 0x1000u * n, 0x1000u * n + 0xFFF, scopeCount, scopes};
      DMAR_ATSR atsr = {ATSR_SIGNATURE, flag, 0, scopeCount, scopes};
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
    std::stable_sort(inserted.begin(), inserted.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    const auto working = Working();
    std::vector<UINT8> expected(working.begin(), working.begin() + 48);
    for (const auto& piece : inserted) {
      expected.insert(expected.end(), piece.second.begin(), piece.second.end());
    }
    auto published = Bytes(static_cast<EFI_ACPI_DMAR_HEADER*>(address));
    ASSERT_EQ(published, expected) << "round " << round;
    ASSERT_EQ(published.size(), Length());
  }
}

// A table filled to the end with neighbours that never share a class: every structure is
// a run of its own, hundreds of them.
TEST_F(DmarTest, FullTableOfAlternatingClassesPublishesAStablePartition) {
  const DMAR_ATSR atsr = {ATSR_SIGNATURE, 0x00, 0, 0, nullptr};
  const DMAR_ATSR allPorts = {ATSR_SIGNATURE, 0x01, 0, 0, nullptr};
  const DMAR_SATC satc = {SATC_SIGNATURE, 0, 0, 0, nullptr};
  const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0x1000, 0};
  const DMAR_DRHD drhd = {DRHD_SIGNATURE, 0x01, 0, 0, 0x2000, 0, nullptr};
  const struct {
    UINT32 type;
    const void* record;
    int rank;
  } rotation[] = {{2, &atsr, 3}, {5, &satc, 6}, {2, &allPorts, 4}, {3, &rhsa, 5}, {0, &drhd, 1}};
  std::vector<std::pair<int, std::vector<UINT8>>> inserted;
  for (int n = 0;; n++) {
    const auto& next = rotation[n % std::size(rotation)];
    const UINT32 offset = Length();
    if (Insert(next.type, next.record) != EFI_SUCCESS) {
      break;
    }
    // Serial numbers in the structures make each one's place in the result checkable.
    auto* bytes = reinterpret_cast<UINT8*>(context_->WorkingTable) + offset;
    bytes[6] = static_cast<UINT8>(n);
    bytes[7] = static_cast<UINT8>(n >> 8);
    auto working = Working();
    inserted.emplace_back(next.rank, std::vector<UINT8>(working.begin() + offset, working.end()));
  }
  ASSERT_GT(inserted.size(), 300u);
  ASSERT_GT(Length(), 4096u - 8);
  void* address = nullptr;
  ASSERT_EQ(Fetch(&address), EFI_SUCCESS);
  std::stable_sort(inserted.begin(), inserted.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  const auto working = Working();
  std::vector<UINT8> expected(working.begin(), working.begin() + 48);
  for (const auto& piece : inserted) {
    expected.insert(expected.end(), piece.second.begin(), piece.second.end());
  }
  EXPECT_EQ(Bytes(static_cast<EFI_ACPI_DMAR_HEADER*>(address)), expected);
}

} // namespace
} // namespace test
