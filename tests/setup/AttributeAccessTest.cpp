// The attribute access operations against the simulated attribute services: buffer
// limits, the double read, the release of every buffer obtained, the cached protocols
// and the platform identifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AttributeFixture.h"

namespace test {
namespace {

constexpr char kOnlyAttributes[] = R"(
[platform_info]
present = false
[namespace_map]
present = false
)";

std::u16string Repeat(char16_t unit, std::size_t count) {
  return std::u16string(count, unit);
}

TEST(IsAttributeValue, MatchesOnlyWhatFitsTheLocalBuffer) {
  struct Case {
    std::size_t stored;   // characters of the stored value
    std::size_t expected; // characters of the expected value
    BOOLEAN match;
  } cases[] = {
      {30, 30, TRUE},  // 62 bytes with the NUL: fills the buffer
      {31, 31, FALSE}, // 64 bytes never fit
      {30, 29, FALSE}, // sizes differ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Driver driver(kOnlyAttributes);
    driver.Set(u"Long", Repeat(u'a', c.stored));
    const std::u16string expected = Repeat(u'a', c.expected);
    EXPECT_EQ(driver.Call<BOOLEAN>("IsAttributeValue", u"Long", expected.c_str()), c.match);
  }
}

// The service is told the local buffer's 62 bytes: a value that fills them is delivered,
// one byte more is refused as too large, before anything is written.
TEST(IsAttributeValue, TellsTheServiceTheSizeOfItsBuffer) {
  const std::pair<std::size_t, EFI_STATUS> cases[] = {{62, EFI_SUCCESS},
                                                      {63, EFI_BUFFER_TOO_SMALL}};
  for (const auto& [bytes, status] : cases) {
    SCOPED_TRACE(bytes);
    Driver driver(kOnlyAttributes);
    driver.services().store().SetBytes(u"Long", std::vector<std::uint8_t>(bytes, 'a'));
    driver.services().ClearLog();
    EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeValue", u"Long", u"a"));
    const auto& log = driver.services().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].service, sim::AttributeService::GetAttribute);
    EXPECT_EQ(log[0].size, 62u);
    EXPECT_EQ(log[0].status, status);
  }
}

TEST(IsAttributeValue, LocatesItsProtocolOnceAndFailsAsFalse) {
  Driver driver(kOnlyAttributes);
  driver.Set(u"BootMode", u"Uefi");
  EXPECT_TRUE(driver.Call<BOOLEAN>("IsAttributeValue", u"BootMode", u"Uefi"));
  const unsigned locates = driver.boot().firmware().Calls("LocateProtocol");
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeValue", u"BootMode", u"Bios"));
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeValue", u"Missing", u"Uefi"));
  EXPECT_FALSE(
      driver.Call<BOOLEAN>("IsAttributeValue", u"BootMode", static_cast<const CHAR16*>(nullptr)));
  EXPECT_EQ(driver.boot().firmware().Calls("LocateProtocol"), locates);

  Driver absent("[attributes]\npresent = false\n");
  EXPECT_FALSE(absent.Call<BOOLEAN>("IsAttributeValue", u"BootMode", u"Uefi"));
}

TEST(GetAttributeString, ReadsTwiceWhenTheValueExceeds32Bytes) {
  Driver driver(kOnlyAttributes);
  const std::u16string value = u"abcdefghijklmnopqrs"; // 19 characters: 40 bytes
  driver.Set(u"Name", value);
  driver.services().ClearLog();
  const auto held = driver.boot().firmware().Outstanding().size();
  CHAR16* copy = nullptr;
  EXPECT_EQ(driver.Call<EFI_STATUS>("GetAttributeString", u"Name", &copy), EFI_SUCCESS);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), value);

  const auto& log = driver.services().Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].size, 32);
  EXPECT_EQ(log[0].status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(log[1].size, 40);
  EXPECT_EQ(log[1].status, EFI_SUCCESS);
  // Only the copy handed out is still held; the caller frees it.
  EXPECT_EQ(driver.boot().firmware().Outstanding().size(), held + 1);
}

