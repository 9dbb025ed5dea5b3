// The overlay engine's first four steps, seen through GetOptionData on the two-socket
// server profile: attribute-map groups, the abort on a missing attribute, the DMA
// follow-up and PCDs, the platform map, "CorrEccSmi" and the structure defaults.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AttributeFixture.h"
#include "tools/dmarsim/PassTrace.h"
#include "Guid/OverlayPcds.h"

namespace test {
namespace {

using Attributes = std::map<std::u16string, std::u16string>;

// The server profile with some attributes changed (an empty value removes one) and some
// setup HOB bytes of one structure preset.
sim::Profile Server(const Attributes& changes,
                    const std::map<std::string, std::map<std::uint64_t, std::uint8_t>>& hob = {}) {
  sim::Profile profile = ServerProfile();
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      profile.attributes.values.erase(name);
    } else {
      profile.attributes.values[name] = Utf16Bytes(value);
    }
  }
  for (const auto& [structure, bytes] : hob) {
    for (auto& setup : profile.setup) {
      if (setup.name == structure) {
        for (const auto& [offset, value] : bytes) {
          setup.bytes[offset] = value;
        }
      }
    }
  }
  return profile;
}

TEST(AttributeMapTables, LaterRowsOverrideEarlierOnes) {
  struct Case {
    const char16_t* c1e;
    const char16_t* cStates;
    std::uint8_t byte59;
  } cases[] = {
      {u"Disabled", u"Autonomous", 1}, // "ProcCStates" writes 59 after "ProcC1E"
      {u"Disabled", u"Enabled", 0},
      {u"Enabled", u"Disabled", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::FromUtf16(c.cStates));
    Driver driver(Server({{u"ProcC1E", c.c1e}, {u"ProcCStates", c.cStates}}));
    EXPECT_EQ(driver.Byte("SocketPowerManagementConfig", 59), c.byte59);
  }
}

