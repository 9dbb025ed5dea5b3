// The processor, power and security rules of the overlay pass, seen through GetOptionData
// on the two-socket server profile with attributes, MSRs, the board's expander, the KTI
// data and the model-number PCD changed case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "AttributeFixture.h"
#include "Library/SetupLib/QuorPlatformConfig.h"
#include "Library/SetupLib/SetupOptions.h"

namespace test {
namespace {

using ProfileChange = std::function<void(sim::Profile&)>;
using Bytes = std::map<std::uint64_t, std::uint8_t>;

constexpr std::uint8_t kUntouched = 0x55; // preset in the setup HOB, so a write shows

// Adds the attribute or replaces its value. It cannot remove one, so a case that wants the
// attribute missing erases the name from the map itself.
void SetString(sim::Profile& profile, const std::u16string& name, const std::u16string& value) {
  profile.attributes.values[name] = Utf16Bytes(value);
}

// Writes only into the entry whose name matches. A misspelt structure name changes nothing and
// reports nothing, so the name has to match the profile's exactly. It changes the profile, not a
// running driver, so tests call it before they build the Driver.
void Preset(sim::Profile& profile, const std::string& structure, const Bytes& bytes) {
  for (auto& setup : profile.setup) {
    if (setup.name == structure) {
      for (const auto& [offset, value] : bytes) {
        setup.bytes[offset] = value;
      }
    }
  }
}

// The presence bits are active low: 0x3F is 0011 1111 in binary, so the two zero bits at the top
// are what mark the extra processors as fitted.
void FourProcessorBoard(sim::Profile& profile) {
  profile.silicon.hsiox.presence = 0x3F; // bits 7:6 clear: processors 3 and 4 present
}

// Appends the PCD to the profile's list. A case that skips this call runs without a model number
// given here, which is how the "no model number" row of the clamp test is made.
void ModelNumber(sim::Profile& profile, std::uint16_t model) {
  profile.attributes.pcds.push_back(
      {gPlatformModelTokenSpaceGuid, PCD_PLATFORM_MODEL_NUMBER_TOKEN, "u16", model});
}

// Starts from a new ServerProfile on each call, so one case's changes cannot reach the next. An
// empty function is accepted and gives the plain server profile.
sim::Profile Server(const ProfileChange& change) {
  sim::Profile profile = ServerProfile();
  if (change) {
    change(profile);
  }
  return profile;
}

// The bytes at these offsets of one structure after one read of it.
std::vector<std::uint8_t> ReadBytes(Driver& driver, const char* structure,
                                    const std::vector<std::uint64_t>& offsets) {
  // The whole structure is read from offset 0, so that structure offsets can index the result
  // directly. The name must be one the setup table knows, because the lookup result is
  // dereferenced unchecked.
  auto bytes = driver.Read(structure, 0, sim::FindSetupStructureInfo(structure)->size);
  std::vector<std::uint8_t> picked;
  for (std::uint64_t offset : offsets) {
    // When the read gives nothing, 0 is put in for each offset, so the result keeps the length of
    // the offset list and nothing is indexed past the end.
    picked.push_back(bytes.empty() ? 0 : bytes[offset]);
  }
  return picked;
}

// Low byte first: 0x2C, 0x01 gives 0x012C, which is 300. Both at and at + 1 must lie inside the
// vector; callers check the size of the read first.
std::uint16_t Le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool Contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// "EnergyPerformanceBias" on both scales (bytes 20 and 87), and "ProcPwrPerf" with
// "ProcessorActivePbf" for the profile bytes 17 to 19 and the bias control flag 86.
TEST(PowerRules, ProfileAndEnergyScales) {
  // How to read a row: {3, 0, 1, 85, 1, 7} means byte 17 is 3, 18 is 0, 19 is 1, 20 is 85, 86 is 1
  // and 87 is 7. A missing bias gives the BalancedPerformance values and a missing profile gives
  // the SysDbpm ones, while an unknown bias leaves 20 and 87 alone and an unknown profile writes
  // zeros. The Pbf setting turns byte 17 from 1 to 3 for OsDbpm, but MaxPerf with it enabled still
  // gets 0.
  struct Case {
    const char* label;
    const char16_t* pwrPerf;            // nullptr: attribute missing
    const char16_t* activePbf;          // for "OsDbpm"
    const char16_t* energyBias;         // nullptr: attribute missing
    std::vector<std::uint8_t> expected; // bytes 17, 18, 19, 20, 86, 87
  } cases[] = {
      {"MaxPower", u"SysDbpm", u"Disabled", u"MaxPower", {3, 0, 1, 0, 1, 0}},
      {"BalancedPerformance", u"SysDbpm", u"Disabled", u"BalancedPerformance", {3, 0, 1, 85, 1, 7}},
      {"BalancedEfficiency", u"SysDbpm", u"Disabled", u"BalancedEfficiency", {3, 0, 1, 170, 1, 8}},
      {"LowPower", u"SysDbpm", u"Disabled", u"LowPower", {3, 0, 1, 255, 1, 15}},
      {"bias missing", u"SysDbpm", u"Disabled", nullptr, {3, 0, 1, 85, 1, 7}},
      {"bias unknown", u"SysDbpm", u"Disabled", u"Custom", {3, 0, 1, kUntouched, 1, kUntouched}},
      {"profile missing", nullptr, u"Disabled", u"LowPower", {3, 0, 1, 255, 1, 15}},
      {"SysDbpmTelco", u"SysDbpmTelco", u"Disabled", u"LowPower", {3, 0, 0, 255, 1, 15}},
      {"OsDbpm", u"OsDbpm", u"Disabled", u"LowPower", {1, 0, 1, 255, 0, 15}},
      {"OsDbpm with Pbf", u"OsDbpm", u"Enabled", u"LowPower", {3, 0, 1, 255, 0, 15}},
      {"MaxPerf", u"MaxPerf", u"Enabled", u"LowPower", {0, 0, 0, 255, 1, 15}},
      {"other profile", u"Custom", u"Enabled", u"LowPower", {0, 0, 0, 255, 0, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server([&](sim::Profile& p) {
      // The server profile may bring its own values, so both names are erased first; a nullptr in
      // the row then really means a missing attribute.
      p.attributes.values.erase(u"ProcPwrPerf");
      p.attributes.values.erase(u"EnergyPerformanceBias");
      if (c.pwrPerf != nullptr) {
        SetString(p, u"ProcPwrPerf", c.pwrPerf);
      }
      if (c.energyBias != nullptr) {
        SetString(p, u"EnergyPerformanceBias", c.energyBias);
      }
      SetString(p, u"ProcessorActivePbf", c.activePbf);
      // All six bytes under test are preset, so that a zero in the expected list has to come from
      // a write and not from an untouched HOB.
      Preset(p, "SocketPowerManagementConfig",
             {{17, kUntouched},
              {18, kUntouched},
              {19, kUntouched},
              {20, kUntouched},
              {86, kUntouched},
              {87, kUntouched}});
    }));
    EXPECT_EQ(ReadBytes(driver, "SocketPowerManagementConfig", {17, 18, 19, 20, 86, 87}),
              c.expected);
  }
}

// The telecom workload profiles: package C-state (55), custom uncore frequency (2) and the
// profile byte 19, which step 20 writes after the power/performance rule of step 5.
TEST(PowerRules, WorkloadProfiles) {
  // The frequency text is turned into units of 100 MHz, so "2.0GHz" gives 20. "3.1GHz" is above
  // the highest accepted value and "2.0ghz" differs in case; both leave byte 2 at its preset. In
  // byte 55, 0xFF is what the attribute table wrote earlier in the pass, so seeing it means the
  // workload rule left the byte alone, as for the C-state text "Other".
  struct Case {
    const char16_t* profile; // nullptr: attribute missing
    const char16_t* cStates;
    const char16_t* frequency;
    std::uint8_t byte2, byte19, byte55;
  } cases[] = {
      {u"TelcoOptimizedProfile", u"Disabled", u"2.0GHz", 20, 0, 0},
      {u"TelcoOptimizedProfile", u"Enabled", u"3.0GHz", 30, 0, 3},
      {u"NfviFpOptimizedTurboProfile", u"Other", u"0.5GHz", 5, 0, 0xFF},
      {u"TelcoOptimizedProfile", u"Disabled", u"3.1GHz", kUntouched, 0, 0},
      {u"TelcoOptimizedProfile", u"Disabled", u"2.0ghz", kUntouched, 0, 0},
      // "SysDbpmTelco" makes step 5 write 0 to byte 19; this profile writes 1 after it.
      {u"NfviFpEngBalTurboProfile", u"Disabled", u"2.0GHz", kUntouched, 1, 0},
      {u"Disabled", u"Disabled", u"2.0GHz", kUntouched, 0, 0xFF},
      {nullptr, u"Disabled", u"2.0GHz", kUntouched, 0, 0xFF},
  };
  for (const Case& c : cases) {
    // The nullptr row needs its own label, since no string can be built from a null pointer.
    SCOPED_TRACE(c.profile != nullptr ? sim::FromUtf16(c.profile) : "missing");
    Driver driver(Server([&](sim::Profile& p) {
      SetString(p, u"ProcPwrPerf", u"SysDbpmTelco");
      // "ProcCStates" "Enabled" makes the table write 0xFF to byte 55 first.
      SetString(p, u"ProcCStates", u"Enabled");
      // Erased first so that the row with a null profile runs with the attribute missing, whatever
      // the server profile holds.
      p.attributes.values.erase(u"WorkloadProfile");
      if (c.profile != nullptr) {
        SetString(p, u"WorkloadProfile", c.profile);
      }
      SetString(p, u"PackageCStates", c.cStates);
      SetString(p, u"CustomUncoreFrequency", c.frequency);
      Preset(p, "SocketPowerManagementConfig", {{2, kUntouched}});
    }));
    auto bytes = ReadBytes(driver, "SocketPowerManagementConfig", {2, 19, 55});
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{c.byte2, c.byte19, c.byte55}));
    // The rule is also called directly on a zeroed buffer of the structure's 524 bytes. It must
    // report success in all rows, including a missing profile and a frequency it does not accept.
    std::vector<std::uint8_t> copy(524, 0);
    EXPECT_EQ(driver.Call<EFI_STATUS>("ApplyWorkloadProfileSettings",
                                      &gEfiSocketPowermanagementVarGuid, copy.data()),
              EFI_SUCCESS);
  }
}

// Each of the 26 custom uncore frequencies, in units of 100 MHz.
TEST(PowerRules, EveryCustomUncoreFrequency) {
  const std::pair<const char16_t*, std::uint8_t> frequencies[] = {
      {u"3.0GHz", 30}, {u"2.9GHz", 29}, {u"2.8GHz", 28}, {u"2.7GHz", 27}, {u"2.6GHz", 26},
      {u"2.5GHz", 25}, {u"2.4GHz", 24}, {u"2.3GHz", 23}, {u"2.2GHz", 22}, {u"2.1GHz", 21},
      {u"2.0GHz", 20}, {u"1.9GHz", 19}, {u"1.8GHz", 18}, {u"1.7GHz", 17}, {u"1.6GHz", 16},
      {u"1.5GHz", 15}, {u"1.4GHz", 14}, {u"1.3GHz", 13}, {u"1.2GHz", 12}, {u"1.1GHz", 11},
      {u"1.0GHz", 10}, {u"0.9GHz", 9},  {u"0.8GHz", 8},  {u"0.7GHz", 7},  {u"0.6GHz", 6},
      {u"0.5GHz", 5}};
  // One driver serves all rows; only the attribute changes between reads. The 26 expected values
  // differ from one another and from the preset 0x55 (85), so a row the rule fails to match cannot
  // pass on an old or untouched value.
  Driver driver(Server([](sim::Profile& p) {
    SetString(p, u"WorkloadProfile", u"NfviFpOptimizedTurboProfile");
    Preset(p, "SocketPowerManagementConfig", {{2, kUntouched}});
  }));
  for (const auto& [text, units] : frequencies) {
    SCOPED_TRACE(sim::FromUtf16(text));
    driver.Set(u"CustomUncoreFrequency", text);
    EXPECT_EQ(driver.Byte("SocketPowerManagementConfig", 2), units);
  }
}

// Without Data or Namespace these rules write nothing and succeed, even where they would
// write: the clamp on a clamp model at 300 W, the HBM mode with HBM, the SGX options.
TEST(ProcessorRules, RulesThatNeedDataAndNamespace) {
  // Makes the three rules ready to write, so that only the null argument can hold them back. The
  // power numbers: the low four bits of 0x000A0E03 are 3, and 0x960 is 2400, so 2400 >> 3 is 300
  // W, above the 250 W limit.
  Driver driver(Server([](sim::Profile& p) {
    ModelNumber(p, 0x0A21);
    p.silicon.cpu.msrs[0x606] = 0x000A0E03;
    p.silicon.cpu.msrs[0x614] = 0x00000960;
    p.silicon.kti.hbm = 1;
    SetString(p, u"HbmMode", u"HbmCacheMode");
  }));
  struct Case {
    const char* rule;
    const char* structure;
  } cases[] = {{"ClampPowerLimit", "SocketPowerManagementConfig"},
               {"ApplyHbmModeSettings", "SocketMemoryConfig"},
               {"ApplySgxNumericSettings", "SocketSecurityConfig"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    auto rule = driver.boot().image().Symbol<EFI_STATUS(EFIAPI*)(const EFI_GUID*, UINT8*)>(c.rule);
    ASSERT_NE(rule, nullptr);
    const sim::SetupStructureInfo& info = *sim::FindSetupStructureInfo(c.structure);
    std::vector<std::uint8_t> data(info.size, kUntouched);
    // Both start as EFI_NOT_STARTED, so a call that never ran cannot be taken for a success.
    EFI_STATUS withoutData = EFI_NOT_STARTED, withoutNamespace = EFI_NOT_STARTED;
    // Both calls run on the simulated processor in one go. If the machine halts, for instance on a
    // null access, the assertion fails and prints the halt reason.
    ASSERT_TRUE(driver.boot().OnProcessor([&] {
      withoutData = rule(info.guid, nullptr);
      withoutNamespace = rule(nullptr, data.data());
    })) << driver.boot().machine().HaltReason();
    EXPECT_EQ(withoutData, EFI_SUCCESS);
    EXPECT_EQ(withoutNamespace, EFI_SUCCESS);
    // The call without a GUID gets a real buffer, so an unwanted write would show here as a byte
    // other than 0x55.
    EXPECT_EQ(data, std::vector<std::uint8_t>(data.size(), kUntouched));
  }
}

// Package power limits: set above 250 W on the models of the clamp list only (0x0A21,
// 0x0A22, 0x0A30, 0x0A31 and 0x0A40); the TDP is MSR 0x614 shifted right by the power unit
// of MSR 0x606.
TEST(PowerRules, ClampPowerLimit) {
  const std::uint16_t clampModel = 0x0A21;
  // The limit is strict. With a power unit of 3, 0x7D0 is 2000 and 2000 >> 3 is exactly 250, which
  // is not clamped; 0x7D8 is 2008, giving 251, which is. For 0xFFFF07D0 only the low 15 bits
  // count, so it is 250 again. Power unit 8 makes 0x7FFF into 127 and power unit 15 makes it 0. A
  // null divisorText marks the rows where the rule must stop before it prints a TDP.
  struct Case {
    const char* label;
    std::optional<std::uint16_t> model;
    std::uint64_t msr606, msr614;
    bool clamped;
    const char* divisorText; // the second message's value
  } cases[] = {
      {"300 W", clampModel, 0x000A0E03, 0x00000960, true, "0x8"},
      {"exactly 250 W", clampModel, 0x03, 0x7D0, false, "0x8"},
      {"251 W", clampModel, 0x03, 0x7D8, true, "0x8"},
      {"only bits 14:0 count", clampModel, 0x03, 0xFFFF07D0, false, "0x8"},
      {"PU 0 divides by 1", clampModel, 0x00, 251, true, "0x1"},
      {"PU 0 at 250 W", clampModel, 0x00, 250, false, "0x1"},
      {"PU 8", clampModel, 0x08, 0x7FFF, false, "0x100"},
      {"PU 15", clampModel, 0x0F, 0x7FFF, false, "0x8000"},
      {"model 0x0A22", 0x0A22, 0x03, 0x960, true, "0x8"},
      {"model 0x0A30", 0x0A30, 0x03, 0x960, true, "0x8"},
      {"model 0x0A31", 0x0A31, 0x03, 0x960, true, "0x8"},
      {"model 0x0A40", 0x0A40, 0x03, 0x960, true, "0x8"},
      {"model outside the list", 0x1234, 0x03, 0x960, false, nullptr},
      {"model next to one in the list", 0x0A32, 0x03, 0x960, false, nullptr},
      {"model 1", 0x0001, 0x03, 0x960, false, nullptr},
      {"no model number", std::nullopt, 0x03, 0x960, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server([&](sim::Profile& p) {
      if (c.model) {
        ModelNumber(p, *c.model);
      }
      p.silicon.cpu.msrs[0x606] = c.msr606;
      p.silicon.cpu.msrs[0x614] = c.msr614;
      // Covers the seven bytes the clamp writes: one byte at 100 and 16-bit values at 101, 321 and
      // 325.
      Preset(p, "SocketPowerManagementConfig",
             {{100, kUntouched},
              {101, kUntouched},
              {102, kUntouched},
              {321, kUntouched},
              {322, kUntouched},
              {325, kUntouched},
              {326, kUntouched}});
    }));
    auto bytes = driver.Read("SocketPowerManagementConfig", 0, 524);
    ASSERT_EQ(bytes.size(), 524u);
    // 0x55 times 0x101 is 0x5555, which is how two untouched neighbouring bytes read as one 16-bit
    // value.
    const std::uint16_t untouched = kUntouched * 0x101;
    EXPECT_EQ(Le16(bytes, 321), c.clamped ? 250 : untouched);
    EXPECT_EQ(Le16(bytes, 325), c.clamped ? 300 : untouched);
    EXPECT_EQ(bytes[100], c.clamped ? 1 : kUntouched);
    EXPECT_EQ(Le16(bytes, 101), c.clamped ? 3440 : untouched);
    const std::string log = Com1(driver.boot());
    // For a model outside the list, or none at all, the TDP message must be missing too: the model
    // is tested before the power limits are looked at.
    if (c.divisorText == nullptr) {
      EXPECT_FALSE(Contains(log, "Get Default PackageTDP")) << log;
    } else {
      // Repeats the rule's arithmetic to build the expected text. For the first row: 0x960 &
      // 0x7FFF is 0x960, the power unit is 3, and 0x960 >> 3 is 0x12C, or 300 W. The shift drops
      // the fraction, so a TDP must reach a full 251 W to pass the limit.
      const std::uint64_t raw = c.msr614 & 0x7FFF;
      const std::uint64_t watts = raw >> (c.msr606 & 0xF);
      // The three lines are matched as one string, so their order counts and nothing may be
      // printed between them. The divisor is shown as 2 to the power unit: 3 prints 0x8 and 15
      // prints 0x8000.
      EXPECT_TRUE(Contains(log, sim::Sprintf("Get Default PackageTDP = 0x%llX\n"
                                             "Convert PackageTdpWatt by ProcessorPowerUnit = %s\n"
                                             "Get Default PackageTdpWatt = 0x%llX\n",
                                             static_cast<unsigned long long>(raw), c.divisorText,
                                             static_cast<unsigned long long>(watts))))
          << log;
    }
    // The text is compared character by character with the driver's output, so its spelling here
    // has to stay equal to the driver's string.
    EXPECT_EQ(Contains(log, "ClampPowerLimit - SRART and Clear Power Limit capping setting.\n"
                            "ClampPowerLimit - TDP over 250W >> Config Power Limit.\n"),
              c.clamped);
    // The status does not depend on the outcome: the rule returns success whether it clamps, finds
    // the TDP low enough or meets a model it does not handle.
    std::vector<std::uint8_t> copy(524, 0);
    EXPECT_EQ(
        driver.Call<EFI_STATUS>("ClampPowerLimit", &gEfiSocketPowermanagementVarGuid, copy.data()),
        EFI_SUCCESS);
  }
}

// The DMA-remapping group (SocketIioConfig bytes 0, 3, 4, 7) and X2ApicEnabled (18250) from
// "ProcX2Apic", "ProcVirtualization", the logical-processor total T and processors 3 and 4.
TEST(X2ApicAndVt, DmaRemapGroupAndX2Apic) {
  // The four group bytes are expected to move together, so one value stands for them. T is the low
  // 16 bits of MSR 0x35 times the number of sockets, and 256 is the turning point. A preset left
  // in group or x2apic means the rule did not write there at all.
  struct Case {
    const char* label;
    ProfileChange change;
    std::uint8_t group, x2apic;
    bool readsVirtualization; // the rule went on to "ProcVirtualization"
  } cases[] = {
      {"four processors, T below 256, both disabled",
       [](sim::Profile& p) {
         // On this board both results are 1 although both attributes say "Disabled": the processor
         // count overrides the setup choice.
         FourProcessorBoard(p);
         SetString(p, u"ProcX2Apic", u"Disabled");
         SetString(p, u"ProcVirtualization", u"Disabled");
       },
       1, 1, true},
      {"four processors, expander times out",
       [](sim::Profile& p) {
         FourProcessorBoard(p);
         // The expander never finishes its handshake, so the presence bits cannot be read. The
         // board then counts as one without processors 3 and 4, and the disabled attributes
         // decide.
         p.silicon.hsiox.writePortPendingStuck = true;
         SetString(p, u"ProcX2Apic", u"Disabled");
         SetString(p, u"ProcVirtualization", u"Disabled");
       },
       0, 0, true},
      {"one socket, T = 255, both disabled",
       [](sim::Profile& p) {
         // One socket with 0x00FF logical processors gives T = 1 * 255, the largest total still
         // below 256. The upper half of the MSR value does not enter the total.
         p.silicon.kti.socketMask = 0x1;
         p.silicon.cpu.msrs[0x35] = 0x000100FF;
         SetString(p, u"ProcX2Apic", u"Disabled");
         SetString(p, u"ProcVirtualization", u"Disabled");
       },
       0, 0, true},
      {"two sockets, T = 256, x2APIC disabled",
       [](sim::Profile& p) {
         // The low half is 0x80, so T = 2 * 128 = 256. That is enough to switch the group on
         // without asking for "ProcVirtualization", while X2ApicEnabled still follows its
         // attribute and becomes 0.
         p.silicon.cpu.msrs[0x35] = 0x00400080;
         SetString(p, u"ProcX2Apic", u"Disabled");
         SetString(p, u"ProcVirtualization", u"Disabled");
       },
       1, 0, false},
      {"T = 254, virtualisation on",
       [](sim::Profile& p) {
         // The low half is 0x7F, so T = 2 * 127 = 254. The upper half is all ones to show that it
         // is ignored. Below 256 the virtualisation attribute decides the group.
         p.silicon.cpu.msrs[0x35] = 0xFFFF007F;
         SetString(p, u"ProcX2Apic", u"Disabled");
       },
       1, 0, true},
      {"T = 254, virtualisation off",
       [](sim::Profile& p) {
         p.silicon.cpu.msrs[0x35] = 0xFFFF007F;
         SetString(p, u"ProcX2Apic", u"Disabled");
         SetString(p, u"ProcVirtualization", u"Disabled");
       },
       0, 0, true},
      {"T = 254, virtualisation unreadable",
       [](sim::Profile& p) {
         p.silicon.cpu.msrs[0x35] = 0xFFFF007F;
         SetString(p, u"ProcX2Apic", u"Disabled");
         // The group is left alone when its deciding attribute cannot be read, yet X2ApicEnabled
         // is still written as 0: that value does not wait for the second read.
         p.attributes.errors[u"ProcVirtualization"] = EFI_DEVICE_ERROR;
       },
       kUntouched, 0, true},
      {"x2APIC enabled", [](sim::Profile& p) {}, 1, 1, false},
      {"x2APIC unreadable, T = 512",
       [](sim::Profile& p) {
         // T = 2 * 256 = 512 would switch the group on, but without a readable "ProcX2Apic" the
         // rule writes nothing. Step 3 reads the same attribute first for this structure and stops
         // at its error, so its tables do not touch these bytes either.
         p.silicon.cpu.msrs[0x35] = 0x100;
         p.attributes.errors[u"ProcX2Apic"] = EFI_DEVICE_ERROR;
       },
       kUntouched, kUntouched, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::Profile profile = Server(c.change);
    // The preset is applied after the case's own change and before the driver is built, so the
    // starting bytes are the same in all rows.
    Preset(
        profile, "SocketIioConfig",
        {{0, kUntouched}, {3, kUntouched}, {4, kUntouched}, {7, kUntouched}, {18250, kUntouched}});
    Driver driver(profile);
    // Drops the calls made during the boot, so the list below holds one read of the structure.
    driver.services().ClearLog();
    auto bytes = ReadBytes(driver, "SocketIioConfig", {0, 3, 4, 7, 18250});
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{c.group, c.group, c.group, c.group, c.x2apic}));
    auto reads = driver.AttributeReads();
    // The FERV rule's check (step 21) comes after this rule's reads.
    std::erase(reads, u"FervCurrentSize");
    // Step 3's follow-up asks for "ProcVirtualization" first; the rule's own read comes last.
    const bool ruleRead = !reads.empty() && reads.back() == u"ProcVirtualization";
    EXPECT_EQ(ruleRead, c.readsVirtualization);
  }
}

// On a four-processor board a read of SocketProcessorCoreConfig writes "Enabled" into both
// attributes and 1 into bytes 14 and 2, whatever the attribute store answers.
TEST(X2ApicAndVt, ProcessorCoreForcedOnFourProcessorBoards) {
  struct Case {
    const char* label;
    bool four;
    bool storeRefuses;
  } cases[] = {{"four processors", true, false},
               {"four processors, store refuses", true, true},
               {"two processors", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server([&](sim::Profile& p) {
      if (c.four) {
        FourProcessorBoard(p);
      }
      if (c.storeRefuses) {
        // Makes the attribute store refuse writes. The structure bytes must still become 1,
        // because they do not depend on the stored attributes having changed.
        p.attributes.failSet = EFI_WRITE_PROTECTED;
      }
      SetString(p, u"ProcX2Apic", u"Disabled");
      SetString(p, u"ProcVirtualization", u"Disabled");
    }));
    driver.services().ClearLog();
    EXPECT_EQ(ReadBytes(driver, "SocketProcessorCoreConfig", {14, 2}),
              (std::vector<std::uint8_t>(2, c.four ? 1 : 0)));
    // Collects the write attempts in order. A refused attempt is logged as well, which is why the
    // refusing store is expected to show the same two names.
    std::vector<std::u16string> sets;
    for (const auto& call : driver.services().Log()) {
      if (call.service == sim::AttributeService::SetAttribute) {
        sets.push_back(call.name);
      }
    }
    EXPECT_EQ(sets, c.four ? (std::vector<std::u16string>{u"ProcX2Apic", u"ProcVirtualization"})
                           : std::vector<std::u16string>{});
    // The stored values change only when the board asks for it and the store accepts the write;
    // otherwise both stay "Disabled".
    const bool stored = c.four && !c.storeRefuses;
    EXPECT_EQ(driver.Stored(u"ProcX2Apic"), stored ? "\"Enabled\"" : "\"Disabled\"");
    EXPECT_EQ(driver.Stored(u"ProcVirtualization"), stored ? "\"Enabled\"" : "\"Disabled\"");
    // The lines are expected on any four-processor board, even with a refusing store, so the last
    // one reports the attempt and does not prove that the attributes were changed.
    EXPECT_EQ(
        Contains(Com1(driver.boot()),
                 "ApplyX2ApicAndVtSettings - Override gEfiSocketProcessorCoreVarGuid\n"
                 "ApplyX2ApicAndVtSettings - Is3rd4thCPU = TRUE\n"
                 "ApplyX2ApicAndVtSettings - X2APIC and VT Set to Enable in NvramAttribute\n"),
        c.four);
  }
}

// MMIOH size: 5 from the fixed-value table, 4 with the physical-address limit on a
// four-processor board. The rule returns the status of its attribute read.
TEST(ProcessorRules, MmiohSize) {
  // Only the limit and the four-processor board together bring the size down to 4. In the other
  // rows, 5 is the value the earlier table left, so the rule must not write there.
  struct Case {
    const char* label;
    bool four;
    const char16_t* paLimit; // nullptr: read fails with a device error
    std::uint16_t size;
    EFI_STATUS status;
  } cases[] = {{"limit on, two processors", false, u"Enabled", 5, EFI_SUCCESS},
               {"limit on, four processors", true, u"Enabled", 4, EFI_SUCCESS},
               {"limit off, four processors", true, u"Disabled", 5, EFI_SUCCESS},
               {"unreadable", true, nullptr, 5, EFI_DEVICE_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server([&](sim::Profile& p) {
      if (c.four) {
        FourProcessorBoard(p);
      }
      if (c.paLimit != nullptr) {
        SetString(p, u"CpuPaLimit", c.paLimit);
      } else {
        // The attribute keeps its value in the store but its read fails, so the rule cannot see
        // whether the limit is on and leaves the size at 5.
        p.attributes.errors[u"CpuPaLimit"] = EFI_DEVICE_ERROR;
      }
    }));
    auto bytes = driver.Read("SocketMpLinkConfig", 51, 2);
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(Le16(bytes, 0), c.size);
    const std::string log = Com1(driver.boot());
    // Printed in all four rows, so it shows that the rule reached its structure, not that it
    // changed the size.
    EXPECT_TRUE(Contains(log, "ApplyMmiohSizeSettings - Override gEfiSocketMpLinkVariableGuid.\n"));
    if (c.paLimit != nullptr) {
      EXPECT_TRUE(Contains(log, sim::Sprintf("ApplyMmiohSizeSettings - CurrentPaLimit = %s \n",
                                             sim::FromUtf16(c.paLimit).c_str())));
    } else {
      EXPECT_TRUE(Contains(log, "Could not read attribute CpuPaLimit. Status: Device Error\n"));
    }
    std::vector<std::uint8_t> copy(371, 0);
    EXPECT_EQ(driver.Call<EFI_STATUS>("ApplyMmiohSizeSettings", &gEfiSocketMpLinkVariableGuid,
                                      copy.data()),
              c.status);
    // For another structure the rule returns success even in the row where "CpuPaLimit" cannot be
    // read, so the error belongs to its own structure only. The buffer is just 371 bytes, far
    // smaller than SocketIioConfig, which is fine only as long as the rule leaves it alone.
    EXPECT_EQ(
        driver.Call<EFI_STATUS>("ApplyMmiohSizeSettings", &gEfiSocketIioVariableGuid, copy.data()),
        EFI_SUCCESS);
  }
}

// Flex ratio (bytes 29 and 30) only when the "FlexRatioOverrideControl" default is "Enabled".
TEST(ProcessorRules, FlexRatio) {
  // Three outcomes: untouched when the control's default is not "Enabled", the ratio when the
  // override is on, and 0 otherwise. An unreadable ratio with the override on also gives 0, not
  // the preset, so the rule does write in that case.
  struct Case {
    const char* label;
    const char16_t* controlDefault;
    const char16_t* override;
    std::optional<std::uint8_t> setting; // nullopt: "ProcFlexRatioSetting" missing
    std::uint8_t expected;
  } cases[] = {
      {"default not enabled", u"Disabled", u"Enabled", 0x1C, kUntouched},
      {"override with a ratio", u"Enabled", u"Enabled", 0x1C, 0x1C},
      {"override, ratio unreadable", u"Enabled", u"Enabled", std::nullopt, 0},
      {"no override", u"Enabled", u"Disabled", 0x1C, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server([&](sim::Profile& p) {
      // Sets the attribute's default, which the service answers separately from its current value.
      // The rule tests this default, so changing the current value would not switch it on.
      p.attributes.defaultValues[u"FlexRatioOverrideControl"] = Utf16Bytes(c.controlDefault);
      SetString(p, u"ProcFlexRatioOverride", c.override);
      if (c.setting) {
        // The ratio is a number of one raw byte, not a UTF-16 string, so it does not go through
        // SetString.
        p.attributes.values[u"ProcFlexRatioSetting"] = {*c.setting};
      } else {
        p.attributes.values.erase(u"ProcFlexRatioSetting");
      }
      Preset(p, "SocketProcessorCoreConfig", {{29, kUntouched}, {30, kUntouched}});
    }));
    EXPECT_EQ(ReadBytes(driver, "SocketProcessorCoreConfig", {29, 30}),
              (std::vector<std::uint8_t>{c.expected, c.expected}));
    // The rule succeeds for its own structure and for any other.
    std::vector<std::uint8_t> copy(358, 0);
    // The second GUID is a structure the rule does not handle; the 358-byte copy is sized for the
    // first only.
    for (const EFI_GUID* guid : {&gEfiSocketProcessorCoreVarGuid, &gEfiSocketIioVariableGuid}) {
      EXPECT_EQ(driver.Call<EFI_STATUS>("ApplyFlexRatioSettings", guid, copy.data()), EFI_SUCCESS);
    }
  }
}

// HBM mode (SocketMemoryConfig byte 166) only when the KTI data reports HBM.
TEST(ProcessorRules, HbmMode) {
  // Without HBM even a valid mode leaves the byte alone, and with HBM a mode other than the two
  // named ones does too. The preset tells "not written" apart from the 0 of HbmFlatMode.
  struct Case {
    std::uint8_t hbm;
    const char16_t* mode;
    std::uint8_t expected;
  } cases[] = {{0, u"HbmCacheMode", kUntouched},
               {1, u"HbmCacheMode", 1},
               {1, u"HbmFlatMode", 0},
               {1, u"Auto", kUntouched}};
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::FromUtf16(c.mode) + (c.hbm ? " with HBM" : " without HBM"));
    Driver driver(Server([&](sim::Profile& p) {
      p.silicon.kti.hbm = c.hbm;
      SetString(p, u"HbmMode", c.mode);
      Preset(p, "SocketMemoryConfig", {{166, kUntouched}});
    }));
    EXPECT_EQ(driver.Byte("SocketMemoryConfig", 166), c.expected);
  }
}

