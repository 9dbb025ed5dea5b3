// dmarsim run's silicon and board report, the --cpu-revision query, and the profile keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "tools/dmarsim/Commands.h"

namespace {

namespace fs = std::filesystem;

// The report tests boot the simulator from a short TOML profile and look for exact lines in what
// it prints. RunProfile carries the profile through a temporary directory and returns the printed
// text, the exit code and the serial log, so a test can compare the report with what the boot
// logged. An optional query travels with the run and is answered in the same report. The last test
// does no run: it hands broken profiles straight to the parser.
struct RunOutput {
  std::string text;
  int code;
  std::string serialLog;
};

// An empty toml writes no file and passes an empty path to RunCommand. The directory name holds
// the process id, so test processes running side by side stay apart, while calls within one
// process reuse the name and rely on the removal at the end.
RunOutput RunProfile(const std::string& toml, const dmarsim::SiliconQuery& query = {}) {
  fs::path dir = fs::temp_directory_path() / ("dmarsim-silicon-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path;
  if (!toml.empty()) {
    path = (dir / "profile.toml").string();
    // The unnamed stream closes at the end of this statement, so the profile is fully written
    // before RunCommand opens it.
    std::ofstream(path) << toml;
  }
  std::ostringstream out;
  int code = dmarsim::RunCommand(path, (dir / "out").string(), out, query);
  std::ifstream log(dir / "out" / "serial.log", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. The log must be
  // read before the directory is removed.
  std::string serialLog((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  return {out.str(), code, serialLog};
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DmarsimSilicon, DefaultProfileReport) {
  dmarsim::SiliconQuery query;
  query.cpuRevision = dmarsim::SiliconQuery::CpuRevision{6, 0x55};
  RunOutput run = RunProfile("", query);
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(Has(run.text, "  Sockets present       0 1 (count 2)\n"));
  EXPECT_TRUE(Has(run.text, "  HBM                   absent\n"));
  EXPECT_TRUE(Has(run.text, "  Boot socket           0\n"));
  EXPECT_TRUE(Has(run.text, "  Processor type        6, stepping 0x8\n"));
  EXPECT_TRUE(Has(run.text, "  IIO stacks per socket 7\n"));
  EXPECT_TRUE(Has(run.text, "  Board CPU presence    0xC0; processors 3 and 4 not both present\n"));
  EXPECT_TRUE(Has(run.text, "    in 0x208/4 = 0xcf00\n"));
  EXPECT_TRUE(
      Has(run.text, "  IsCpuAndRevision(6, 0x55) = TRUE; record revision 0x55, index 14\n"));
}

// The queries are made in a boot of their own: what they print and the breakpoint of
// their assertion are shown with their answers and stay out of the boot's serial log.
TEST(DmarsimSilicon, QueriesAreKeptApartFromTheBoot) {
  dmarsim::SiliconQuery query;
  query.cpuRevision = dmarsim::SiliconQuery::CpuRevision{6, 0}; // below the lowest revision
  RunOutput run = RunProfile("[setup.SocketIioConfig]\nbytes = { 0 = 0 }\n"
                             "[tpm.tpm2]\npresent = true\n",
                             query);
  EXPECT_EQ(run.code, 0);
  EXPECT_FALSE(Has(run.serialLog, "Invalid Revision")) << run.serialLog;
  EXPECT_FALSE(Has(run.serialLog, "ASSERT")) << run.serialLog;
  // The boot's own last message must end the log; query output appended after it would break this.
  EXPECT_TRUE(run.serialLog.ends_with("ExtendPCR7CallBack END\n")) << run.serialLog;
  EXPECT_TRUE(Has(run.text, "Breakpoints taken: 0\n"));
  // The blank line straight after the log shows that the report's COM1 section ends where the file
  // does.
  EXPECT_TRUE(Has(run.text, "Serial output (COM1)\n" + run.serialLog + "\n")) << run.text;
  EXPECT_TRUE(Has(run.text, "  IsCpuAndRevision(6, 0x0) = FALSE; record revision 0x0, index 0\n"
                            "  Serial output of the queries (1 breakpoint(s) taken)\n"
                            "    IsCpuAndRevision: Invalid Revision input: 0x0\n"
                            "    ASSERT [DmaRemapDxe] "))
      << run.text;
}

TEST(DmarsimSilicon, FourSocketsWithHbm) {
  RunOutput run =
      RunProfile(std::string(test::kAllDmaOptionsOn) + "[silicon.kti]\nsocket_mask = 0xF\nhbm = 1\n"
                                                       "[silicon.hsiox]\npresence = 0x0F\n");
  EXPECT_TRUE(Has(run.text, "  Sockets present       0 1 2 3 (count 4)\n"));
  EXPECT_TRUE(Has(run.text, "  HBM                   present\n"));
  EXPECT_TRUE(Has(run.text, "  Board CPU presence    0x00; processors 3 and 4 present\n"));
}

// The recorded frequency, and whether the HOB gave it, the driver measured it or took its
// fallback.
TEST(DmarsimSilicon, PerformanceCounterFrequency) {
  struct Case {
    const char* timer; // [silicon.timer] keys
    // A tolerance of 0 demands equality. The measured cases allow 0.02 percent: 2.5e9 * 2e-4 is
    // 500,000 Hz either way.
    double hertz, tolerance;
    const char* source;
  };
  // The first case sets two different rates to show that the HOB's 1.8 GHz wins over the 2.5 GHz
  // of tsc_frequency. The last two both expect 2 GHz, so there the source text tells measurement
  // and fallback apart.
  const Case cases[] = {
      {"frequency_hob = 1800000000\ntsc_frequency = 2500000000\n", 1.8e9, 0,
       "from the frequency HOB"},
      {"tsc_frequency = 2500000000\n", 2.5e9, 2.5e9 * 2e-4, "measured against the PM timer"},
      {"", 2e9, 2e9 * 2e-4, "measured against the PM timer"},
      // Nothing answers at the PM timer's port: each wait gives up and the library takes its
      // fallback frequency.
      {"pm_timer = false\n", 2e9, 0, "the fallback: the PM timer did not advance"},
  };
  const std::string label = "  Performance counter   ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timer);
    RunOutput run = RunProfile(std::string(test::kAllDmaOptionsOn) + "[silicon.timer]\n" + c.timer);
    EXPECT_EQ(run.code, 0);
    std::size_t at = run.text.find(label);
    ASSERT_NE(at, std::string::npos) << run.text;
    std::size_t end = run.text.find('\n', at);
    // Keeps what lies between the label and the line's end; stod then reads the leading number and
    // stops at the unit.
    std::string line = run.text.substr(at + label.size(), end - at - label.size());
    EXPECT_NEAR(std::stod(line), c.hertz, c.tolerance);
    EXPECT_TRUE(Has(line, std::string(" Hz (") + c.source + ")")) << line;
  }
}

TEST(DmarsimSilicon, NoStaticPointerTableReportsNoProcessor) {
  RunOutput run = RunProfile(std::string(test::kAllDmaOptionsOn) +
                             "[silicon.static_pointer_table]\nhob = false\n");
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(Has(run.text, "  Processor type        unknown (no processor record)\n"));
  EXPECT_TRUE(Has(run.text, "  IIO stacks per socket 0\n"));
}

TEST(DmarsimSilicon, ProfileErrorsNameTheKey) {
  // Pairs a profile with the key its error message must name. 0x1000000 is 2^24, the first value
  // that needs more than 24 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"[silicon.hsiox]\nready_state = false\n", "ready_state"},
      {"[silicon.kti]\nchop = [1, 2, 3, 4, 5]\n", "chop"},
      {"[silicon.static_pointer_table]\nrecord = \"zero\"\n", "record"},
      {"[silicon.kti]\nmissing_block = 3\n", "missing_block"},
      {"[silicon.timer]\npm_timer_start = 0x1000000\n", "pm_timer_start"},
      {"[silicon.timer]\ntsc_hz = 1\n", "tsc_hz"},
  };
  for (const auto& [toml, key] : cases) {
    try {
      sim::ParseProfile(toml, "bad.toml");
      // Reached when the parser accepts the profile. It records a failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << toml;
    } catch (const sim::ProfileError& error) {
      EXPECT_TRUE(Has(error.what(), "bad.toml")) << error.what();
      EXPECT_TRUE(Has(error.what(), key)) << error.what();
    }
  }
}

} // namespace
