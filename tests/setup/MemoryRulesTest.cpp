// The overlay rules for memory tests and FERV: the factory and HBM factory tests, the
// health-check rank list and its dump, and the FERV changes to SocketMpLinkConfig,
// SocketCommonRcConfig and SocketMemoryConfig, with their messages.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <regex>
#include <string>
#include <vector>

#include "RuleFixture.h"

namespace test {
namespace {

// Each test boots a driver with chosen attributes and, where needed, HOB bytes preset to
// recognisable values, then reads setup structures so that the rules run during the read. The
// checks compare the returned bytes, the printed text and, for the memory test rules, the status
// recorded for the step. A preset of 0x55 differs from every value the rules are expected to write
// at those offsets, so a byte still holding it shows that the rule left it alone. Cases are
// tables, and each case gets its own driver so that no state carries over.
constexpr std::uint8_t kPreset = 0x55;
// Marks a rank list entry that holds no rank. It differs from the 0x11111111 the HOB supplies, so
// a cleared entry can be told from one never touched.
constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
constexpr std::uint32_t kTestOptions = 0x70000;

using Bytes = std::optional<std::vector<std::uint8_t>>;

// Reads eight little-endian values at 782, 786 and so on up to 810, so the list covers bytes 782
// to 813. The caller must pass at least 814 bytes.
std::vector<std::uint32_t> RankList(const std::vector<std::uint8_t>& memory) {
  std::vector<std::uint32_t> entries;
  for (std::size_t i = 0; i < 8; i++) {
    entries.push_back(Le32At(memory, 782 + 4 * i));
  }
  return entries;
}

// The index is padded to two digits, so 0 gives QuorMemHealthCheckOption00. The dump test spells
// the same names out by hand.
std::u16string OptionName(int index) {
  return sim::ToUtf16(sim::Sprintf("QuorMemHealthCheckOption%02d", index));
}

TEST(FactoryMemTestSettings, EnableNeedsTheCount) {
  // The options value at byte 82 has two sources, the factory test and the health check, while
  // byte 190 follows the factory test alone. The last case shows this: the health check count of 1
  // gives 0x70000 although the factory count is missing and byte 190 stays at 0x55.
  struct Case {
    const char* label;
    const char16_t* enable;
    // No value means the attribute cannot be found. The rule then reports count 0 with Not Found,
    // even when the enable is on.
    Bytes count;
    std::uint8_t healthCheckCount;
    std::uint32_t options;
    std::uint8_t flag; // byte 190
    const char* countMessage;
  } cases[] = {
      {"enabled", u"Enabled", std::vector<std::uint8_t>{1}, 0, kTestOptions, 1,
       "count=1 0x1, Status = Success"},
      {"count missing", u"Enabled", std::nullopt, 0, 0, kPreset, "count=0 0x0, Status = Not Found"},
      {"disabled", u"Disabled", std::vector<std::uint8_t>{2}, 0, 0, kPreset,
       "count=2 0x2, Status = Success"},
      {"count missing, health check", u"Enabled", std::nullopt, 1, kTestOptions, kPreset,
       "count=0 0x0, Status = Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Bytes 82 to 85 start as 0x12345678 in little-endian order. An expected 0 therefore shows
    // that the value was cleared, not that it was never set.
    Driver driver(Server(
        {.strings = {{u"QuorFactoryMemTestEnable", c.enable}},
         .bytes = {{u"QuorFactoryMemTestCount", c.count},
                   {u"QuorMemHealthCheckCount", std::vector<std::uint8_t>{c.healthCheckCount}}},
         .hob = {{"SocketMemoryConfig",
                  {{82, 0x78}, {83, 0x56}, {84, 0x34}, {85, 0x12}, {190, kPreset}}}}}));
    std::vector<std::uint8_t> memory;
    // The read has to happen inside the callback, because the rules print while the structure is
    // being read.
    const std::string log =
        PrintedBy(driver, [&] { memory = ReadAll(driver, "SocketMemoryConfig"); });
    // A failed read gives an empty list, so the test must stop here before it indexes into the
    // bytes.
    ASSERT_FALSE(memory.empty());
    EXPECT_EQ(Le32At(memory, 82), c.options);
    EXPECT_EQ(memory[190], c.flag);
    std::string expected = std::string("ApplyFactoryMemTestSettings(): START\n") +
                           "ApplyFactoryMemTestSettings: Factory Memory Test " + c.countMessage +
                           "\n";
    // The options line is printed once the count has been read, even when the enable is off, and
    // then shows 0. A missing count leads straight from the count line to END.
    if (c.count) {
      expected += sim::Sprintf("ApplyFactoryMemTestSettings(): AdvMemTestOptions = 0x%X\n",
                               c.flag == 1 ? kTestOptions : 0);
    }
    expected += "ApplyFactoryMemTestSettings(): END\n";
    // The expected text is one unbroken block, so this also checks the order of the lines and that
    // nothing is printed between them.
    EXPECT_TRUE(Contains(log, expected)) << log;
    // The rule returns the count's status.
    EXPECT_EQ(StepStatus(driver, "SocketMemoryConfig", "ApplyFactoryMemTestSettings"),
              c.count ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
}

// HbmMemTest is set only with HBM, the enable and a readable count, and never cleared.
TEST(HbmFactoryMemTestSettings, OnlyWithHbm) {
  struct Case {
    const char* label;
    std::uint8_t hbm;
    const char16_t* enable;
    Bytes count;
    std::uint8_t hbmMemTest;
    const char* countMessage; // null: the rule prints nothing
  } cases[] = {
      {"no HBM", 0, u"Enabled", std::vector<std::uint8_t>{1}, kPreset, nullptr},
      {"HBM, enabled", 1, u"Enabled", std::vector<std::uint8_t>{1}, 1,
       "count=1 0x1, Status = Success"},
      {"HBM, count missing", 1, u"Enabled", std::nullopt, kPreset,
       "count=0 0x0, Status = Not Found"},
      {"HBM, disabled", 1, u"Disabled", std::vector<std::uint8_t>{1}, kPreset,
       "count=1 0x1, Status = Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server({.strings = {{u"QuorHbmFactoryMemTestEnable", c.enable}},
                          .bytes = {{u"QuorHbmFactoryMemTestCount", c.count}},
                          .hob = {{"SocketMemoryConfig", {{727, kPreset}}}},
                          .hbm = c.hbm}));
    std::vector<std::uint8_t> memory;
    const std::string log =
        PrintedBy(driver, [&] { memory = ReadAll(driver, "SocketMemoryConfig"); });
    ASSERT_FALSE(memory.empty());
    EXPECT_EQ(memory[727], c.hbmMemTest);
    // Without HBM there must be no trace of the rule in the log, so the message and status checks
    // below do not apply.
    if (c.countMessage == nullptr) {
      EXPECT_FALSE(Contains(log, "ApplyHbmFactoryMemTestSettings")) << log;
      continue;
    }
    std::string expected = std::string("ApplyHbmFactoryMemTestSettings(): START\n") +
                           "ApplyHbmFactoryMemTestSettings: HBM Factory Memory Test " +
                           c.countMessage + "\n";
    if (c.count) {
      // The line prints the byte as it stands after the rule, not the decision. With HBM present
      // and the enable off it therefore shows the untouched preset, 0x55, where the factory rule
      // above would show 0.
      expected +=
          sim::Sprintf("ApplyHbmFactoryMemTestSettings(): HbmMemTest = 0x%X\n", c.hbmMemTest);
    }
    expected += "ApplyHbmFactoryMemTestSettings(): END\n";
    EXPECT_TRUE(Contains(log, expected)) << log;
    EXPECT_EQ(StepStatus(driver, "SocketMemoryConfig", "ApplyHbmFactoryMemTestSettings"),
              c.count ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
}

// The HOB presets the count to 0x55, every list byte to 0x11 and the byte after the list
// to 0x55.
TEST(MHCMemTestSettings, RankListFromTheHealthCheck) {
  // Four list bytes of 0x11 read as one entry. A list full of this value means the rule returned
  // without clearing it, as with a count of 0 or an unreadable count.
  constexpr std::uint32_t kHob = 0x11111111;
  struct Case {
    const char* label;
    Bytes count;
    std::vector<std::pair<int, std::uint32_t>> ranks; // entry attributes that exist
    std::vector<int> unreadable;                      // entry attributes that fail
    // The count is capped at the eight entries the list can hold, so an attribute value of 9 is
    // stored as 8. A count of 0 is not stored, and the preset stays.
    std::uint8_t storedCount;
    std::vector<std::uint32_t> list;
    std::uint32_t options;
    // Equals the capped count, or 0 when the count is 0 or unreadable. A failed entry does not end
    // the loop: with entries 0 and 2 failing, all three are still asked for.
    int entriesRead;
    EFI_STATUS status; // the status of the rule's last read
    std::vector<std::pair<int, std::vector<std::uint8_t>>> shortValues = {}; // under 4 bytes
  } cases[] = {
      {"two ranks",
       std::vector<std::uint8_t>{2},
       {{0, 0x12345}, {1, 0x10}, {2, 0x777}},
       {},
       2,
       {0x12345, 0x10, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
       kTestOptions,
       2,
       EFI_SUCCESS},
      // A value shorter than 4 bytes fills the low bytes of an entry that starts at 0.
      {"short entries",
       std::vector<std::uint8_t>{2},
       {},
       {},
       2,
       {0, 0x1234, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
       kTestOptions,
       2,
       EFI_SUCCESS,
       {{0, {}}, {1, {0x34, 0x12}}}},
      {"count 0",
       std::vector<std::uint8_t>{0},
       {{0, 0x12345}},
       {},
       kPreset,
       {kHob, kHob, kHob, kHob, kHob, kHob, kHob, kHob},
       0,
       0,
       EFI_SUCCESS},
      {"count unreadable",
       std::nullopt,
       {{0, 0x12345}},
       {},
       kPreset,
       {kHob, kHob, kHob, kHob, kHob, kHob, kHob, kHob},
       0,
       0,
       EFI_NOT_FOUND},
      {"count 9",
       std::vector<std::uint8_t>{9},
       {{0, 0x10},
        {1, 0x11},
        {2, 0x12},
        {3, 0x13},
        {4, 0x14},
        {5, 0x15},
        {6, 0x16},
        {7, 0x17},
        {8, 0x18}},
       {},
       8,
       {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
       kTestOptions,
       8,
       EFI_SUCCESS},
      // An unreadable entry stays empty: it neither repeats the rank before it nor reads 0.
      {"unreadable entries",
       std::vector<std::uint8_t>{3},
       {{1, 0x12345}},
       {0, 2},
       3,
       {kEmpty, 0x12345, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty},
       kTestOptions,
       3,
       EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RuleSetup setup{.bytes = {{u"QuorMemHealthCheckCount", c.count}}};
    // Entry 0 starts out absent and the loops below replace it where the case gives a value. Only
    // the unreadable entries case leaves it absent, and that case also gives it an error.
    setup.bytes[OptionName(0)] = std::nullopt;
    for (const auto& [index, value] : c.ranks) {
      setup.bytes[OptionName(index)] = Le32(value);
    }
    // An empty value is not the same as an absent one: the attribute is readable but supplies no
    // bytes, so the entry becomes 0 instead of 0xFFFFFFFF. The bytes 0x34, 0x12 give 0x1234.
    for (const auto& [index, bytes] : c.shortValues) {
      setup.bytes[OptionName(index)] = bytes;
    }
    for (int index : c.unreadable) {
      setup.errors[OptionName(index)] = EFI_DEVICE_ERROR;
    }
    std::map<std::uint64_t, std::uint8_t> preset = {{781, kPreset}, {814, kPreset}};
    for (std::uint64_t offset = 782; offset < 814; offset++) {
      preset[offset] = 0x11;
    }
    setup.hob["SocketMemoryConfig"] = preset;
    Driver driver(Server(setup));
    // Drops whatever was logged during boot, so that AttributeReads covers just the structure read
    // below.
    driver.services().ClearLog();
    auto memory = ReadAll(driver, "SocketMemoryConfig");
    ASSERT_FALSE(memory.empty());
    EXPECT_EQ(memory[781], c.storedCount);
    EXPECT_EQ(RankList(memory), c.list);
    // A ninth entry would start at 782 + 4 * 8 = 814, so this byte catches a write past the list
    // when the count is 9.
    EXPECT_EQ(memory[814], kPreset);
    EXPECT_EQ(Le32At(memory, 82), c.options);
    std::vector<std::u16string> expectedReads;
    for (int index = 0; index < c.entriesRead; index++) {
      expectedReads.push_back(OptionName(index));
    }
    std::vector<std::u16string> entryReads;
    // Reading the whole structure asks for other attributes too, such as the count, so only the
    // entry names are kept.
    for (const auto& name : driver.AttributeReads()) {
      if (name.starts_with(u"QuorMemHealthCheckOption")) {
        entryReads.push_back(name);
      }
    }
    // Comparing whole lists checks order and number together: an entry asked for twice, out of
    // turn or beyond the eighth makes them differ.
    EXPECT_EQ(entryReads, expectedReads);
    EXPECT_EQ(StepStatus(driver, "SocketMemoryConfig", "ApplyMHCMemTestSettings"), c.status);
  }
}

// The dump of a two-rank list: the Data line for all eight entries, the field lines for
// the first two only, each forty-equals-sign line followed by a blank.
TEST(MHCMemTestSettings, DumpsTheList) {
  Driver driver(Server({.bytes = {{u"QuorMemHealthCheckCount", std::vector<std::uint8_t>{2}},
                                  {u"QuorMemHealthCheckOption00", Le32(0x12345)},
                                  {u"QuorMemHealthCheckOption01", Le32(0x10)}}}));
  // Reading a single byte is enough to run the rule and print the whole list.
  const std::string log = PrintedBy(driver, [&] { driver.Byte("SocketMemoryConfig", 0); });
  const std::string d = "DisplayMemoryHealthCheckList(): ";
  std::string expected =
      "ApplyMHCMemTestSettings(): START\n" + d + "AdvMemTestRankListNumEntries: 2\n";
  // Each field is one hex digit of the entry, from the highest down: 0x12345 gives socket 1,
  // controller 2, channel 3, DIMM 4 and rank 5, and 0x10 gives DIMM 1 with the rest 0.
  const std::vector<std::vector<int>> fields = {{1, 2, 3, 4, 5}, {0, 0, 0, 1, 0}};
  for (int i = 0; i < 8; i++) {
    expected += d + "<========================================>\n ";
    // The Data line also ends with a newline and a space, so the line after it starts with a
    // blank. The field lines end with the newline alone.
    expected += d + sim::Sprintf("AdvMemTestRankList[%d] - Data...: 0x%X\n ", i,
                                 i == 0   ? 0x12345u
                                 : i == 1 ? 0x10u
                                          : kEmpty);
    if (i < 2) {
      const char* names[] = {"Socket.", "Mc.....", "Channel", "Dimm...", "Rank..."};
      for (int f = 0; f < 5; f++) {
        expected +=
            d + sim::Sprintf("AdvMemTestRankList[%d] - %s: %d\n", i, names[f], fields[i][f]);
      }
    }
    expected += d + ">========================================<\n ";
  }
  expected += "ApplyMHCMemTestSettings(): END\n";
  EXPECT_TRUE(Contains(log, expected)) << log;
}

// Bytes the FERV rule writes, preset to 0x55 in the HOBs; the attribute-map tables leave
// them alone because "SubNumaCluster", "NodeInterleave" and "MemOpMode" match no row.
TEST(FervSetting, EnabledByModeOrManufacturingModeUnlessNoFervMemory) {
  // A memory size of FervMem0 overrides both switches and its message stands alone. Otherwise
  // either switch is enough, and the message names the one that was on.
  struct Case {
    const char* label;
    const char16_t* mode; // the default of "FervMode"
    const char16_t* mfg;
    const char16_t* size;
    bool enabled;
    std::vector<const char*> checks; // QuorIsFervEnable's messages, in order
  } cases[] = {
      {"FervMode default on",
       u"FervOn",
       u"FervMfgOff",
       u"FervMem16G",
       true,
       {"QuorIsFervEnable: FervMode is on\n", "QuorIsFervEnable: FERV is enabled\n"}},
      {"manufacturing mode alone",
       u"FervOff",
       u"FervMfgOn",
       u"FervMem16G",
       true,
       {"QuorIsFervEnable: FervMfgMode is on\n", "QuorIsFervEnable: FERV is enabled\n"}},
      {"no FERV memory",
       u"FervOn",
       u"FervMfgOn",
       u"FervMem0",
       false,
       {"QuorIsFervEnable: FERV memory size is 0\n"}},
      {"neither",
       u"FervOff",
       u"FervMfgOff",
       u"FervMem16G",
       false,
       {"QuorIsFervEnable: FERV is NOT enabled\n"}},
  };
  // One rule serves all three structures but changes and reports only what belongs to the one
  // being read. Message 3.3 therefore appears with SocketCommonRcConfig, while 3.1 and 3.2 appear
  // with SocketMemoryConfig.
  struct Written {
    const char* structure;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> bytes; // offset, value with FERV
    std::vector<const char*> messages;
  } written[] = {
      {"SocketMpLinkConfig", {{24, 0}}, {"1.Disable the SubNumaCluster (SNC2 or SNC4).\n"}},
      {"SocketCommonRcConfig",
       {{1, 1}, {3, 0}},
       {"2.Disabled Node Interleave.\n", "  3.3 MirrorMode == RAS_MODE_DISABLE\n"}},
      {"SocketMemoryConfig",
       {{384, 0}, {19, 0}},
       {"  3.1 RankSparing   == SPARING_DISABLED.\n",
        "  3.2 Partialmirror == PMIRROR_DISABLED.\n"}},
  };
  // The number in brackets changes whenever the rule's source is edited, so it is replaced by N
  // before comparing. The next test checks the numbers themselves.
  const std::regex line(R"(ApplyFervSetting\(\d+\): )");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Driver driver(Server({.strings = {{u"FervMfgMode", c.mfg},
                                      {u"FervCurrentSize", c.size},
                                      {u"SubNumaCluster", u"Auto"},
                                      {u"NodeInterleave", u"Auto"},
                                      {u"MemOpMode", u"Auto"}},
                          .defaults = {{u"FervMode", c.mode}},
                          .hob = {{"SocketMpLinkConfig", {{24, kPreset}}},
                                  {"SocketCommonRcConfig", {{1, kPreset}, {3, kPreset}}},
                                  {"SocketMemoryConfig", {{384, kPreset}, {19, kPreset}}}}}));
    // All three structures are read from the same driver, so the rule must evaluate FERV again and
    // print its full set of messages on each read.
    for (const Written& w : written) {
      SCOPED_TRACE(w.structure);
      std::vector<std::uint8_t> bytes;
      const std::string log =
          std::regex_replace(PrintedBy(driver, [&] { bytes = ReadAll(driver, w.structure); }), line,
                             "ApplyFervSetting(N): ");
      ASSERT_FALSE(bytes.empty());
      for (const auto& [offset, value] : w.bytes) {
        EXPECT_EQ(bytes[offset], c.enabled ? value : kPreset) << offset;
      }
      std::string expected = "ApplyFervSetting(N): Enter.\n";
      for (const char* check : c.checks) {
        expected += check;
      }
      // Exit is printed only when the changes were made. Without FERV the rule ends on the other
      // message and the bytes keep their preset.
      if (c.enabled) {
        for (const char* message : w.messages) {
          expected += std::string("ApplyFervSetting(N): ") + message;
        }
        expected += "ApplyFervSetting(N): Exit.\n";
      } else {
        expected += "ApplyFervSetting(N): There is no FERV on the system.\n";
      }
      EXPECT_TRUE(Contains(log, expected)) << log;
    }
  }
}

// "%d" in the FERV messages is the source line of the statement that prints the message.
TEST(FervSetting, MessagesCarryTheLineThatPrintsThem) {
  std::vector<std::string> source;
  std::ifstream file(std::string(DMAR_SOURCE_DIR) + "/Library/SetupLib/QuorFervRules.cpp");
  for (std::string text; std::getline(file, text);) {
    source.push_back(text);
  }
  ASSERT_FALSE(source.empty());
  Driver driver(Server(
      {.strings = {{u"FervCurrentSize", u"FervMem16G"}}, .defaults = {{u"FervMode", u"FervOn"}}}));
  std::string log = PrintedBy(driver, [&] {
    for (const char* structure :
         {"SocketMpLinkConfig", "SocketCommonRcConfig", "SocketMemoryConfig"}) {
      driver.Byte(structure, 0);
    }
    UINT8 data[4] = {};
    EXPECT_EQ(driver.Call<EFI_STATUS>("ApplyFervSetting", static_cast<const EFI_GUID*>(nullptr),
                                      static_cast<UINT8*>(data)),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(driver.Call<EFI_STATUS>("ApplyFervSetting", &gEfiSetupVariableGuid,
                                      static_cast<UINT8*>(nullptr)),
              EFI_INVALID_PARAMETER);
    driver.services().store().SetValue(u"FervCurrentSize", u"FervMem0");
    driver.Byte("Setup", 0);
  });
  const std::regex message(R"(ApplyFervSetting\((\d+)\): ([^\n]*)\n)");
  std::set<std::string> seen;
  for (std::sregex_iterator it(log.begin(), log.end(), message), end; it != end; ++it) {
    const std::size_t number = std::stoul((*it)[1]);
    const std::string text = (*it)[2];
    SCOPED_TRACE(text);
    ASSERT_GE(number, 1u);
    ASSERT_LE(number, source.size());
    const std::string& statement = source[number - 1];
    EXPECT_TRUE(Contains(statement, "FERV_PRINT(")) << statement;
    if (text.starts_with("Exit, Invalid Parameter")) {
      EXPECT_TRUE(Contains(statement, "DEBUG_ERROR")) << statement;
    } else {
      EXPECT_TRUE(Contains(statement, "\"%a(%d): " + text + "\\n\"")) << statement;
    }
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 9u); // every message of the rule
  EXPECT_TRUE(
      Contains(log, "): Exit, Invalid Parameter ((Namespace == NULL) || (Data == NULL)).\n"));
}

} // namespace
} // namespace test
