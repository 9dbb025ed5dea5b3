// dmarsim run on the FERV and memory-test profile: the consumers' reads after the entry,
// the messages they make in read order, and the resizable-BAR PCD in the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "TestSupport.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/Report.h"

namespace {

namespace fs = std::filesystem;

// Binary mode leaves the bytes as they are, so the same helper serves for the serial log and for
// the published table.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FervMemoryTestProfile, RunShowsTheRulesInReadOrder) {
  const fs::path dir = fs::temp_directory_path() / ("ferv-profile-" + std::to_string(getpid()));
  // The default run writes below the first run's directory, so the two sets of files stay apart
  // and one remove_all clears both.
  const fs::path defaultDir = dir / "default";
  std::ostringstream report, defaultReport;
  const std::string profile = std::string(DMAR_SOURCE_DIR) + "/profiles/ferv-memory-test.toml";
  ASSERT_EQ(dmarsim::RunCommand(profile, dir.string(), report), 0) << report.str();
  ASSERT_EQ(dmarsim::RunCommand("", defaultDir.string(), defaultReport), 0);
  const std::string text = report.str();
  // One long string is searched for, so the five structures must appear in this order, each with
  // Success and with nothing between them.
  EXPECT_NE(text.find("Setup structures read after the entry (profile [boot] option_reads)\n"
                      "  SocketMpLinkConfig: Success\n  SocketCommonRcConfig: Success\n"
                      "  SocketMemoryConfig: Success\n  Setup: Success\n  PchSetup: Success\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  PcdPcieResizableBarSupport = TRUE (token 0x2A): written 1 time(s)\n"),
            std::string::npos)
      << text;
  // The default profile serves as the contrast: with no read of Setup, the rule that sets the PCD
  // doesn't run and the value stays FALSE.
  EXPECT_NE(
      defaultReport.str().find(
          "  PcdPcieResizableBarSupport = FALSE (token 0x2A): not written (no read of Setup)\n"),
      std::string::npos);

  // The FERV steps come in the order the structures are read; the health-check dump of
  // the SocketMemoryConfig read comes before its FERV steps.
  const std::string log = ReadText(dir / "serial.log");
  // Marks where the last message was found. Each search starts there, so the messages must appear
  // in the listed order, while other output may stand between them. A message that occurs only
  // before this point counts as missing.
  std::size_t at = 0;
  for (const char* part :
       {"1.Disable the SubNumaCluster (SNC2 or SNC4).\n", "2.Disabled Node Interleave.\n",
        "3.3 MirrorMode == RAS_MODE_DISABLE\n",
        "ApplyFactoryMemTestSettings(): AdvMemTestOptions = 0x70000\n",
        "ApplyHbmFactoryMemTestSettings(): HbmMemTest = 0x1\n", "AdvMemTestRankListNumEntries: 3\n",
        "AdvMemTestRankList[0] - Rank...: 5\n", "AdvMemTestRankList[1] - Data...: 0xFFFFFFFF\n",
        "AdvMemTestRankList[2] - Dimm...: 1\n", "3.1 RankSparing   == SPARING_DISABLED.\n",
        "3.2 Partialmirror == PMIRROR_DISABLED.\n",
        "ApplyWheaErrInjSupportEn(): WheaPcieErrInjEn = 0x1\n",
        "ApplyCmciSettings(): CloakingEn = 0\n"}) {
    const std::size_t found = log.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found;
  }
  // Entry 1 holds 0xFFFFFFFF and must be logged as raw data only, without being split into fields
  // such as the rank and DIMM shown for entries 0 and 2.
  EXPECT_EQ(log.find("AdvMemTestRankList[1] - Socket"), std::string::npos);
  // The rules change options, never the published table.
  EXPECT_EQ(ReadText(dir / "DMAR.dat"), ReadText(defaultDir / "DMAR.dat"));
  fs::remove_all(dir);
}