// The six SGX options (8 bytes each): the attribute's bytes, or zeros after a factory reset.
TEST(SecurityRules, SgxNumericOptions) {
  // Stored low byte first, so these bytes are the number 0x1122334455667788. The log message shows
  // just its low 32 bits, 0x55667788.
  const std::vector<std::uint8_t> hash0 = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  // The rule handles one option at a time: a failed SgxEpoch1 keeps its preset 0xAA while
  // SgxLePubKeyHash0 is still written. A value shorter than 8 bytes replaces only the bytes it
  // has, so {1, 2, 3, 4} leaves the upper four at 0xAA and prints as 0x04030201. Nine bytes do not
  // fit an option, whether the store really holds them or the service merely claims so.
  struct Case {
    const char* label;
    ProfileChange change;
    std::vector<std::uint8_t> hash0;  // SgxLePubKeyHash0 at 67
    std::vector<std::uint8_t> epoch1; // SgxEpoch1 at 58
    std::vector<const char*> messages;
  } cases[] = {
      {"values",
       [](sim::Profile& p) {},
       hash0,
       std::vector<std::uint8_t>(8, 0x5A),
       {"ApplySgxNumericSettings: Succeeded! Overlay:[SgxLePubKeyHash0]\n"
        "ApplySgxNumericSettings: OverlayValue:[0x55667788]\n"}},
      {"factory reset",
       [](sim::Profile& p) { SetString(p, u"SgxFactoryReset", u"On"); },
       std::vector<std::uint8_t>(8, 0),
       std::vector<std::uint8_t>(8, 0),
       {"SgxFactoryReset is on.\n",
        "ApplySgxNumericSettings: Factory Reset.. Overlay default(0) to numeric option: "
        "[SgxEpoch1]\n"}},
      {"lower-case on is no factory reset",
       [](sim::Profile& p) { SetString(p, u"SgxFactoryReset", u"on"); },
       hash0,
       std::vector<std::uint8_t>(8, 0x5A),
       {}},
      {"factory reset unreadable",
       [](sim::Profile& p) { p.attributes.errors[u"SgxFactoryReset"] = EFI_DEVICE_ERROR; },
       hash0,
       std::vector<std::uint8_t>(8, 0x5A),
       {"ApplySgxNumericSettings: (Device Error) at getting [SgxFactoryReset] attribute..\n"}},
      {"four bytes change the low four",
       [](sim::Profile& p) {
         p.attributes.values[u"SgxEpoch1"] = {1, 2, 3, 4};
       },
       hash0,
       {1, 2, 3, 4, 0xAA, 0xAA, 0xAA, 0xAA},
       {"ApplySgxNumericSettings: OverlayValue:[0x04030201]\n"}},
      {"nine bytes fail to read",
       [](sim::Profile& p) { p.attributes.values[u"SgxEpoch1"] = std::vector<std::uint8_t>(9, 1); },
       hash0,
       std::vector<std::uint8_t>(8, 0xAA),
       {"ApplySgxNumericSettings: Failed!    Overlay:[SgxEpoch1]\n"}},
      {"a service claiming nine bytes",
       [](sim::Profile& p) { p.attributes.reportedSizes[u"SgxEpoch1"] = 9; },
       hash0,
       std::vector<std::uint8_t>(8, 0xAA),
       {"ApplySgxNumericSettings: Failed!    Overlay:[SgxEpoch1]\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::Profile profile = Server([&](sim::Profile& p) {
      p.attributes.values[u"SgxLePubKeyHash0"] = hash0;
      p.attributes.values[u"SgxEpoch1"] = std::vector<std::uint8_t>(8, 0x5A);
      Bytes preset;
      // Offsets 50 to 99 hold the six options, the byte at 66 between two of them and the byte
      // after the last. With 0xAA there, both zeros and missing writes can be seen.
      for (std::uint64_t offset = 50; offset <= 99; offset++) {
        preset[offset] = 0xAA;
      }
      Preset(p, "SocketSecurityConfig", preset);
    });
    // Runs after the common values are set, so that a case can replace or break them; the other
    // way round, they would overwrite the case's SgxEpoch1.
    c.change(profile);
    Driver driver(profile);
    auto bytes = driver.Read("SocketSecurityConfig", 0, 224);
    ASSERT_EQ(bytes.size(), 224u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 67, bytes.begin() + 75), c.hash0);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 58, bytes.begin() + 66), c.epoch1);
    EXPECT_EQ(bytes[99], 0xAA); // the byte after the last option
    const std::string log = Com1(driver.boot());
    for (const char* message : c.messages) {
      EXPECT_TRUE(Contains(log, message)) << message << "\n" << log;
    }
    EXPECT_FALSE(Contains(log, "sizeof(AttributeNames)")) << log;
    // The label decides which row may print the reset message, so renaming the "factory reset"
    // case also means changing this string. The lower-case "on" row is covered here: it must not
    // print it.
    EXPECT_EQ(Contains(log, "SgxFactoryReset is on.\n"), std::string(c.label) == "factory reset");
  }
}