TEST(GetAttributeString, ErrorsReleaseTheReadBufferAndLeaveValueEmpty) {
  Driver driver(R"(
[attributes.values]
Name = "abcdefghijklmnopqrs"
[attributes.errors]
Broken = "Device Error"
)");
  const auto held = driver.boot().firmware().Outstanding().size();
  struct Case {
    const char16_t* name;
    EFI_STATUS status;
  } cases[] = {{u"Missing", EFI_NOT_FOUND}, {u"Broken", EFI_DEVICE_ERROR}};
  for (const Case& c : cases) {
    CHAR16* copy = reinterpret_cast<CHAR16*>(1);
    EXPECT_EQ(driver.Call<EFI_STATUS>("GetAttributeString", c.name, &copy), c.status);
    EXPECT_EQ(copy, nullptr);
  }
  EXPECT_EQ(driver.Call<EFI_STATUS>("GetAttributeString", u"Name", static_cast<CHAR16**>(nullptr)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(driver.boot().firmware().Outstanding().size(), held);
}

// The pool calls made while a test watches: "A<size>" for an allocation, "F" for a release.
std::vector<std::string> gPoolCalls;
EFI_ALLOCATE_POOL gAllocatePool = nullptr;
EFI_FREE_POOL gFreePool = nullptr;
EFI_STATUS EFIAPI WatchedAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  gPoolCalls.push_back("A" + std::to_string(size));
  return gAllocatePool(type, size, buffer);
}
EFI_STATUS EFIAPI WatchedFreePool(VOID* buffer) {
  gPoolCalls.push_back("F");
  return gFreePool(buffer);
}

// The first read buffer goes back before the second is taken; the copy is taken last.
TEST(GetAttributeString, ReleasesTheFirstBufferBeforeTakingTheSecond) {
  Driver driver(kOnlyAttributes);
  driver.Set(u"Name", u"abcdefghijklmnopqrs"); // 40 bytes
  EFI_BOOT_SERVICES* bs = driver.boot().firmware().BootServices();
  gAllocatePool = bs->AllocatePool;
  gFreePool = bs->FreePool;
  bs->AllocatePool = WatchedAllocatePool;
  bs->FreePool = WatchedFreePool;
  gPoolCalls.clear();
  CHAR16* copy = nullptr;
  const EFI_STATUS status = driver.Call<EFI_STATUS>("GetAttributeString", u"Name", &copy);
  bs->AllocatePool = gAllocatePool;
  bs->FreePool = gFreePool;
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(gPoolCalls, (std::vector<std::string>{"A32", "F", "A40", "A42", "F"}));
}

PLATFORM_ATTRIBUTE_GET gGetAttribute = nullptr;
// A service that first asks for a buffer of 0 bytes, then delivers 0 bytes.
EFI_STATUS EFIAPI NeedsZeroBytes(PLATFORM_ATTRIBUTE_PROTOCOL* This, const EFI_GUID* space,
                                 const CHAR16* name, UINT32* attributes, UINT16* size,
                                 VOID* buffer) {
  const bool first = *size == 32;
  *size = 0;
  return first ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// A service that reports a needed size of 0 still gets a second read, into a buffer of one
// byte, and the value is the empty string.
TEST(GetAttributeString, ZeroSizeNeededIsReadIntoOneByte) {
  Driver driver(kOnlyAttributes);
  auto* protocol = static_cast<PLATFORM_ATTRIBUTE_PROTOCOL*>(
      driver.boot().firmware().Locate(gPlatformAttributeProtocolGuid));
  ASSERT_NE(protocol, nullptr);
  gGetAttribute = protocol->GetAttribute;
  protocol->GetAttribute = NeedsZeroBytes;
  const std::uint64_t before = driver.boot().firmware().Allocations();
  CHAR16* copy = nullptr;
  const EFI_STATUS status = driver.Call<EFI_STATUS>("GetAttributeString", u"Name", &copy);
  protocol->GetAttribute = gGetAttribute;
  ASSERT_EQ(status, EFI_SUCCESS);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"");
  std::vector<std::size_t> sizes;
  for (const auto& allocation : driver.boot().firmware().History()) {
    if (allocation.serial > before) {
      sizes.push_back(allocation.size);
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32, 1, 2}));
}