// Only rows whose MatchValue equals the value write; untouched bytes keep the HOB's 0x55.
TEST(AttributeMapTables, OnlyTheMatchingGroupWrites) {
  struct Case {
    const char* label;
    Attributes attributes;
    const char* structure;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {"MemRefreshRate 2x", {{u"MemRefreshRate", u"2x"}}, "SocketMemoryConfig", {13, 11}, {0, 1}},
      {"MemRefreshRate 1x",
       {{u"MemRefreshRate", u"1x"}},
       "SocketMemoryConfig",
       {13, 11},
       {0x55, 0x55}},
      {"EmbSata Off",
       {{u"EmbSata", u"Off"}},
       "PchSetup",
       {82, 83, 84, 273, 280, 97, 104, 185, 192, 85, 86, 87, 400, 401, 402},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
      {"EmbSata RaidMode",
       {{u"EmbSata", u"RaidMode"}},
       "PchSetup",
       {82, 83, 85, 400, 402},
       {0, 0x55, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::map<std::uint64_t, std::uint8_t> preset;
    for (std::uint64_t offset : c.offsets) {
      preset[offset] = 0x55;
    }
    Driver driver(Server(c.attributes, {{c.structure, preset}}));
    auto bytes = driver.Read(c.structure, 0, sim::FindSetupStructureInfo(c.structure)->size);
    ASSERT_FALSE(bytes.empty());
    for (std::size_t i = 0; i < c.offsets.size(); i++) {
      EXPECT_EQ(bytes[c.offsets[i]], c.expected[i]) << "offset " << c.offsets[i];
    }
    if (std::string(c.label) == "EmbSata Off") {
      for (std::uint64_t offset = 273; offset <= 280; offset++) {
        EXPECT_EQ(bytes[offset], 0) << offset;
      }
    }
  }
}

TEST(AttributeMapTables, DmaProtectionFollowUp) {
  struct Case {
    const char* label;
    Attributes attributes;
    std::uint8_t byte2, byte8;
    std::uint64_t policy; // the policy PCD after the boot
    std::uint64_t legacy; // the Boolean PCD token 0x44
    std::uint8_t policyBefore = 1;
  } cases[] = {
      {"UEFI", {{u"BootMode", u"Uefi"}, {u"HalvoTxt", u"Off"}}, 1, 1, 3, 0},
      // Without the option bit the policy byte stays 0 and only the armed bit is added.
      {"UEFI, policy 0", {{u"BootMode", u"Uefi"}, {u"HalvoTxt", u"Off"}}, 1, 0, 2, 0, 0},
      {"BIOS", {{u"BootMode", u"Bios"}}, 0, 0, 0, 1},
      {"TXT on keeps the PCD", {{u"HalvoTxt", u"On"}}, 1, 1, 1, 0},
      {"no kernel DMA protection", {{u"KernelDmaProtection", u"Disabled"}}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::Profile profile = Server(c.attributes, {{"SocketIioConfig", {{2, 0x55}, {8, 0x55}}}});
    profile.attributes.pcds.push_back({gDmaProtectionPolicyTokenSpaceGuid,
                                       PCD_DMA_PROTECTION_POLICY_TOKEN,
                                       "u8",
                                       c.policyBefore,
                                       {}});
    Driver driver(profile);
    auto bytes = driver.Read("SocketIioConfig", 0, 9);
    ASSERT_EQ(bytes.size(), 9u);
    EXPECT_EQ(bytes[2], c.byte2);
    EXPECT_EQ(bytes[8], c.byte8);
    EXPECT_EQ(driver.Pcd(gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN),
              c.policy);
    EXPECT_EQ(driver.Pcd(gLegacyBootTokenSpaceGuid, PCD_LEGACY_BOOT_TOKEN), c.legacy);
    EXPECT_EQ(driver.Pcd(gAcpiFeatureTokenSpaceGuid, PCD_NIC_ACPI_TOKEN), 1u);
    EXPECT_EQ(driver.Pcd(gAcpiFeatureTokenSpaceGuid, PCD_ACPI_FPDT_TOKEN), 1u);
  }
}

// A read error stops the table: no table byte, no follow-up, no PCD; step 4 still runs.
TEST(AttributeMapTables, ReadErrorAbortsTheRestOfTheStep) {
  struct Case {
    const char* label;
    bool missing; // else a device error, which is also reported as an assertion
  } cases[] = {{"LogicalProc missing", true}, {"LogicalProc device error", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::Profile profile = Server({}, {{"SocketProcessorCoreConfig", {{1, 0x55}, {2, 0x55}}}});
    if (c.missing) {
      profile.attributes.values.erase(u"LogicalProc");
    } else {
      profile.attributes.errors[u"LogicalProc"] = EFI_DEVICE_ERROR;
    }
    Driver driver(profile);
    const auto pcdWrites = driver.boot().pcds().Writes().size();
    for (int pass = 0; pass < 2; pass++) {
      driver.services().ClearLog();
      auto bytes = driver.Read("SocketProcessorCoreConfig", 0, 40);
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes[1], 0x55);
      EXPECT_EQ(bytes[2], 0x55);
      EXPECT_EQ(bytes[33], 1); // the fixed-value table still applies
      // Then only the FERV rule's check, which comes at every pass.
      EXPECT_EQ(driver.AttributeReads(),
                (std::vector<std::u16string>{u"LogicalProc", u"FervCurrentSize"}));
    }
    EXPECT_EQ(driver.boot().pcds().Writes().size(), pcdWrites);
    const bool reported =
        Com1(driver.boot()).find("ASSERT_EFI_ERROR (Status = Device Error)") != std::string::npos;
    EXPECT_EQ(reported, !c.missing);
    // The step returns the read's error, and so does the pass.
    const auto trace = dmarsim::TracePass(
        driver.boot(), *sim::FindSetupStructureInfo("SocketProcessorCoreConfig"));
    const dmarsim::StepTrace* step = trace.StepNamed("ApplyAttributeMapTables");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->status, c.missing ? EFI_NOT_FOUND : EFI_DEVICE_ERROR);
  }
}

TEST(PlatformMap, ProviderFailures) {
  const std::string message = "GetPlatformMap() Call Back returned Device Error, instead of "
                              "Success or Not Found.\n";
  struct Case {
    const char* fail;
    bool printed;
    EFI_STATUS status; // step 2's, as the traced pass names and shows it
  } cases[] = {{"Not Found", false, EFI_SUCCESS}, {"Device Error", true, EFI_DEVICE_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    sim::Profile profile = ServerProfile();
    profile.attributes.namespaceMap.fail =
        c.fail == std::string("Not Found") ? EFI_NOT_FOUND : EFI_DEVICE_ERROR;
    Driver driver(profile);
    EXPECT_EQ(Com1(driver.boot()).find(message) != std::string::npos, c.printed);
    // The pass goes on: step 3 still decides x2APIC and DMA protection.
    EXPECT_EQ(driver.Byte("SocketIioConfig", 0x474A), 1);
    EXPECT_EQ(driver.Byte("SocketIioConfig", 2), 1);
    const auto trace =
        dmarsim::TracePass(driver.boot(), *sim::FindSetupStructureInfo("SocketIioConfig"));
    const dmarsim::StepTrace* step = trace.StepNamed("ApplyPlatformMap");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->status, c.status);
  }
}

// Only the platform map writes into MemBootHealthConfig; rows that do not fit are skipped.
TEST(PlatformMap, WritesFittingRowsOnlyAndMemBootHealthConfigHasNoTables) {
  sim::Profile profile = ServerProfile();
  profile.attributes.mapEntries = {
      {"MemBootHealthConfig",
       {{0, 2, 0x1234},      // written
        {4, 0, 0xFF},        // size 0: skipped
        {5, 9, 0xFF},        // size 9: skipped
        {18, 4, 0xFFFFFFFF}, // passes the end: skipped
        {19, 1, 0xAB},       // ends at the end: written
        {1, 1, 0x99}}},      // later rows override earlier ones
  };
  Driver driver(profile);
  driver.services().ClearLog();
  const auto pcdWrites = driver.boot().pcds().Writes().size();
  auto bytes = driver.Read("MemBootHealthConfig", 0, 20);
  std::vector<std::uint8_t> expected(20, 0);
  expected[0] = 0x34;
  expected[1] = 0x99;
  expected[19] = 0xAB;
  EXPECT_EQ(bytes, expected);
  // No table reads; only the FERV rule's check, which comes at every pass.
  EXPECT_EQ(driver.AttributeReads(), std::vector<std::u16string>{u"FervCurrentSize"});
  EXPECT_EQ(driver.boot().pcds().Writes().size(), pcdWrites);
}

// What the test's own map provider hands back to step 2 when it is called directly.
struct MapAnswer {
  EFI_STATUS status = EFI_SUCCESS;
  PLATFORM_MAP_ENTRY* map = nullptr;
  std::optional<UINT32> count; // none: the count is left as the caller set it
};
MapAnswer gMapAnswer;
EFI_STATUS EFIAPI AnswerMap(PLATFORM_MAP_ENTRY** map, UINT32* count) {
  *map = gMapAnswer.map;
  if (gMapAnswer.count) {
    *count = *gMapAnswer.count;
  }
  return gMapAnswer.status;
}

// Step 2 over SocketIioConfig (the first structure of the setup table, 22247 bytes) with
// maps a provider may hand back: its status and the bytes it writes.
TEST(PlatformMap, StepOverTheMapsAProviderHandsBack) {
  const PLATFORM_MAP_ROW iioRows[] = {
      {0, 1, 0xAB},
      {22239, 8, 0x0807060504030201}, // 8 bytes ending at the structure's end
      {3, 1, 0xEE},                   // past the entry's row count
  };
  const PLATFORM_MAP_ROW setupRows[] = {{5, 1, 0xCD}};
  PLATFORM_MAP_ENTRY iioOnly[] = {{&gEfiSocketIioVariableGuid, iioRows, 2}};
  PLATFORM_MAP_ENTRY othersFirst[] = {{nullptr, setupRows, 1},
                                      {&gEfiSetupVariableGuid, setupRows, 1},
                                      {&gEfiSocketIioVariableGuid, iioRows, 1}};
  using Written = std::map<std::size_t, std::uint8_t>;
  const Written iioWritten = {{0, 0xAB},  {22239, 1}, {22240, 2}, {22241, 3}, {22242, 4},
                              {22243, 5}, {22244, 6}, {22245, 7}, {22246, 8}};
  struct Case {
    const char* label;
    bool provider;
    MapAnswer answer;
    EFI_STATUS status;
    Written written;
  } cases[] = {
      {"no provider", false, {}, EFI_INVALID_PARAMETER, {}},
      {"no overrides", true, {EFI_NOT_FOUND, iioOnly, 1}, EFI_SUCCESS, {}},
      {"provider failed", true, {EFI_DEVICE_ERROR, iioOnly, 1}, EFI_DEVICE_ERROR, {}},
      {"a count without a map", true, {EFI_SUCCESS, nullptr, 1}, EFI_SUCCESS, {}},
      {"a map without a count", true, {EFI_SUCCESS, iioOnly, std::nullopt}, EFI_SUCCESS, {}},
      {"rows of the first structure", true, {EFI_SUCCESS, iioOnly, 1}, EFI_SUCCESS, iioWritten},
      {"other entries first", true, {EFI_SUCCESS, othersFirst, 3}, EFI_SUCCESS, {{0, 0xAB}}},
  };
  Driver driver(ServerProfile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gMapAnswer = c.answer;
    std::vector<std::uint8_t> data(22247, 0x55);
    const EFI_STATUS status =
        driver.Call<EFI_STATUS>("ApplyPlatformMap", &gEfiSocketIioVariableGuid, data.data(),
                                c.provider ? static_cast<GET_PLATFORM_MAP>(AnswerMap) : nullptr);
    EXPECT_EQ(status, c.status);
    for (std::size_t offset = 0; offset < data.size(); offset++) {
      const auto written = c.written.find(offset);
      ASSERT_EQ(data[offset], written != c.written.end() ? written->second : 0x55) << offset;
    }
  }
}

// The pass returns the OR of the statuses of steps 1 to 3: here the provider's failure of
// step 2 and the missing first attribute of step 3.
TEST(OverlayPass, ReturnsTheOrOfTheEnginesSteps) {
  struct Case {
    EFI_STATUS provider;
    bool logicalProcMissing;
    EFI_STATUS status;
  } cases[] = {
      {EFI_NOT_FOUND, false, EFI_SUCCESS},
      {EFI_DEVICE_ERROR, false, 0x8000000000000007},
      {EFI_NOT_FOUND, true, 0x800000000000000E},
      {EFI_DEVICE_ERROR, true, 0x800000000000000F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Driver driver(Server({{u"LogicalProc", c.logicalProcMissing ? u"" : u"Enabled"}}));
    gMapAnswer = {c.provider, nullptr, 0};
    std::vector<std::uint8_t> data(358, 0);
    EXPECT_EQ(driver.Call<EFI_STATUS>("ApplyAttributeOverlay", &gEfiSocketProcessorCoreVarGuid,
                                      data.data(), static_cast<GET_PLATFORM_MAP>(AnswerMap)),
              c.status);
  }
}

TEST(FixedValueTables, CorrEccSmiDisabledSticks) {
  Driver driver(Server({{u"CorrEccSmi", u"Enabled"}}));
  EXPECT_EQ(driver.Byte("Setup", 175), 1);
  EXPECT_EQ(driver.Stored(u"CorErrLogging"), "\"Enabled\"");

  driver.Set(u"CorrEccSmi", u"Disabled");
  EXPECT_EQ(driver.Byte("Setup", 175), 0);
  EXPECT_EQ(driver.Stored(u"CorErrLogging"), "\"Disabled\"");

  driver.Set(u"CorrEccSmi", u"Enabled");
  EXPECT_EQ(driver.Byte("Setup", 175), 0);
  EXPECT_EQ(driver.Stored(u"CorErrLogging"), "\"Enabled\"");
}

TEST(StructureDefaults, WrittenLastForMemoryAndPchSetup) {
  // Every default byte starts as 0x55 in the HOB, so a default of 0 shows too; byte 1,
  // which no step writes, shows that the defaults stop at their last row.
  Driver driver(Server(
      {},
      {{"SocketMemoryConfig",
        {{1, 0x55}, {380, 0x55}, {662, 0x55}, {617, 0x55}, {619, 0x55}, {272, 0x55}, {273, 0x55}}},
       {"PchSetup",
        {{2634, 0x55},
         {2669, 0x55},
         {2636, 0x55},
         {2665, 0x55},
         {2666, 0x55},
         {2667, 0x55},
         {2668, 0x55}}}}));
  auto memory = driver.Read("SocketMemoryConfig", 0, 1408);
  ASSERT_FALSE(memory.empty());
  for (auto [offset, value] : std::vector<std::pair<int, int>>{
           {1, 0x55}, {380, 1}, {662, 0}, {617, 1}, {619, 2}, {272, 0}, {273, 0}}) {
    EXPECT_EQ(memory[offset], value) << offset;
  }
  auto pch = driver.Read("PchSetup", 0, 3082);
  ASSERT_FALSE(pch.empty());
  for (auto [offset, value] : std::vector<std::pair<int, int>>{
           {2634, 0}, {2669, 0}, {2636, 1}, {2665, 1}, {2666, 6}, {2667, 1}, {2668, 6}}) {
    EXPECT_EQ(pch[offset], value) << offset;
  }
}

// The server profile names every attribute the tables read: no pass stops early.
TEST(OverlayPass, ServerProfileDefinesEveryTableAttribute) {
  Driver driver(ServerProfile());
  for (const auto& structure : sim::kSetupStructures) {
    driver.Read(structure.name, 0, 1);
  }
  for (const auto& call : driver.services().Log()) {
    EXPECT_NE(call.status, EFI_NOT_FOUND) << sim::FromUtf16(call.name.c_str());
  }
  EXPECT_EQ(driver.Stored(u"CorErrLogging"), "\"Enabled\"");
}

// One read of SocketIioConfig: three table reads, seven attribute tests, one map request,
// one PCD read and three writes, the x2APIC rule's read of "ProcX2Apic", the FERV check
// and the CXL default, and every buffer
// obtained is released.
TEST(OverlayPass, SocketIioConfigReadMakesExactlyTheRequiredCalls) {
  Driver driver(ServerProfile());
  sim::Firmware& firmware = driver.boot().firmware();
  driver.services().ClearLog();
  const auto held = firmware.Outstanding().size();
  const unsigned allocations = firmware.Calls("AllocatePool");
  const unsigned frees = firmware.Calls("FreePool");
  const unsigned maps = firmware.Calls("GetStaticOverrides");
  const unsigned info = firmware.Calls("GetPlatformInfo");
  const unsigned defaults = firmware.Calls("GetDefault");
  const auto pcdWrites = driver.boot().pcds().Writes().size();

  EXPECT_EQ(driver.Byte("SocketIioConfig", 0), 1);

  const std::vector<std::u16string> expected = {
      u"ProcX2Apic",         u"SnoopHldOff", u"IioPcieDataLinkFeatureExchange",
      u"ProcVirtualization", u"BootMode",    u"KernelDmaProtection",
      u"HalvoTxt",           u"BootMode",    u"NicAcpi",
      u"AcpiFpdt",           u"ProcX2Apic",  u"FervCurrentSize"};
  EXPECT_EQ(driver.AttributeReads(), expected);
  EXPECT_EQ(firmware.Calls("SetAttribute"), 0u);
  EXPECT_EQ(firmware.Calls("GetStaticOverrides") - maps, 1u);
  EXPECT_EQ(firmware.Calls("GetPlatformInfo") - info, 0u);
  EXPECT_EQ(driver.boot().pcds().Writes().size() - pcdWrites, 3u);
  // Four string reads, each a read buffer and a copy; the defaults the flex-ratio and CXL
  // rules test come from the service and are released too.
  EXPECT_EQ(firmware.Calls("AllocatePool") - allocations, 8u);
  EXPECT_EQ(firmware.Calls("FreePool") - frees, 10u);
  EXPECT_EQ(firmware.Calls("GetDefault") - defaults, 2u);
  EXPECT_EQ(firmware.Outstanding().size(), held);
}

} // namespace
} // namespace test