// Each SGX attribute lands at its own offset of SocketSecurityConfig, and a factory reset
// zeroes all six; the byte after the last (99) is no option's.
TEST(SecurityRules, SgxOptionOffsets) {
  const std::pair<const char16_t*, std::size_t> options[] = {
      {u"SgxLePubKeyHash0", 67}, {u"SgxLePubKeyHash1", 75}, {u"SgxLePubKeyHash2", 83},
      {u"SgxLePubKeyHash3", 91}, {u"SgxEpoch0", 50},        {u"SgxEpoch1", 58}};
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "factory reset" : "values");
    Driver driver(Server([&](sim::Profile& p) {
      // Gives the options the fills 0x10 to 0x15 in list order. With six different values, two
      // options with swapped offsets would be noticed.
      std::uint8_t fill = 0x10;
      for (const auto& [name, offset] : options) {
        p.attributes.values[name] = std::vector<std::uint8_t>(8, fill++);
      }
      SetString(p, u"SgxFactoryReset", reset ? u"On" : u"Off");
      Bytes preset;
      for (std::uint64_t offset = 50; offset <= 99; offset++) {
        preset[offset] = 0xAA;
      }
      Preset(p, "SocketSecurityConfig", preset);
    }));
    const auto bytes = driver.Read("SocketSecurityConfig", 0, 224);
    ASSERT_EQ(bytes.size(), 224u);
    // Starts again at 0x10 and walks the list in the same order, so it produces the same fill for
    // each name as the setup above.
    std::uint8_t fill = 0x10;
    for (const auto& [name, offset] : options) {
      SCOPED_TRACE(sim::FromUtf16(name));
      EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + offset, bytes.begin() + offset + 8),
                std::vector<std::uint8_t>(8, reset ? 0 : fill));
      fill++;
    }
    EXPECT_EQ(bytes[99], 0xAA);
  }
}