// The trace names the rule steps that change bytes, with old and new values.
TEST(FervMemoryTestProfile, TraceNamesTheRulesThatWrite) {
  struct Case {
    const char* structure;
    std::uint64_t offset, size;
    const char* step;
    const char* expected; // after the step's name
  } cases[] = {
      {"SocketCommonRcConfig", 0, 8, "ApplyFervSetting",
       ": Success\n    0x0001        00 -> 01\n    0x0003        00 -> 00\n"},
      // Fault-resilient mode turned partial mirroring on; FERV turns it off. The profile's
      // reads before this one left the bytes the rules wrote, not the setup HOB's.
      {"SocketMemoryConfig", 19, 1, "ApplyAttributeMapTables",
       ": Success\n    0x0013        00 -> 01\n"},
      {"SocketMemoryConfig", 19, 1, "ApplyFervSetting",
       ": Success\n    0x0013        01 -> 00  (setup HOB 00)\n"},
      {"SocketMpLinkConfig", 24, 1, "ApplyFervSetting",
       ": Success\n    0x0018        02 -> 00  (setup HOB 00)\n"},
      // The profile's own SocketMemoryConfig read came first and left the list cached; the
      // entry whose attribute cannot be read is named.
      {"SocketMemoryConfig", 781, 2, "ApplyMHCMemTestSettings",
       ": Success (a read failed: \"QuorMemHealthCheckOption01\" (Device Error))\n"
       "    0x030D        03 -> 03  (setup HOB 00)\n    0x030E        45 -> 45  (setup HOB 00)\n"},
      {"PchSetup", 82, 3, "ApplySataRaidSettings", ": Success\n    0x0052        00 -> 01\n"},
      {"Setup", 145, 1, "ApplyCmciSettings",
       ": Success\n    0x0091        01 -> 00  (setup HOB 00)\n"},
  };
  const std::string profile = std::string(DMAR_SOURCE_DIR) + "/profiles/ferv-memory-test.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.structure);
    std::ostringstream out;
    dmarsim::OptionsRequest request{profile, c.structure, c.offset, c.size, true};
    ASSERT_EQ(dmarsim::OptionsCommand(request, out), 0) << out.str();
    const std::string expected = "  " + test::Step(c.step) + c.expected;
    EXPECT_NE(out.str().find(expected), std::string::npos) << expected << "\n" << out.str();
  }
}

TEST(FervMemoryTestProfile, FailingResizableBarPcdIsReported) {
  // Setup is read twice, so the rule tries to set the PCD twice. With fail_set both attempts are
  // refused, which explains the expected count of 2 written, 2 failed, and the value that stays
  // FALSE.
  sim::Boot boot(test::Profile(std::string(test::kAllDmaOptionsOn) + R"(
[boot]
option_reads = ["Setup", "Setup"]
[attributes.values]
PcieResizBar = "Enabled"
[[pcd]]
space = "3DF141BA-47EB-45B3-98C2-3041AF59DA19"
token = 0x2A
type = "bool"
value = false
fail_set = "Device Error"
)"));
  boot.Run();
  std::ostringstream report;
  // The report is printed straight from the finished boot, so this test needs no output directory.
  dmarsim::PrintReport(boot, report);
  EXPECT_NE(report.str().find("  PcdPcieResizableBarSupport = FALSE (token 0x2A): written 2 "
                              "time(s), 2 failed (Device Error)\n"),
            std::string::npos)
      << report.str();
  // The failure must also be visible in the driver's own serial output, not only in the
  // simulator's report.
  EXPECT_NE(test::Com1(boot).find("Couldn't update PcdPcieResizableBarSupport to TRUE.\n"),
            std::string::npos);
}

TEST(FervMemoryTestProfile, OptionReadsNameSetupStructures) {
  try {
    // A valid name comes first, so the message has to pick out the entry at fault and not merely
    // name the key.
    test::Profile("[boot]\noption_reads = [\"Setup\", \"Nowhere\"]\n");
    ADD_FAILURE() << "accepted an unknown structure";
  } catch (const sim::ProfileError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("key 'boot.option_reads': 'Nowhere' is not a setup "
                        "structure"),
              std::string::npos)
        << error.what();
  }
}

} // namespace
