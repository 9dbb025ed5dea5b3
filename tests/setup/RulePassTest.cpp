// The whole overlay pass with its rules: the exact service calls of one read, the pass
// repeated on its own output, and every write staying inside the structure being read.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "RuleFixture.h"

namespace test {
namespace {

sim::Profile FervMemoryTestProfile() {
  return sim::LoadProfile(std::string(DMAR_SOURCE_DIR) + "/profiles/ferv-memory-test.toml");
}

// One read of Setup and one of SocketMemoryConfig on the server profile: attribute reads,
// attribute writes, defaults, PM values and PCD calls, in the order the 25 steps make them.
TEST(OverlayPass, SetupAndSocketMemoryConfigReadsMakeExactlyTheseCalls) {
  struct Case {
    const char* structure;
    std::vector<std::string> calls;
  } cases[] = {
      {"Setup",
       {
           "GetAttribute CorrEccSmi", // 1: the fixed-value row at 175
           "SetAttribute CorErrLogging",
           "GetStaticOverrides",              // 2
           "GetAttribute CpuCrashLogControl", // 3: the table, then its follow-up
           "GetAttribute PcieResizBar",
           "GetAttribute LmceEn",
           "GetAttribute BootMode",
           "GetAttribute NicAcpi",
           "SetBool 0x50000031",
           "GetAttribute AcpiFpdt",
           "SetBool 0x5000002B",
           "GetDefault FlexRatioOverrideControl",   // 7
           "GetWylValue OsNativeAerFeatureSupport", // 8
           "GetAttribute NvdimmErrInj",             // 9
           "GetAttribute PcieResizBar",             // 18
           "TokenSetBool 0x2A",
           "GetAttribute FervCurrentSize", // 21: "FervMem0" ends the FERV check
           "GetWylValue EinjArevSupport",  // 22
           "GetAttribute HalvoSgx",
           "GetAttribute NvdimmErrInj",
           "GetDefault QuorCxlSupport",      // 23
           "GetWylValue CmciFeatureSupport", // 24
           "GetAttribute CorrectedMachineCheckInterrupt",
           "GetWylValue PcieErrReportingFeatureSupport", // 25
           "GetAttribute PcieErrorReporting",
       }},
      {"SocketMemoryConfig",
       {
           "GetStaticOverrides",          // 2
           "GetAttribute MemRefreshRate", // 3
           "GetAttribute MemPatrolScrub",
           "GetAttribute PagingPolicy",
           "GetAttribute MemOpMode",
           "GetAttribute MemFrequency",
           "GetAttribute MemoryTraining",
           "GetAttribute MemoryTraining",
           "GetAttribute PmCRQoS",
           "GetAttribute PmNVMPerformanceSetting",
           "GetAttribute NGNFactoryResetClear",
           "GetAttribute AdddcSetting",
           "GetAttribute FastGoConfig",
           "GetAttribute BootMode",
           "GetAttribute NicAcpi",
           "SetBool 0x50000031",
           "GetAttribute AcpiFpdt",
           "SetBool 0x5000002B",
           "GetDefault FlexRatioOverrideControl",  // 7
           "GetAttribute QuorFactoryMemTestCount", // 12
           "GetAttribute QuorFactoryMemTestEnable",
           "GetAttribute QuorMemHealthCheckCount", // 14: count 0 reads no entry
           "GetAttribute FervCurrentSize",         // 21
           "GetDefault QuorCxlSupport",            // 23
       }},
  };
  Driver driver(ServerProfile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.structure);
    ClearServiceLogs(driver);
    driver.Byte(c.structure, 0);
    EXPECT_EQ(ServiceCalls(driver), c.calls);
  }
}

// A second read of each structure returns the bytes of the first: the pass is repeatable
// on its own output (nothing here accumulates while the attributes stay as they are).
TEST(OverlayPass, ReadingTwiceReturnsTheSameBytes) {
  struct Case {
    const char* label;
    sim::Profile profile;
  } cases[] = {
      {"server", ServerProfile()},
      {"ferv-memory-test", FervMemoryTestProfile()},
      {"everything on",
       Server({.strings = {{u"FervCurrentSize", u"FervMem16G"},
                           {u"QuorFactoryMemTestEnable", u"Enabled"},
                           {u"QuorHbmFactoryMemTestEnable", u"Enabled"},
                           {u"CorrectedMachineCheckInterrupt", u"Enabled"},
                           {u"PcieResizBar", u"Enabled"}},
               .bytes = {{u"NvdimmErrInj", std::vector<std::uint8_t>{1}},
                         {u"QuorFactoryMemTestCount", std::vector<std::uint8_t>{1}},
                         {u"QuorHbmFactoryMemTestCount", std::vector<std::uint8_t>{1}},
                         {u"QuorMemHealthCheckCount", std::vector<std::uint8_t>{9}},
                         {u"QuorMemHealthCheckOption00", Le32(0x12345)}},
               .defaults = {{u"FervMode", u"FervOn"}},
               .wyl = {{u"EinjArevSupport", u"Enabled"}},
               .pcds = {SataRaidFlags(3), ModelNumber(mSataRaidModels[0])},
               .hbm = 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(c.profile);
    for (const auto& structure : sim::kSetupStructures) {
      SCOPED_TRACE(structure.name);
      auto first = ReadAll(driver, structure.name);
      auto second = ReadAll(driver, structure.name);
      ASSERT_FALSE(first.empty());
      EXPECT_EQ(first, second);
    }
  }
}

// On the server and FERV memory-test profiles, whose services answer every read, each of
// the 25 steps returns EFI_SUCCESS for each structure, the ones it leaves alone included.
TEST(OverlayRules, EveryStepSucceedsWhenEveryReadIsAnswered) {
  for (const sim::Profile& profile : {ServerProfile(), FervMemoryTestProfile()}) {
    SCOPED_TRACE(profile.name);
    Driver driver(profile);
    for (const auto& structure : sim::kSetupStructures) {
      SCOPED_TRACE(structure.name);
      const dmarsim::PassTrace trace = dmarsim::TracePass(driver.boot(), structure);
      ASSERT_EQ(trace.steps.size(), 25u);
      for (const auto& step : trace.steps) {
        EXPECT_TRUE(step.ran) << step.name;
        EXPECT_EQ(step.status, EFI_SUCCESS) << step.name;
      }
    }
  }
}

// Each of the 25 steps, run on a copy of each cached structure that ends at a guard page,
// writes inside the structure it is given: a byte past its end stops the machine. The
// FERV memory-test profile makes most rules write; the stack count of 8 and a health-check
// count above 8 push the loops that have bounds.
TEST(OverlayRules, EveryStepWritesInsideTheStructureItIsGiven) {
  const char* const steps[] = {"ApplyFixedValueTables",
                               "ApplyPlatformMap",
                               "ApplyAttributeMapTables",
                               "ApplyStructureDefaults",
                               "ApplyPwrPerfProfileSettings",
                               "ApplyEnergyPerfBiasSettings",
                               "ApplyFlexRatioSettings",
                               "ApplyOsNativeAerSettings",
                               "ApplyNvdimmErrInjSettings",
                               "ApplyMmiohSizeSettings",
                               "ApplyX2ApicAndVtSettings",
                               "ApplyFactoryMemTestSettings",
                               "ApplyHbmFactoryMemTestSettings",
                               "ApplyMHCMemTestSettings",
                               "ApplyHbmModeSettings",
                               "ApplySgxNumericSettings",
                               "ApplySataRaidSettings",
                               "ApplyResizableBarSetting",
                               "ClampPowerLimit",
                               "ApplyWorkloadProfileSettings",
                               "ApplyFervSetting",
                               "ApplyWheaErrInjSupportEn",
                               "ApplyCxlSupportEn",
                               "ApplyCmciSettings",
                               "ApplyPcieHybridSettings"};
  using PlainStep = EFI_STATUS(EFIAPI*)(const EFI_GUID*, UINT8*);
  using MapStep = EFI_STATUS(EFIAPI*)(const EFI_GUID*, UINT8*, GET_PLATFORM_MAP);
  sim::Profile profile = FervMemoryTestProfile();
  profile.attributes.values[u"QuorMemHealthCheckCount"] = {200};
  profile.attributes.values[u"NvdimmErrInj"] = {3};
  profile.attributes.errors.clear();
  Driver driver(profile);
  StacksPerSocketPatch patch(driver, 8);
  auto* addresses = driver.boot().image().Symbol<std::uint8_t**>("mSetupStructureAddress");
  auto map = driver.boot().image().Symbol<GET_PLATFORM_MAP>("GetPlatformMap");
  ASSERT_NE(addresses, nullptr);
  ASSERT_NE(map, nullptr);
  std::size_t index = 0;
  for (const auto& structure : sim::kSetupStructures) {
    const std::uint8_t* cached = addresses[index++];
    ASSERT_NE(cached, nullptr) << structure.name;
    for (const char* step : steps) {
      SCOPED_TRACE(std::string(structure.name) + " " + step);
      void* symbol = driver.boot().image().Lookup(step);
      ASSERT_NE(symbol, nullptr);
      auto* data = static_cast<UINT8*>(driver.boot().callerMemory().Place(
          cached, structure.size, 1, std::string("a copy of ") + structure.name));
      const bool ran = driver.boot().OnProcessor([&] {
        if (std::string(step) == "ApplyPlatformMap") {
          reinterpret_cast<MapStep>(symbol)(structure.guid, data, map);
        } else {
          reinterpret_cast<PlainStep>(symbol)(structure.guid, data);
        }
      });
      ASSERT_TRUE(ran) << driver.boot().machine().HaltReason();
    }
  }
}

// The RAS, I/O, memory-test and FERV rules, each run over a copy of each structure whose
// every byte is 0xA5, on the FERV memory-test platform with SATA RAID flags (every one of
// them writes there), change exactly the bytes of their options: at their offsets, as wide
// as they are.
TEST(OverlayRules, RulesWriteExactlyTheirOptions) {
  sim::Profile profile = FervMemoryTestProfile();
  profile.attributes.values[u"NvdimmErrInj"] = {1};
  profile.attributes.errors.clear();
  profile.attributes.pcds.push_back(SataRaidFlags(1));
  Driver driver(profile);
  constexpr const char* kRules[] = {"ApplyOsNativeAerSettings",
                                    "ApplyNvdimmErrInjSettings",
                                    "ApplyFactoryMemTestSettings",
                                    "ApplyHbmFactoryMemTestSettings",
                                    "ApplyMHCMemTestSettings",
                                    "ApplySataRaidSettings",
                                    "ApplyFervSetting",
                                    "ApplyWheaErrInjSupportEn",
                                    "ApplyCxlSupportEn",
                                    "ApplyCmciSettings",
                                    "ApplyPcieHybridSettings"};
  using Bytes = std::map<std::size_t, std::uint8_t>;
  // Runs of bytes, from their first offset.
  auto runs = [](std::initializer_list<std::pair<std::size_t, std::vector<std::uint8_t>>> list) {
    Bytes bytes;
    for (const auto& [first, values] : list) {
      for (std::size_t i = 0; i < values.size(); i++) {
        bytes[first + i] = values[i];
      }
    }
    return bytes;
  };
  const std::map<std::string, Bytes> kChanged = {
      // CXL on: the support flag and the 28 stack bytes.
      {"SocketIioConfig", runs({{656, std::vector<std::uint8_t>(28, 2)}, {17748, {1}}})},
      // FERV: node interleave off, mirror mode disabled; sub-NUMA clustering off; with CXL the
      // interconnect byte.
      {"SocketCommonRcConfig", {{1, 1}, {3, 0}}},
      {"SocketMpLinkConfig", {{24, 0}, {230, 0}}},
      // Partial mirroring off, the 32-bit test options 0x70000, the factory and HBM test
      // flags, rank sparing off, CXL; three rank-list entries and the other five empty.
      {"SocketMemoryConfig", runs({{19, {0}},
                                   {82, {0x00, 0x00, 0x07, 0x00}},
                                   {190, {1}},
                                   {384, {0}},
                                   {670, {1}},
                                   {727, {1}},
                                   {781, {3, 0x45, 0x23, 0x01, 0x00, 0x21, 0, 0, 0, 0x10, 0, 0, 0}},
                                   {794, std::vector<std::uint8_t>(20, 0xFF)}})},
      // CMCI with cloaking and eMCA CSMI off again, NVDIMM and WHEA error injection, OS-native
      // AER, hybrid error reporting.
      {"Setup", {{145, 0}, {150, 0}, {167, 1}, {168, 1}, {171, 1}, {176, 1}, {188, 1}, {1110, 1}}},
      // Both RAID branches: the RAID flags, then the RAID model.
      {"PchSetup", {{82, 1}, {83, 0}, {84, 0}, {85, 0}, {401, 2}, {402, 2}}},
  };
  constexpr std::uint8_t kFill = 0xA5;
  for (const auto& info : sim::kSetupStructures) {
    SCOPED_TRACE(info.name);
    // Each rule over a copy of its own, so none writes over another's extra byte; where two
    // write the same byte (the memory-test options), they write the same value.
    Bytes changed;
    for (const char* rule : kRules) {
      std::vector<std::uint8_t> buffer(info.size, kFill);
      driver.Call<EFI_STATUS>(rule, info.guid, buffer.data());
      for (std::size_t offset = 0; offset < info.size; offset++) {
        if (buffer[offset] != kFill) {
          const auto [at, added] = changed.emplace(offset, buffer[offset]);
          EXPECT_TRUE(added || at->second == buffer[offset]) << rule << " at " << offset;
        }
      }
    }
    auto expected = kChanged.find(info.name);
    EXPECT_EQ(changed, expected != kChanged.end() ? expected->second : Bytes{});
  }
}

// A read changes no byte of the setup cache outside the structure being read, even with a
// stack count of 8 and a health-check count above 8.
TEST(OverlayRules, ReadsWriteOnlyInsideTheStructureRead) {
  sim::Profile profile = FervMemoryTestProfile();
  profile.attributes.values[u"QuorMemHealthCheckCount"] = {200};
  for (int index = 0; index < 10; index++) {
    profile.attributes.values[sim::ToUtf16(sim::Sprintf("QuorMemHealthCheckOption%02d", index))] =
        Le32(0x10 + index);
  }
  profile.attributes.errors.clear();
  Driver driver(profile);
  StacksPerSocketPatch patch(driver, 8);
  auto* cache = driver.boot().image().Symbol<std::uint8_t*>("mSetupCache");
  ASSERT_NE(cache, nullptr);
  constexpr std::size_t kCacheSize = 30511;
  std::size_t start = 0;
  for (const auto& structure : sim::kSetupStructures) {
    SCOPED_TRACE(structure.name);
    // Fill the rest of the cache with a pattern no rule writes.
    for (std::size_t i = 0; i < kCacheSize; i++) {
      if (i < start || i >= start + structure.size) {
        cache[i] = 0xA5;
      }
    }
    ReadAll(driver, structure.name);
    for (std::size_t i = 0; i < kCacheSize; i++) {
      if (i < start || i >= start + structure.size) {
        ASSERT_EQ(cache[i], 0xA5) << "cache offset " << i;
      }
    }
    start += structure.size;
  }
}

} // namespace
} // namespace test