// An 8-byte buffer that cannot be had ends the rule: the options before it are written, the
// rest keep their values, and nothing obtained stays held.
TEST(SecurityRules, SgxBufferFailureEndsTheRule) {
  sim::Profile profile = Server([](sim::Profile& p) {
    // AttributeNames and HalvoOptionNumbers are used as parallel tables: entry n of the first
    // names the attribute whose bytes go to the offset in entry n of the second. Entry n is filled
    // with 0x10 + n. The cast is needed because the map is keyed by char16_t strings.
    for (std::size_t entry = 0; entry < ARRAY_SIZE(AttributeNames); entry++) {
      p.attributes.values[reinterpret_cast<const char16_t*>(AttributeNames[entry])] =
          std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(0x10 + entry));
    }
  });
  // The rule's six buffers are the last six 8-byte allocations of a read.
  std::vector<std::uint64_t> buffers;
  {
    // A trial run to learn the allocation numbers. It works because a second driver on the same
    // profile makes the same allocations in the same order, so a serial noted here means the same
    // buffer there.
    Driver probe(profile);
    const std::uint64_t before = probe.boot().firmware().Allocations();
    probe.Read("SocketSecurityConfig", 0, 1);
    for (const auto& allocation : probe.boot().firmware().History()) {
      // Keeps pool allocations of 8 bytes made during the read itself; a serial up to before
      // belongs to the boot.
      if (allocation.serial > before && allocation.size == 8 && !allocation.pages) {
        buffers.push_back(allocation.serial);
      }
    }
  }
  // Also protects the index below, which would wrap around with fewer than six entries.
  ASSERT_GE(buffers.size(), 6u);
  Driver driver(profile);
  // The last six entries belong to options 0 to 5, so size - 6 + 2 picks option 2. With nine
  // entries, for example, that is index 5.
  driver.boot().firmware().FailAllocation(buffers[buffers.size() - 6 + 2]); // entry 2's
  const auto held = driver.boot().firmware().Outstanding().size();
  auto bytes = driver.Read("SocketSecurityConfig", 0, 224);
  ASSERT_EQ(bytes.size(), 224u);
  for (std::size_t entry = 0; entry < ARRAY_SIZE(HalvoOptionNumbers); entry++) {
    SCOPED_TRACE(entry);
    // Options 0 and 1 were written before the failure and hold 0x10 and 0x11. From option 2 on,
    // the structure keeps its zeros. The first and last byte of each option are checked, so a
    // half-written one would show.
    const std::uint8_t expected = entry < 2 ? static_cast<std::uint8_t>(0x10 + entry) : 0;
    EXPECT_EQ(bytes[HalvoOptionNumbers[entry]], expected);
    EXPECT_EQ(bytes[HalvoOptionNumbers[entry] + 7], expected);
  }
  EXPECT_EQ(driver.boot().firmware().Outstanding().size(), held);
  // Called with every buffer refused, the rule returns the allocation's failure.
  std::vector<std::uint8_t> copy(224, 0);
  // Serials continue from the allocation count, so next is the first allocation the direct call
  // can make. It and the three after it are refused.
  const std::uint64_t next = driver.boot().firmware().Allocations() + 1;
  for (std::uint64_t serial = next; serial < next + 4; serial++) {
    driver.boot().firmware().FailAllocation(serial);
  }
  EXPECT_EQ(driver.Call<EFI_STATUS>("ApplySgxNumericSettings", &gEfiSocketSecurityVariableGuid,
                                    copy.data()),
            EFI_OUT_OF_RESOURCES);
}