// A 40-byte value takes three allocations: the first read buffer, the second, the copy.
TEST(GetAttributeString, AnyAllocationFailureIsOutOfResourcesAndHoldsNothing) {
  for (std::uint64_t failing = 1; failing <= 3; failing++) {
    SCOPED_TRACE(failing);
    Driver driver(kOnlyAttributes);
    driver.Set(u"Name", u"abcdefghijklmnopqrs");
    sim::Firmware& firmware = driver.boot().firmware();
    const auto held = firmware.Outstanding().size();
    firmware.FailAllocation(firmware.Allocations() + failing);
    CHAR16* copy = reinterpret_cast<CHAR16*>(1);
    EXPECT_EQ(driver.Call<EFI_STATUS>("GetAttributeString", u"Name", &copy), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(firmware.Outstanding().size(), held);
  }
}

// The service may report any size: the copy never takes more than the read buffer held.
TEST(GetAttributeString, StaysInsideItsBuffersWhateverSizeIsReported) {
  struct Case {
    const char* label;
    std::u16string stored;
    int reported;
    std::u16string expected;
  } cases[] = {
      {"odd size", u"Enabled", 5, u"En"},
      {"size 0", u"Enabled", 0, u""},
      {"beyond the first buffer", u"abcd", 200, u"abcd"},
      {"beyond the second buffer", u"abcdefghijklmnopqrs", 200, u"abcdefghijklmnopqrs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string toml = std::string(kOnlyAttributes) +
                             "[attributes.reported_size]\nName = " + std::to_string(c.reported);
    Driver driver(toml);
    driver.Set(u"Name", c.stored);
    CHAR16* copy = nullptr;
    ASSERT_EQ(driver.Call<EFI_STATUS>("GetAttributeString", u"Name", &copy), EFI_SUCCESS);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), c.expected);
    const std::size_t capacity = c.stored.size() * 2 + 2 > 32 ? c.stored.size() * 2 + 2 : 32;
    const std::size_t length =
        static_cast<std::size_t>(c.reported) < capacity ? c.reported : capacity;
    bool found = false;
    for (const auto& allocation : driver.boot().firmware().Outstanding()) {
      if (allocation.address == copy) {
        found = true;
        EXPECT_EQ(allocation.size, length + 2);
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST(SetAttributeString, RefusesValuesOver1024Bytes) {
  Driver driver(kOnlyAttributes);
  const std::u16string fits = Repeat(u'x', 511); // 1024 bytes with the NUL
  const std::u16string over = Repeat(u'x', 512); // 1026 bytes
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeString", u"Big", over.c_str()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(driver.boot().firmware().Calls("SetAttribute"), 0u);
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeString", u"Big", fits.c_str()), EFI_SUCCESS);
  EXPECT_EQ(driver.boot().firmware().Calls("SetAttribute"), 1u);
  ASSERT_NE(driver.services().store().Find(u"Big"), nullptr);
  EXPECT_EQ(*driver.services().store().Find(u"Big"), Utf16Bytes(fits));
}

TEST(SetAttributeRaw, PassesServiceErrorsThrough) {
  Driver driver("[attributes]\nfail_set = \"Write Protected\"\n");
  const UINT8 data[2] = {1, 2};
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeRaw", u"X", static_cast<const VOID*>(data),
                                    static_cast<UINT16>(2)),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeRaw", u"X", static_cast<const VOID*>(nullptr),
                                    static_cast<UINT16>(2)),
            EFI_INVALID_PARAMETER);
  Driver absent("[attributes]\npresent = false\n");
  EXPECT_EQ(absent.Call<EFI_STATUS>("SetAttributeRaw", u"X", static_cast<const VOID*>(data),
                                    static_cast<UINT16>(2)),
            EFI_NOT_FOUND);
}

TEST(GetAttributeRaw, DeliversNumericBytes) {
  Driver driver("[attributes.values]\nPowerLimit = [0x2C, 0x01]\n");
  UINT8 buffer[8] = {};
  UINT16 size = sizeof(buffer);
  EXPECT_EQ(
      driver.Call<EFI_STATUS>("GetAttributeRaw", u"PowerLimit", static_cast<VOID*>(buffer), &size),
      EFI_SUCCESS);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(buffer[0], 0x2C);
  EXPECT_EQ(buffer[1], 0x01);
  size = 1;
  EXPECT_EQ(
      driver.Call<EFI_STATUS>("GetAttributeRaw", u"PowerLimit", static_cast<VOID*>(buffer), &size),
      EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2);
}

// The default and PM values come as pool buffers: released whether they match or not.
// An empty argument is refused before any service is asked: EFI_INVALID_PARAMETER from
// the operations with a status, false from the three true/false ones.
TEST(AttributeAccess, EmptyArgumentsAskNoService) {
  Driver driver(R"(
[attributes.values]
BootMode = "Uefi"
[attribute_defaults.values]
ProcTurboMode = "Enabled"
[pm.wyl]
ProcessorEist = "Disabled"
)");
  const CHAR16* const none = nullptr;
  UINT8 buffer[8] = {};
  UINT16 size = sizeof(buffer);
  CHAR16* value = nullptr;
  PLATFORM_MAP_ENTRY* map = nullptr;
  UINT32 count = 0;
  const unsigned calls = driver.boot().firmware().Calls("GetAttribute") +
                         driver.boot().firmware().Calls("SetAttribute") +
                         driver.boot().firmware().Calls("GetDefault") +
                         driver.boot().firmware().Calls("GetWylValue") +
                         driver.boot().firmware().Calls("GetStaticOverrides") +
                         driver.boot().firmware().Calls("GetPlatformInfo");
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeValue", none, u"Uefi"));
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeDefaultValue", none, u"Enabled"));
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeDefaultValue", u"ProcTurboMode", none));
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsPmDefaultAttributeValueActive", none, u"Disabled"));
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsPmDefaultAttributeValueActive", u"ProcessorEist", none));
  const EFI_STATUS refused = EFI_INVALID_PARAMETER;
  EXPECT_EQ(driver.Call<EFI_STATUS>("GetAttributeRaw", none, static_cast<VOID*>(buffer), &size),
            refused);
  EXPECT_EQ(
      driver.Call<EFI_STATUS>("GetAttributeRaw", u"BootMode", static_cast<VOID*>(nullptr), &size),
      refused);
  EXPECT_EQ(driver.Call<EFI_STATUS>("GetAttributeRaw", u"BootMode", static_cast<VOID*>(buffer),
                                    static_cast<UINT16*>(nullptr)),
            refused);
  EXPECT_EQ(driver.Call<EFI_STATUS>("GetAttributeString", none, &value), refused);
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeString", none, u"Bios"), refused);
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeString", u"BootMode", none), refused);
  EXPECT_EQ(
      driver.Call<EFI_STATUS>("GetPlatformMap", static_cast<PLATFORM_MAP_ENTRY**>(nullptr), &count),
      refused);
  EXPECT_EQ(driver.Call<EFI_STATUS>("GetPlatformMap", &map, static_cast<UINT32*>(nullptr)),
            refused);
  EXPECT_EQ(driver.boot().firmware().Calls("GetAttribute") +
                driver.boot().firmware().Calls("SetAttribute") +
                driver.boot().firmware().Calls("GetDefault") +
                driver.boot().firmware().Calls("GetWylValue") +
                driver.boot().firmware().Calls("GetStaticOverrides") +
                driver.boot().firmware().Calls("GetPlatformInfo"),
            calls);
  EXPECT_EQ(driver.Stored(u"BootMode"), "\"Uefi\"");
}

TEST(DefaultAndPmValues, MatchAndReleaseEveryBuffer) {
  Driver driver(R"(
[attribute_defaults.values]
ProcTurboMode = "Enabled"
[pm.wyl]
ProcessorEist = "Disabled"
)");
  const auto held = driver.boot().firmware().Outstanding().size();
  // The entry's overlay passes ask for defaults and PM values too: count only the calls here.
  const unsigned defaults = driver.boot().firmware().Calls("GetDefault");
  const unsigned wyl = driver.boot().firmware().Calls("GetWylValue");
  EXPECT_TRUE(driver.Call<BOOLEAN>("IsAttributeDefaultValue", u"ProcTurboMode", u"Enabled"));
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeDefaultValue", u"ProcTurboMode", u"Disabled"));
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeDefaultValue", u"ProcTurboMode", u"On"));
  // The same size is not enough: the bytes must match too.
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeDefaultValue", u"ProcTurboMode", u"Enablex"));
  EXPECT_FALSE(driver.Call<BOOLEAN>("IsAttributeDefaultValue", u"Missing", u"On"));
  EXPECT_FALSE(
      driver.Call<BOOLEAN>("IsPmDefaultAttributeValueActive", u"ProcessorEist", u"Enabled"));
  EXPECT_EQ(Com1(driver.boot()).find("PM Protocol"), std::string::npos);
  EXPECT_TRUE(
      driver.Call<BOOLEAN>("IsPmDefaultAttributeValueActive", u"ProcessorEist", u"Disabled"));
  EXPECT_NE(Com1(driver.boot())
                .find("IsPmDefaultAttributeValueActive(): PM Protocol found "
                      "expected value in WYL data for ProcessorEist.\n"),
            std::string::npos);
  EXPECT_EQ(driver.boot().firmware().Calls("GetDefault") - defaults, 5u);
  EXPECT_EQ(driver.boot().firmware().Calls("GetWylValue") - wyl, 2u);
  EXPECT_EQ(driver.boot().firmware().Outstanding().size(), held);
}

// The entry's reads already ran the pass (and so GetPlatformMap) before the two calls here.
TEST(GetPlatformMap, PlatformIdentifierRule) {
  enum Asked { Never, Once, EveryCall };
  struct Case {
    const char* label;
    const char* toml;
    std::uint16_t identifier; // what the map provider is given at every call
    Asked asked;              // how often the platform information is asked for
  } cases[] = {
      {"protocol missing", "[platform_info]\npresent = false\n", 0xFFFF, Never},
      {"no record", "[platform_info]\nrecord = false\n", 0xFFFF, Once},
      {"identifier 0 is asked again", "[platform_info]\nid = 0\n", 0, EveryCall},
      {"identifier kept", "[platform_info]\nid = 0x1234\n", 0x1234, Once},
      {"status not looked at", "[platform_info]\nid = 7\nfail = \"Device Error\"\n", 7, Once},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(c.toml);
    PLATFORM_MAP_ENTRY* map = nullptr;
    UINT32 count = 0;
    for (int call = 0; call < 2; call++) {
      EXPECT_EQ(driver.Call<EFI_STATUS>("GetPlatformMap", &map, &count), EFI_SUCCESS);
    }
    const auto& requests = driver.services().MapRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests, std::vector<std::uint16_t>(requests.size(), c.identifier));
    const unsigned expected = c.asked == Never  ? 0u
                              : c.asked == Once ? 1u
                                                : static_cast<unsigned>(requests.size());
    EXPECT_EQ(driver.boot().firmware().Calls("GetPlatformInfo"), expected);
  }
}

