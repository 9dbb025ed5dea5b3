// The overlay rules for error reporting, error injection and I/O: what each writes into
// Setup, PchSetup, SocketIioConfig, SocketMemoryConfig and SocketMpLinkConfig, the PCD it
// sets, and the messages it prints, on the two-socket server profile with changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuleFixture.h"

namespace test {
namespace {

constexpr std::uint8_t kPreset = 0x55;

TEST(WheaErrInjSupportEn, OfferedOnlyWithSgxOff) {
  struct Case {
    const char* label;
    std::optional<std::u16string> sgx;
    std::optional<std::u16string> einj; // the PM default value
    std::optional<std::vector<std::uint8_t>> nvdimm;
    std::uint8_t support, pcie;
    const char* error; // an error message the read prints, or null
  } cases[] = {
      {"SGX on", u"On", u"Enabled", std::vector<std::uint8_t>{3}, 0, 0, nullptr},
      {"SGX off, EINJ enabled", u"Off", u"Enabled", std::vector<std::uint8_t>{0}, 1, 1, nullptr},
      {"SGX off, NVDIMM 2", u"Off", u"Disabled", std::vector<std::uint8_t>{2}, 1, 0, nullptr},
      {"SGX off, NVDIMM 4", u"Off", std::nullopt, std::vector<std::uint8_t>{4}, 0, 0, nullptr},
      {"SGX off, NVDIMM unreadable", u"Off", u"Disabled", std::nullopt, 0, 0,
       "\n ApplyWheaErrInjSupportEn: NVDIMM_ERR_INJ attribute not found.\n"},
      {"SGX unreadable", std::nullopt, u"Enabled", std::vector<std::uint8_t>{3}, 0, 0,
       "\n ApplyWheaErrInjSupportEn: SGX_ATTR_NAME attribute not found.\n"},
      {"SGX other value", u"Auto", u"Enabled", std::vector<std::uint8_t>{3}, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server({.strings = {{u"HalvoSgx", c.sgx}},
                          .bytes = {{u"NvdimmErrInj", c.nvdimm}},
                          .wyl = {{u"EinjArevSupport", c.einj}},
                          .hob = {{"Setup", {{168, kPreset}, {171, kPreset}}}}}));
    std::vector<std::uint8_t> setup;
    const std::string log = PrintedBy(driver, [&] { setup = ReadAll(driver, "Setup"); });
    ASSERT_FALSE(setup.empty());
    EXPECT_EQ(setup[168], c.support);
    EXPECT_EQ(setup[171], c.pcie);
    const std::string report =
        sim::Sprintf("ApplyWheaErrInjSupportEn(): WheaErrorInjSupportEn = 0x%x\n"
                     "ApplyWheaErrInjSupportEn(): WheaPcieErrInjEn = 0x%x\n",
                     c.support, c.pcie);
    EXPECT_TRUE(Contains(log, report)) << log;
    if (c.error != nullptr) {
      EXPECT_TRUE(Contains(log, c.error)) << log;
    }
  }
}

// NorvErrorInjEn follows bits 1:0 of "NvdimmErrInj": each of 1, 2 and 3 sets it. An
// empty value delivers no byte, and the buffer's starting 0 stands.
TEST(NvdimmErrInjSettings, EitherOfTheLowTwoBitsSetsNorvErrorInjEn) {
  const std::pair<std::vector<std::uint8_t>, std::uint8_t> cases[] = {
      {{1}, 1}, {{2}, 1}, {{3}, 1}, {{4}, 0}, {{0xFC}, 0}, {{}, 0}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.empty() ? -1 : value[0]);
    Driver driver(Server({.bytes = {{u"NvdimmErrInj", value}}}));
    EXPECT_EQ(driver.Byte("Setup", 167), expected);
  }
}

// NorvErrorInjEn is only ever set: a later "NvdimmErrInj" of 0 leaves it 1.
TEST(NvdimmErrInjSettings, SetsNorvErrorInjEnAndNeverClearsIt) {
  const std::string found = "\ngSetupVariableGuid Found. Apply NorvErrorInjEn\n";
  const std::string missing = "\n NVDIMM_ERR_INJ attribute not found.\n";
  Driver driver(Server({.bytes = {{u"NvdimmErrInj", std::vector<std::uint8_t>{0}}}}));
  EXPECT_EQ(driver.Byte("Setup", 167), 0);
  struct Step {
    std::optional<std::vector<std::uint8_t>> value;
    const std::string* message;
  } steps[] = {{std::vector<std::uint8_t>{1}, &found},
               {std::vector<std::uint8_t>{0}, nullptr},
               {std::vector<std::uint8_t>{4}, nullptr},
               {std::nullopt, &missing}};
  for (const Step& step : steps) {
    if (step.value) {
      driver.services().store().SetBytes(u"NvdimmErrInj", *step.value);
    } else {
      driver.services().store().Erase(u"NvdimmErrInj");
    }
    const std::string log = PrintedBy(driver, [&] { EXPECT_EQ(driver.Byte("Setup", 167), 1); });
    EXPECT_EQ(Contains(log, found), step.message == &found) << log;
    EXPECT_EQ(Contains(log, missing), step.message == &missing) << log;
    // The rule returns its read's status.
    EXPECT_EQ(StepStatus(driver, "Setup", "ApplyNvdimmErrInjSettings"),
              step.value ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
}

TEST(CmciSettings, FollowCorrectedMachineCheckInterrupt) {
  struct Case {
    const char* label;
    std::optional<std::u16string> support; // "CmciFeatureSupport" in the PM default data
    std::optional<std::u16string> cmci;
    std::uint8_t cloaking, emca, spare;
  } cases[] = {
      {"CMCI enabled", u"Enabled", u"Enabled", 0, 0, 1},
      {"CMCI disabled", u"Enabled", u"Disabled", 1, 2, 1},
      {"CMCI unreadable", u"Enabled", std::nullopt, 1, 2, 1},
      // The platform map's 7, 8 and 9 stay: the rule writes nothing.
      {"no CMCI support", std::nullopt, u"Enabled", 7, 8, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::Profile profile = Server({.strings = {{u"CorrectedMachineCheckInterrupt", c.cmci}},
                                   .wyl = {{u"CmciFeatureSupport", c.support}}});
    profile.attributes.mapEntries = {{"Setup", {{145, 1, 7}, {150, 1, 8}, {176, 1, 9}}}};
    Driver driver(profile);
    std::vector<std::uint8_t> setup;
    const std::string log = PrintedBy(driver, [&] { setup = ReadAll(driver, "Setup"); });
    ASSERT_FALSE(setup.empty());
    EXPECT_EQ(setup[145], c.cloaking);
    EXPECT_EQ(setup[150], c.emca);
    EXPECT_EQ(setup[176], c.spare);
    EXPECT_EQ(Contains(log, "ApplyCmciSettings(): CmciFeatureSupportIsEnabled = TRUE\n"),
              c.support.has_value());
    EXPECT_TRUE(Contains(log, sim::Sprintf("ApplyCmciSettings(): CloakingEn = %d\n"
                                           "ApplyCmciSettings(): EmcaCsmiEn = %d\n"
                                           "ApplyCmciSettings(): SpareIntSelect = %d\n",
                                           c.cloaking, c.emca, c.spare)))
        << log;
  }
}

// OS-native AER and hybrid PCIe error reporting follow the PM default data; without it
// both bytes are 0 whatever the HOB and the attributes say.
TEST(ErrorReporting, OsNativeAerAndHybridFollowThePmDefaultData) {
  struct Case {
    const char* label;
    std::optional<std::u16string> aer, hybridSupport, reporting;
    std::uint8_t byte188, byte1110;
  } cases[] = {
      {"both supported, Hybrid", u"Enabled", u"Enabled", u"Hybrid", 1, 1},
      {"Hybrid without support", std::nullopt, std::nullopt, u"Hybrid", 0, 0},
      {"support, not Hybrid", u"Disabled", u"Enabled", u"OsFirst", 0, 0},
      {"support, unreadable", u"Enabled", u"Enabled", std::nullopt, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server({.strings = {{u"PcieErrorReporting", c.reporting}},
                          .wyl = {{u"OsNativeAerFeatureSupport", c.aer},
                                  {u"PcieErrReportingFeatureSupport", c.hybridSupport}},
                          .hob = {{"Setup", {{188, kPreset}, {1110, kPreset}}}}}));
    std::vector<std::uint8_t> setup;
    const std::string log = PrintedBy(driver, [&] { setup = ReadAll(driver, "Setup"); });
    ASSERT_FALSE(setup.empty());
    EXPECT_EQ(setup[188], c.byte188);
    EXPECT_EQ(setup[1110], c.byte1110);
    EXPECT_TRUE(
        Contains(log, sim::Sprintf("ApplyPcieHybridSettings(): AerHybridEn = %d\n", c.byte1110)))
        << log;
  }
}

// The RaidMode table leaves 82=0, 85..87=1 and 400..402=1; 83 and 84 keep the HOB's 0x55.
TEST(SataRaidSettings, UefiRaidBootAndRaidModels) {
  struct Case {
    const char* label;
    std::uint32_t flags;
    std::uint16_t model;
    const char16_t* bootMode;
    const char16_t* embSata;
    std::vector<std::uint8_t> bytes; // 82, 83, 84, 85, 401, 402
  } cases[] = {
      {"no flags, RAID model", 0, 0x0B10, u"Uefi", u"RaidMode", {1, 0, 0, 1, 1, 1}},
      {"second RAID model", 0, 0x0B11, u"Uefi", u"RaidMode", {1, 0, 0, 1, 1, 1}},
      {"flags, other model", 1, 0x0A21, u"Uefi", u"RaidMode", {1, 0x55, 0x55, 0, 2, 2}},
      {"flags bit 1, RAID model", 2, 0x0B10, u"Uefi", u"RaidMode", {1, 0, 0, 0, 2, 2}},
      {"flags, BIOS boot", 3, 0x0A21, u"Bios", u"RaidMode", {0, 0x55, 0x55, 1, 1, 1}},
      {"flags bit 2 only", 4, 0, u"Uefi", u"RaidMode", {0, 0x55, 0x55, 1, 1, 1}},
      {"model before the two", 0, 0x0B0F, u"Uefi", u"RaidMode", {0, 0x55, 0x55, 1, 1, 1}},
      {"model after the two", 0, 0x0B12, u"Uefi", u"RaidMode", {0, 0x55, 0x55, 1, 1, 1}},
      // A number far from the two is no RAID model either.
      {"model 1", 0, 0x0001, u"Uefi", u"RaidMode", {0, 0x55, 0x55, 1, 1, 1}},
      // "Off" clears 82..84 and leaves the other groups as the HOB has them.
      {"SATA off", 3, 0x0B10, u"Uefi", u"Off", {0, 0, 0, 0x55, 0x55, 0x55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server(
        {.strings = {{u"BootMode", c.bootMode}, {u"EmbSata", c.embSata}},
         .hob = {{"PchSetup",
                  {{83, kPreset}, {84, kPreset}, {85, kPreset}, {401, kPreset}, {402, kPreset}}}},
         .pcds = {SataRaidFlags(c.flags), ModelNumber(c.model)}}));
    auto pch = ReadAll(driver, "PchSetup");
    ASSERT_FALSE(pch.empty());
    EXPECT_EQ((std::vector<std::uint8_t>{pch[82], pch[83], pch[84], pch[85], pch[401], pch[402]}),
              c.bytes);
  }
}

TEST(ResizableBarSetting, SetsThePcdAtEveryReadOfSetup) {
  struct Case {
    const char16_t* bar;
    std::optional<EFI_STATUS> fail;
    const char* message;
  } cases[] = {
      {u"Enabled", std::nullopt, nullptr},
      {u"Disabled", std::nullopt, nullptr},
      {u"Enabled", EFI_DEVICE_ERROR, "Couldn't update PcdPcieResizableBarSupport to TRUE.\n"},
      {u"Disabled", EFI_DEVICE_ERROR, "Couldn't update PcdPcieResizableBarSupport to FALSE.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::FromUtf16(c.bar) + (c.fail ? " failing" : ""));
    sim::PcdProfile pcd{gAcpiFeatureTokenSpaceGuid, PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN, "bool",
                        c.fail ? 1u : 0u, c.fail};
    Driver driver(Server({.strings = {{u"PcieResizBar", c.bar}}, .pcds = {pcd}}));
    const bool enable = std::u16string(c.bar) == u"Enabled";
    for (const char* structure : {"PchSetup", "Setup", "Setup"}) {
      ClearServiceLogs(driver);
      const std::string log = PrintedBy(driver, [&] { driver.Byte(structure, 0); });
      const auto& calls = driver.boot().pcds().Log();
      auto set = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
        return call.token == PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN;
      });
      if (std::string(structure) != "Setup") {
        EXPECT_EQ(set, calls.end());
        continue;
      }
      ASSERT_NE(set, calls.end());
      EXPECT_EQ(set->service, sim::PcdService::TokenSetBool);
      EXPECT_EQ(set->value, enable ? 1u : 0u);
      EXPECT_EQ(set->status, c.fail.value_or(EFI_SUCCESS));
      EXPECT_EQ(Contains(log, "Couldn't update"), c.message != nullptr) << log;
      if (c.message != nullptr) {
        EXPECT_TRUE(Contains(log, c.message)) << log;
      }
    }
    // The rule returns the set's status.
    EXPECT_EQ(StepStatus(driver, "Setup", "ApplyResizableBarSetting"),
              c.fail.value_or(EFI_SUCCESS));
    // A failed set leaves the PCD as it was.
    EXPECT_EQ(driver.Pcd(gAcpiFeatureTokenSpaceGuid, PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN),
              c.fail ? 1u : (enable ? 1u : 0u));
  }
}

TEST(CxlSupportEn, FollowsTheDefaultOfQuorCxlSupport) {
  struct Case {
    std::optional<std::u16string> support;
    std::uint8_t iioFlag, stackByte, memory, mpLink;
  } cases[] = {
      {u"Enabled", 1, 2, 1, 0},
      {u"Disabled", 0, 1, 0, 3},
      {std::nullopt, 0, 1, 0, 3},
  };
  const std::string error =
      "\n ApplyCxlSupportEn: INTERNAL_CXL_SUPPORT_ATTR_NAME Attribute default not enabled.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.support ? sim::FromUtf16(c.support->c_str()) : "no default");
    Driver driver(Server({.defaults = {{u"QuorCxlSupport", c.support}},
                          .hob = {{"SocketIioConfig", {{655, kPreset}, {684, kPreset}}}}}));
    std::vector<std::uint8_t> iio, memory, mpLink;
    const std::string log = PrintedBy(driver, [&] {
      iio = ReadAll(driver, "SocketIioConfig");
      memory = ReadAll(driver, "SocketMemoryConfig");
      mpLink = ReadAll(driver, "SocketMpLinkConfig");
      driver.Byte("PchSetup", 0); // the default is asked whatever structure is read
    });
    ASSERT_FALSE(iio.empty() || memory.empty() || mpLink.empty());
    EXPECT_EQ(iio[17748], c.iioFlag);
    EXPECT_EQ(iio[655], kPreset);
    EXPECT_EQ(iio[684], kPreset);
    for (std::size_t offset = 656; offset <= 683; offset++) {
      EXPECT_EQ(iio[offset], c.stackByte) << offset;
    }
    EXPECT_EQ(memory[670], c.memory);
    EXPECT_EQ(mpLink[230], c.mpLink);
    std::size_t errors = 0;
    for (std::size_t at = log.find(error); at != std::string::npos; at = log.find(error, at + 1)) {
      errors++;
    }
    EXPECT_EQ(errors, c.iioFlag ? 0u : 4u);
  }
}

// The per-stack bytes stay inside 656..683 whatever the stack count: four sockets of 5
// stacks write 20 bytes; 8 stacks per socket write 28 bytes, not 32; a processor without an
// I/O record writes only the flag. The record is patched after the entry's own reads (made
// with 7 stacks), whose bytes a later read keeps; the rule alone runs on a fresh copy.
TEST(CxlSupportEn, StackBytesStayInTheirRange) {
  struct Case {
    const char* label;
    std::optional<std::uint8_t> stacks; // patched into the processor's I/O record
    std::optional<std::uint32_t> cpuidEax;
    std::size_t written; // bytes from 656 set to 2 by the rule on a fresh copy
    std::size_t read;    // bytes from 656 that a read of the cached structure shows as 2
  } cases[] = {
      {"5 stacks: four sockets' worth", 5, std::nullopt, 20, 28},
      {"7 stacks", std::nullopt, std::nullopt, 28, 28},
      {"8 stacks", 8, std::nullopt, 28, 28},
      {"unknown processor", std::nullopt, 0x906E0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::map<std::uint64_t, std::uint8_t> preset;
    for (std::uint64_t offset = 650; offset < 700; offset++) {
      preset[offset] = kPreset;
    }
    preset[17748] = kPreset;
    Driver driver(Server({.hob = {{"SocketIioConfig", preset}}, .cpuidEax = c.cpuidEax}));
    std::optional<StacksPerSocketPatch> patch;
    if (c.stacks) {
      patch.emplace(driver, *c.stacks);
    }
    auto read = ReadAll(driver, "SocketIioConfig");
    ASSERT_FALSE(read.empty());
    std::vector<std::uint8_t> copy(22247, kPreset);
    EXPECT_EQ(driver.Call<EFI_STATUS>("ApplyCxlSupportEn", &gEfiSocketIioVariableGuid, copy.data()),
              EFI_SUCCESS);
    for (const auto& [iio, written] : {std::pair{&read, c.read}, std::pair{&copy, c.written}}) {
      EXPECT_EQ((*iio)[17748], 1);
      for (std::size_t offset = 650; offset < 700; offset++) {
        const bool inside = offset >= 656 && offset < 656 + written;
        EXPECT_EQ((*iio)[offset], inside ? 2 : kPreset) << offset;
      }
    }
  }
}

} // namespace
} // namespace test