// One read of each structure runs the board query of rules 10 and 11, the default test of
// rule 7 and the HBM query of rule 15, whatever the structure; the attribute-service calls
// and machine accesses of one SocketIioConfig and one SocketPowerManagementConfig read are
// pinned whole.
TEST(OverlayPass, CallsOfOneRead) {
  // The SocketPowerManagementConfig list leaves out the 25 table reads that come first; the other
  // two lists hold the full order of attribute calls apart from the platform-map request. The two
  // expander entries are the board queries of two rules, made even for a structure neither of them
  // changes. Only SocketIioConfig goes on to read MSR 0x35, for the logical-processor total.
  struct Case {
    const char* structure;
    std::vector<std::string> calls; // after step 3's table reads
    std::vector<std::string> machine;
  } cases[] = {
      {"SocketIioConfig",
       {"GetAttribute ProcX2Apic", "GetAttribute SnoopHldOff",
        "GetAttribute IioPcieDataLinkFeatureExchange", "GetAttribute ProcVirtualization",
        "GetAttribute BootMode", "GetAttribute KernelDmaProtection", "GetAttribute HalvoTxt",
        "GetAttribute BootMode", "GetAttribute NicAcpi", "GetAttribute AcpiFpdt",
        "GetDefault FlexRatioOverrideControl", "GetAttribute ProcX2Apic",
        // The FERV and CXL rules' queries, made at every pass.
        "GetAttribute FervCurrentSize", "GetDefault QuorCxlSupport"},
       {"expander", "expander", "rdmsr 0x35"}},
      {"SocketPowerManagementConfig",
       {"GetAttribute BootMode", "GetAttribute NicAcpi", "GetAttribute AcpiFpdt",
        // "BalancedPerformance" needs more than the first 32-byte read: read twice.
        "GetAttribute ProcPwrPerf", "GetAttribute EnergyPerformanceBias",
        "GetAttribute EnergyPerformanceBias", "GetAttribute ProcPwrPerf",
        "GetAttribute EnergyPerformanceBias", "GetAttribute EnergyPerformanceBias",
        "GetDefault FlexRatioOverrideControl", "GetAttribute WorkloadProfile",
        "GetAttribute FervCurrentSize", "GetDefault QuorCxlSupport"},
       {"expander", "expander"}},
      {"MemBootHealthConfig",
       {"GetDefault FlexRatioOverrideControl", "GetAttribute FervCurrentSize",
        "GetDefault QuorCxlSupport"},
       {"expander", "expander"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.structure);
    Driver driver(ServerProfile());
    driver.services().ClearLog();
    // The boot also talks to the expander and reads MSRs, so its accesses are dropped before the
    // read under test.
    driver.boot().machine().ClearTrace();
    driver.Read(c.structure, 0, 1);

    std::vector<std::string> calls;
    for (const auto& call : driver.services().Log()) {
      if (call.service == sim::AttributeService::GetStaticOverrides) {
        continue; // step 2
      }
      calls.push_back(std::string(sim::AttributeServiceName(call.service)) + " " +
                      sim::FromUtf16(call.name.c_str()));
    }
    if (c.structure == std::string("SocketPowerManagementConfig")) {
      // The 25 named rows of the table come first.
      ASSERT_GE(calls.size(), 25u);
      // The assertion above keeps this range inside the vector. The number is tied to the
      // attribute table: adding a named row there means raising both 25s.
      calls.erase(calls.begin(), calls.begin() + 25);
    }
    EXPECT_EQ(calls, c.calls);

    // The board handshakes (one per write of 0xFF to port 0x200) and MSR reads, in order.
    std::vector<std::string> machine;
    // Other machine accesses are passed over. Counting only the writes of 0xFF to the port gives
    // one entry per handshake, however many other port accesses it takes.
    for (const auto& access : driver.boot().machine().Trace()) {
      if (access.kind == sim::Access::Kind::IoWrite && access.address == 0x200 &&
          access.value == 0xFF) {
        machine.push_back("expander");
      } else if (access.kind == sim::Access::Kind::MsrRead) {
        machine.push_back(
            sim::Sprintf("rdmsr 0x%llX", static_cast<unsigned long long>(access.address)));
      }
    }
    EXPECT_EQ(machine, c.machine);
  }
}

// Every option the rules write lies inside its structure, by the sizes the earlier boot
// phase publishes; and the nine rules, run over a copy of each structure whose every byte
// is 0xA5, with guard bytes on both sides, on a platform where all of them write, change
// exactly the bytes of their options: at their offsets, as wide as they are.
TEST(ProcessorRules, WritesStayInsideTheStructure) {
  // Compares GUID addresses, not contents, so it works only for pointers to the same GUID objects
  // the setup table uses. An unknown structure gives size 0, which makes the range checks below
  // fail instead of passing unnoticed.
  auto sizeOf = [](const EFI_GUID* guid) -> std::uint64_t {
    for (const auto& info : sim::kSetupStructures) {
      if (info.guid == guid) {
        return info.size;
      }
    }
    return 0;
  };
  unsigned options = 0;
  // The table ends at the entry with a null Structure, so that entry must stay last.
  for (const SETUP_OPTION* option = mSetupOptions; option->Structure != nullptr;
       option++, options++) {
    EXPECT_GE(option->Width, 1u);
    // The sum is made in 64 bits, so a large offset cannot wrap round and seem to fit. Ending
    // exactly at the structure's size is allowed.
    EXPECT_LE(std::uint64_t{option->Offset} + option->Width, sizeOf(option->Structure))
        << option->Offset;
  }
  // Adding or removing an option means changing this count. It also catches a null entry in the
  // middle of the table, which would end the loop early.
  EXPECT_EQ(options, 55u);
  for (std::uint16_t offset : HalvoOptionNumbers) {
    EXPECT_LE(offset + 8u, sizeOf(&gEfiSocketSecurityVariableGuid)) << offset;
  }

  // Opens the way for the nine rules at once: processors 3 and 4, HBM, a clamp model at 300 W, the
  // flex-ratio default, and a workload profile with an accepted frequency.
  Driver driver(Server([](sim::Profile& p) {
    FourProcessorBoard(p);
    p.silicon.kti.hbm = 1;
    p.silicon.cpu.msrs[0x614] = 0x960;
    ModelNumber(p, 0x0A21);
    p.attributes.defaultValues[u"FlexRatioOverrideControl"] = Utf16Bytes(u"Enabled");
    SetString(p, u"ProcFlexRatioOverride", u"Enabled");
    p.attributes.values[u"ProcFlexRatioSetting"] = {0x1C};
    SetString(p, u"CpuPaLimit", u"Enabled");
    SetString(p, u"WorkloadProfile", u"NfviFpOptimizedTurboProfile");
    SetString(p, u"PackageCStates", u"Enabled");
    SetString(p, u"CustomUncoreFrequency", u"2.0GHz");
    SetString(p, u"HbmMode", u"HbmCacheMode");
    p.attributes.values[u"SgxEpoch0"] = {1, 2, 3, 4, 5, 6, 7, 8};
  }));
  constexpr std::size_t kGuard = 64;
  // None of the expected values below is 0xA5, so a byte that still holds it was not written. This
  // lets written zeros count as changes. A new expected value must not be 0xA5 either.
  constexpr std::uint8_t kFill = 0xA5;
  constexpr const char* kRules[] = {"ApplyPwrPerfProfileSettings", "ApplyEnergyPerfBiasSettings",
                                    "ApplyFlexRatioSettings",      "ApplyMmiohSizeSettings",
                                    "ApplyX2ApicAndVtSettings",    "ApplyHbmModeSettings",
                                    "ApplySgxNumericSettings",     "ClampPowerLimit",
                                    "ApplyWorkloadProfileSettings"};
  // Runs of bytes, from their first offset.
  auto runs = [](std::initializer_list<std::pair<std::uint64_t, std::vector<std::uint8_t>>> list) {
    Bytes bytes;
    for (const auto& [first, values] : list) {
      for (std::size_t i = 0; i < values.size(); i++) {
        // For example, {100, {1, 0x70, 0x0D}} becomes 100 = 1, 101 = 0x70 and 102 = 0x0D; the last
        // two are 0x0D70, or 3440, low byte first.
        bytes[first + i] = values[i];
      }
    }
    return bytes;
  };
  const std::vector<std::uint8_t> zeros8(8, 0);
  // Lists only the structures these rules change. One that is missing here must come through with
  // no changed byte at all.
  const std::map<std::string, Bytes> kChanged = {
      // The DMA-remapping group and X2ApicEnabled.
      {"SocketIioConfig", {{0, 1}, {3, 1}, {4, 1}, {7, 1}, {18250, 1}}},
      // MMIOH size 4, 16 bits.
      {"SocketMpLinkConfig", {{51, 4}, {52, 0}}},
      {"SocketMemoryConfig", {{166, 1}}},
      // Uncore frequency 20; profile bytes 3, 0, 1; energy/performance value 85 and bias 7
      // with its control flag; package C-state 3; the power limits 1, 3440, 250 and 300.
      {"SocketPowerManagementConfig", runs({{2, {20}},
                                            {17, {3, 0, 1, 85}},
                                            {55, {3}},
                                            {86, {1, 7}},
                                            {100, {1, 0x70, 0x0D}},
                                            {321, {0xFA, 0x00}},
                                            {325, {0x2C, 0x01}}})},
      // Virtualisation and x2APIC; the flex ratio.
      {"SocketProcessorCoreConfig", {{2, 1}, {14, 1}, {29, 0x1C}, {30, 0x1C}}},
      // SgxEpoch0 as set here, then SgxEpoch1 and the four key hashes: the profile's zeros.
      {"SocketSecurityConfig", runs({{50, {1, 2, 3, 4, 5, 6, 7, 8}},
                                     {58, zeros8},
                                     {67, zeros8},
                                     {75, zeros8},
                                     {83, zeros8},
                                     {91, zeros8}})},
  };
  for (const auto& info : sim::kSetupStructures) {
    SCOPED_TRACE(info.name);
    // Guards are 0xE7 and the structure is 0xA5, so a write just before or after the structure
    // lands in bytes the test owns and can be seen.
    std::vector<std::uint8_t> buffer(kGuard + info.size + kGuard, 0xE7);
    std::fill(buffer.begin() + kGuard, buffer.end() - kGuard, kFill);
    for (const char* rule : kRules) {
      // The rules run one after another on the same buffer, so the result is their combined effect
      // and a later rule sees what an earlier one wrote. The statuses are not checked here; only
      // the bytes are.
      driver.Call<EFI_STATUS>(rule, info.guid, buffer.data() + kGuard);
    }
    // All 64 bytes on each side must still hold 0xE7.
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + kGuard, 0xE7), kGuard);
    EXPECT_EQ(std::count(buffer.end() - kGuard, buffer.end(), 0xE7), kGuard);
    Bytes changed;
    for (std::size_t offset = 0; offset < info.size; offset++) {
      if (buffer[kGuard + offset] != kFill) {
        changed[offset] = buffer[kGuard + offset];
      }
    }
    auto expected = kChanged.find(info.name);
    // The maps are compared whole, so a missing write, an extra one and a wrong value all fail,
    // and the output shows the offset.
    EXPECT_EQ(changed, expected != kChanged.end() ? expected->second : Bytes{});
  }
}

} // namespace
} // namespace test