// The status is returned and, at the verbose level, shown with the identifier.
TEST(GetPlatformMap, MapProviderStatusIsPassedThrough) {
  struct Case {
    const char* toml;
    EFI_STATUS status;
    const char* shown;
  } cases[] = {
      {"[namespace_map]\npresent = false\n", EFI_NOT_FOUND, "Not Found"},
      {"[namespace_map]\nfail = \"Not Found\"\n", EFI_NOT_FOUND, "Not Found"},
      {"[namespace_map]\nfail = \"Device Error\"\n", EFI_DEVICE_ERROR, "Device Error"},
      {"", EFI_SUCCESS, "Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    Driver driver(std::string(c.toml) + "[platform_info]\nid = 0x2A5\n"
                                        "[debug]\nmask_hob = 0x80400040\n");
    PLATFORM_MAP_ENTRY* map = nullptr;
    UINT32 count = 0;
    const std::size_t mark = Com1(driver.boot()).size();
    EXPECT_EQ(driver.Call<EFI_STATUS>("GetPlatformMap", &map, &count), c.status);
    EXPECT_EQ(Com1(driver.boot()).substr(mark),
              std::string("Get Platform Namespace Map static overrides for 0x2A5, ") + c.shown +
                  ".\n");
  }
}

// A platform information protocol installed without an interface is no protocol: the
// identifier is the unknown one, and nothing is called through it.
TEST(GetPlatformMap, ProtocolWithoutInterfaceCountsAsMissing) {
  sim::Boot boot(Profile("[platform_info]\npresent = false\n"));
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(boot.firmware().Install(&handle, gPlatformInfoProtocolGuid, nullptr), EFI_SUCCESS);
  boot.Start();
  ASSERT_FALSE(boot.halted()) << boot.machine().HaltReason();
  const auto& requests = boot.attributes().MapRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests, std::vector<std::uint16_t>(requests.size(), 0xFFFF));
}

