// The setup store: the cache layout and the checks of an option read.
#include <gtest/gtest.h>

#include "Guid/SetupVariables.h"
#include "Guid/SystemTables.h"
#include "Library/SetupLib.h"
#include "Library/SetupLib/SetupStructures.h"
#include "TestSupport.h"
#include "sim/platform/AttributeServices.h"

namespace {

struct Store {
  explicit Store(const std::string& toml) : boot(test::Started(toml)) {
    read = boot->image().Symbol<decltype(&GetOptionData)>("GetOptionData");
    cache = boot->image().Symbol<UINT8*>("mSetupCache");
    addresses = boot->image().Symbol<UINT8**>("mSetupStructureAddress");
  }
  EFI_STATUS Read(const EFI_GUID* guid, UINTN offset, void* buffer, UINTN size) {
    EFI_STATUS status = EFI_NOT_STARTED;
    boot->OnProcessor([&] { status = read(guid, offset, buffer, size); });
    return status;
  }
  std::unique_ptr<sim::Boot> boot;
  decltype(&GetOptionData) read;
  UINT8* cache;
  UINT8** addresses;
};

TEST(SetupStore, ReadChecks) {
  Store store("[setup.SocketIioConfig]\nbytes = { 22246 = 0x5A, 0 = 1 }\n");
  const EFI_GUID unknown = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  struct Case {
    const EFI_GUID* guid;
    UINTN offset;
    UINTN size;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {&gEfiSocketIioVariableGuid, 22246, 1, EFI_SUCCESS},
      {&gEfiSocketIioVariableGuid, 22247, 1, EFI_INVALID_PARAMETER},
      {&gEfiSocketIioVariableGuid, 22246, 2, EFI_INVALID_PARAMETER},
      {&gEfiSocketIioVariableGuid, ~0ULL, 2, EFI_INVALID_PARAMETER}, // no wrap-around
      {&gEfiSocketIioVariableGuid, 0, 0, EFI_INVALID_PARAMETER},
      {nullptr, 0, 1, EFI_INVALID_PARAMETER},
      {&unknown, 0, 1, EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    UINT8 buffer[2] = {0xEE, 0xEE};
    store.boot->attributes().ClearLog();
    EXPECT_EQ(store.Read(c.guid, c.offset, buffer, c.size), c.expected) << c.offset;
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(buffer[0], 0x5A);
      EXPECT_FALSE(store.boot->attributes().Log().empty()); // the overlay pass ran
    } else {
      EXPECT_EQ(buffer[0], 0xEE); // a refused read leaves the buffer alone
      EXPECT_TRUE(store.boot->attributes().Log().empty()) << c.offset; // and runs no overlay
    }
  }
}

// The store's row lookup: an empty or unknown GUID gives -1, a known one its row.
TEST(SetupStore, FindSetupStructure) {
  Store store("");
  auto find = store.boot->image().Symbol<INTN(EFIAPI*)(const EFI_GUID*)>("FindSetupStructure");
  ASSERT_NE(find, nullptr);
  const EFI_GUID unknown = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  INTN empty = 0, other = 0, iio = -1;
  store.boot->OnProcessor([&] {
    empty = find(nullptr);
    other = find(&unknown);
    iio = find(&gEfiSocketIioVariableGuid);
  });
  EXPECT_EQ(empty, -1);
  EXPECT_EQ(other, -1);
  EXPECT_GE(iio, 0);
}

TEST(SetupStore, CacheLayoutAndMissingHob) {
  Store store(
      "[setup.MemBootHealthConfig]\nhob = false\n[setup.SocketMemoryConfig]\nhob = false\n");
  // Every structure sits at its fixed place, HOB or not.
  const UINTN offsets[] = {0, 22247, 22431, 22802, 24210, 24734, 25092, 25316, 27142, 30224, 30244};
  for (size_t row = 0; row < 11; row++) {
    EXPECT_EQ(store.addresses[row] - store.cache, static_cast<ptrdiff_t>(offsets[row])) << row;
  }
  UINT8 bytes[20];
  std::memset(bytes, 0xEE, sizeof(bytes));
  ASSERT_EQ(store.Read(&gMemBootHealthGuid, 0, bytes, sizeof(bytes)), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 20), std::vector<UINT8>(20, 0));
  std::string serial = test::Com1(*store.boot);
  size_t count = 0;
  for (size_t at = serial.find("): HobData != ((void *) 0)\n"); at != std::string::npos;
       at = serial.find("): HobData != ((void *) 0)\n", at + 1)) {
    count++;
  }
  EXPECT_EQ(count, 2u); // one report per missing structure
  EXPECT_NE(serial.find("Library/SetupLib/DxeSetupLib.cpp("), std::string::npos);
}

// A HOB shorter than its structure gives what it holds; the rest reads as zeros.
TEST(SetupStore, ShortHobIsNotReadPastItsEnd) {
  sim::Boot boot(test::Profile("[setup.MemBootHealthConfig]\nhob = false\n"));
  const std::uint8_t shortData[] = {1, 2, 3};
  boot.hobs().AddGuid(gMemBootHealthGuid, shortData);
  // The list was built when the boot was set up; rebuild it with the extra record.
  boot.firmware().SetConfigurationTable(gEfiHobListGuid, boot.hobs().Build());
  boot.Start();
  auto read = boot.image().Symbol<decltype(&GetOptionData)>("GetOptionData");
  UINT8 bytes[20];
  EFI_STATUS status = EFI_NOT_STARTED;
  boot.OnProcessor([&] { status = read(&gMemBootHealthGuid, 0, bytes, sizeof(bytes)); });
  ASSERT_EQ(status, EFI_SUCCESS);
  std::vector<UINT8> expected(20, 0);
  expected[0] = 1, expected[1] = 2, expected[2] = 3;
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 20), expected);
}

} // namespace