// A boot that ends hands the attribute services back to the one still running, as the
// firmware does.
TEST(AttributeServices, OuterBootAnswersAfterAnInnerBootEnds) {
  Driver outer(kOnlyAttributes);
  outer.Set(u"BootMode", u"Uefi");
  { Driver inner(kOnlyAttributes); }
  EXPECT_TRUE(outer.Call<BOOLEAN>("IsAttributeValue", u"BootMode", u"Uefi"));
}

// The traced pass runs each step a second time and then puts the store back from a copy
// made before: an overwritten value comes back, one set for the first time goes again, an
// erased one returns, and a name changed twice gets its first value; the copy does not
// follow later changes.
TEST(AttributeServices, StoreAssignedFromACopyStandsAsTheCopyDid) {
  Driver driver(kOnlyAttributes);
  driver.Set(u"BootMode", u"Uefi");
  driver.Set(u"Gone", u"Here");
  const sim::AttributeStore saved = driver.services().store();
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeString", u"BootMode", u"Legacy"), EFI_SUCCESS);
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeString", u"BootMode", u"Other"), EFI_SUCCESS);
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeString", u"New", u"Value"), EFI_SUCCESS);
  driver.services().store().Erase(u"Gone");
  driver.services().store() = saved;
  EXPECT_EQ(driver.Stored(u"BootMode"), "\"Uefi\"");
  EXPECT_EQ(driver.Stored(u"New"), "(absent)");
  EXPECT_EQ(driver.Stored(u"Gone"), "\"Here\"");
  EXPECT_EQ(driver.services().store().StoreSize(), 2u);
  EXPECT_EQ(driver.Call<BOOLEAN>("IsAttributeValue", u"BootMode", u"Uefi"), TRUE);
  driver.Set(u"BootMode", u"Later");
  EXPECT_EQ(saved.Find(u"BootMode")->size(), 10u); // "Uefi" and its terminator
}

// The store is the profile's values under the boot's changes: listed in name order, each
// once, with what was erased gone and what was added counted.
TEST(AttributeServices, StoreListsTheProfileValuesUnderTheChanges) {
  Driver driver(std::string(kOnlyAttributes) +
                "[attributes.values]\nA = \"1\"\nC = \"3\"\nE = \"5\"\n");
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeString", u"C", u"30"), EFI_SUCCESS);
  EXPECT_EQ(driver.Call<EFI_STATUS>("SetAttributeString", u"B", u"2"), EFI_SUCCESS);
  driver.services().store().SetValue(u"F", u"6");
  driver.services().store().Erase(u"A");
  driver.services().store().Erase(u"Z"); // never stored
  std::string listed;
  driver.services().store().ForEachStored([&](const std::u16string& name, const auto& value) {
    listed += sim::FromUtf16(name.c_str()) + "=" + sim::AttributeValueText(value) + " ";
  });
  EXPECT_EQ(listed, "B=\"2\" C=\"30\" E=\"5\" F=\"6\" ");
  EXPECT_EQ(driver.services().store().StoreSize(), 4u);
}

} // namespace
} // namespace test
