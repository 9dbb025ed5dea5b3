// The dmarsim command line as a shell sees it: exit codes and messages for bad arguments
// and files, strict numbers, and an output directory that holds one run's files only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tools/dmarsim/CommandLine.h"
#include "tools/DmarsimProcess.h"
#include "tools/dmarsim/Commands.h"

namespace {

namespace fs = std::filesystem;

using test::Dmarsim;
using test::Read;
using test::Result;
using test::TempDir;

TEST(DmarsimCommandLine, RefusalsNameTheArgumentAndExitWithTheirCode) {
  TempDir dir;
  const std::string empty = (dir.path / "empty.toml").string();
  std::ofstream(empty).close();
  const std::string comments = (dir.path / "comments.toml").string();
  std::ofstream(comments) << "# nothing but a comment\n";
  const std::string afile = (dir.path / "afile").string();
  std::ofstream(afile) << "x";
  const std::string missing = (dir.path / "missing.toml").string();
  const std::string folder = dir.path.string();
  const fs::path scratch = dir.path / "scratch";
  fs::create_directories(scratch);
  const std::string fifo = (dir.path / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string table =
      (fs::path(DMAR_SOURCE_DIR) / "tests/data/dmar/two-socket-server.dat").string();

  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> words; // each in the message on stderr
  };
  const Case cases[] = {
      {{}, 64, {"a subcommand is required: run, ", "decode", "options"}},
      {{"--bogus"}, 64, {"--bogus"}},
      {{"frobnicate"}, 64, {"unknown subcommand 'frobnicate'"}},
      {{"run", "--bogus"}, 64, {"--bogus", "dmarsim run --help"}},
      {{"run", "--profile"}, 64, {"--profile"}},
      {{"run", "--profile", ""}, 64, {"--profile", "empty"}}, // not the built-in profile
      {{"run", "--out", ""}, 64, {"--out", "empty"}},
      {{"run", "--cpu-revision", "6"}, 64, {"--cpu-revision"}},
      {{"run", "--cpu-revision", "x", "y"}, 64, {"--cpu-revision TYPE", "'x'"}},
      {{"run", "--cpu-revision", "0x6", "0x55x"}, 64, {"--cpu-revision REV", "'0x55x'"}},
      {{"run", "--cpu-revision", "256", "1"}, 64, {"--cpu-revision TYPE", "out of range"}},
      {{"run", "--cpu-revision", "6", "0x10000"}, 64, {"--cpu-revision REV", "out of range"}},
      {{"options"}, 64, {"STRUCTURE"}},
      {{"options", "Nope"}, 64, {"STRUCTURE", "'Nope'", "SocketIioConfig"}},
      {{"options", "SocketIioConfig", "18446744073709551616"}, 64, {"OFFSET", "out of range"}},
      {{"options", "SocketIioConfig", "-1"}, 64, {"OFFSET", "'-1'"}},
      // Refused before a buffer of that size is allocated.
      {{"options", "SocketIioConfig", "0", "0x100000000"}, 64, {"SIZE", "SocketIioConfig"}},
      {{"decode"}, 64, {"FILE"}},
      {{"decode", folder}, 1, {folder, "Is a directory"}},
      {{"decode", missing}, 1, {missing, "No such file or directory"}},
      {{"decode", fifo}, 1, {fifo, "not a regular file"}}, // refused, not waited on
      {{"decode", table, "--memory-map", afile}, 1, {afile, "not a number", "BIOS-e820"}},
      {{"lint"}, 64, {"one table"}},
      {{"lint", table, "--profile", comments}, 64, {"one table"}},
      {{"lint", "--profile", ""}, 64, {"--profile", "empty"}},
      {{"lint", "/dev/zero"}, 1, {"/dev/zero", "not a regular file"}},
      {{"diff", table}, 64, {"two tables"}},
      {{"diff", "-", "-"}, 64, {"'-' (standard input) can be only one of the two tables"}},
      {{"diff", table, missing}, 1, {missing, "No such file or directory"}},
      {{"diff", table, "--profile", empty}, 1, {empty, "empty"}},
      {{"run", "--profile", folder}, 1, {folder, "Is a directory"}},
      {{"run", "--profile", missing}, 1, {missing, "No such file or directory"}},
      {{"run", "--profile", "/dev/null"}, 1, {"/dev/null", "not a regular file"}},
      {{"run", "--profile", empty}, 1, {empty, "empty"}},
      {{"run", "--profile", "/dev/zero"}, 1, {"/dev/zero", "not a regular file"}},
      {{"run", "--profile", comments}, 1, {comments, "empty"}},
      {{"options", "--profile", empty, "Setup"}, 1, {empty, "empty"}},
      {{"run", "--out", afile}, 4, {"--out", afile, "Not a directory"}},
      {{"run", "--out", afile + "/sub"}, 4, {"--out", "Not a directory"}},
      {{"export", "--out", afile}, 4, {"--out", afile, "Not a directory"}},
      // Writable by its mode, but no file can be created there.
      {{"run", "--out", "/proc/self/fd"}, 4, {"--out /proc/self/fd: "}},
      {{"export", "--profile", folder}, 1, {folder, "Is a directory"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& arg : c.args) {
      line += arg + " ";
    }
    SCOPED_TRACE(line);
    const Result result = Dmarsim(c.args, scratch);
    EXPECT_EQ(result.code, c.code) << result.err;
    for (const std::string& word : c.words) {
      EXPECT_NE(result.err.find(word), std::string::npos) << result.err;
    }
    // Refused before anything is printed, so no report precedes the message.
    EXPECT_EQ(result.out, "");
  }

  if (geteuid() != 0) { // root reads a file whatever its mode
    const std::string locked = (dir.path / "locked.toml").string();
    std::ofstream(locked) << "name = \"x\"\n";
    fs::permissions(locked, fs::perms::none);
    const Result result = Dmarsim({"run", "--profile", locked}, scratch);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
  }
}

TEST(DmarsimCommandLine, VersionAndHelpShowTheExitCodes) {
  TempDir dir;
  const Result version = Dmarsim({"--version"}, dir.path);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("dmarsim ", 0), 0u) << version.out;
  for (const char* subcommand : {"run", "decode", "options", "export", "lint", "diff"}) {
    const Result help = Dmarsim({subcommand, "--help"}, dir.path);
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find(dmarsim::kExitCodeHelp), std::string::npos) << help.out;
  }
}

TEST(DmarsimCommandLine, NumbersAreTheWholeArgumentInRange) {
  struct Case {
    const char* text;
    std::uint64_t max;
    std::uint64_t value; // when accepted
    const char* refusal; // in the message when refused, else nullptr
  };
  const Case cases[] = {
      {"0", 255, 0, nullptr},
      {"255", 255, 255, nullptr},
      {"0xfF", 255, 255, nullptr},
      {"0X10", 255, 16, nullptr},
      {"010", 255, 10, nullptr}, // decimal, not octal
      {"18446744073709551615", UINT64_MAX, UINT64_MAX, nullptr},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, UINT64_MAX, nullptr},
      {"256", 255, 0, "out of range"},
      {"0x100", 255, 0, "out of range"},
      {"18446744073709551616", UINT64_MAX, 0, "out of range"},
      {"0x10000000000000000", UINT64_MAX, 0, "out of range"},
      {"", 255, 0, "not a number"},
      {"0x", 255, 0, "not a number"},
      {"-1", 255, 0, "not a number"},
      {"+1", 255, 0, "not a number"},
      {" 1", 255, 0, "not a number"},
      {"1 ", 255, 0, "not a number"},
      {"0x55x", 0xFFFF, 0, "not a number"},
      {"1e3", 0xFFFF, 0, "not a number"},
      {"12a", 0xFFFF, 0, "not a number"},
      {"99999999999999999999x", UINT64_MAX, 0, "not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.refusal == nullptr) {
      EXPECT_EQ(dmarsim::ParseNumber(c.text, "ARG", c.max), c.value);
      continue;
    }
    try {
      dmarsim::ParseNumber(c.text, "ARG", c.max);
      ADD_FAILURE() << "accepted";
    } catch (const dmarsim::UsageError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind("ARG: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    }
  }
}

// A run leaves only its own files: an earlier run's event log or table is removed, files
// that are not outputs of a run are left alone, and the report lists both. Outputs are
// written as new files.
TEST(DmarsimCommandLine, EachRunRemovesTheOutputsItDidNotWrite) {
  TempDir dir;
  const fs::path out = dir.path / "out";
  std::ostringstream first;
  ASSERT_EQ(dmarsim::RunCommand(std::string(DMAR_SOURCE_DIR) + "/profiles/dma-disabled.toml",
                                out.string(), first),
            0);
  ASSERT_TRUE(fs::exists(out / "eventlog.bin"));
  std::ofstream(out / "notes.txt") << "mine";
  // A file linked to an earlier output keeps that run's bytes.
  fs::create_hard_link(out / "serial.log", dir.path / "kept.log");
  const std::string firstLog = Read(out / "serial.log");

  const fs::path profile = dir.path / "no-fetch.toml";
  std::ofstream(profile) << "extends = \"default\"\n[boot]\nfetch_table = false\n";
  std::ostringstream second;
  ASSERT_EQ(dmarsim::RunCommand(profile.string(), out.string(), second), 0);
  const std::string report = second.str();
  EXPECT_FALSE(fs::exists(out / "eventlog.bin"));
  EXPECT_FALSE(fs::exists(out / "DMAR.dat"));
  EXPECT_TRUE(fs::exists(out / "serial.log"));
  EXPECT_EQ(Read(out / "notes.txt"), "mine");
  EXPECT_EQ(Read(dir.path / "kept.log"), firstLog);
  EXPECT_NE(Read(out / "serial.log"), firstLog);
  EXPECT_NE(report.find("wrote " + (out / "serial.log").string() + "\n"), std::string::npos);
  EXPECT_NE(report.find("removed " + (out / "eventlog.bin").string()), std::string::npos) << report;
  EXPECT_NE(report.find("removed " + (out / "DMAR.dat").string()), std::string::npos);
  EXPECT_EQ(report.find("wrote " + (out / "DMAR.dat").string()), std::string::npos);
}

// lint and diff exit with their verdict; decode reads standard input for "-".
TEST(DmarsimCommandLine, LintAndDiffExitWithTheirVerdict) {
  TempDir dir;
  const fs::path data = fs::path(DMAR_SOURCE_DIR) / "tests/data/dmar";
  const std::string server = (data / "two-socket-server.dat").string();
  const std::string zeroBase = (data / "compiler-template.dat").string();
  const std::string q35 = (fs::path(DMAR_SOURCE_DIR) / "profiles/qemu-q35.toml").string();
  const std::string map = (dir.path / "e820").string();
  std::ofstream(map) << "BIOS-e820: [mem 0x000000006c000000-0x000000006cffffff] reserved\n";

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string part; // of stdout
  };
  const Case cases[] = {
      {{"lint", server}, 0, "skipped rmrr-not-reserved"},
      {{"lint", server, "--memory-map", map}, 0, "0 errors, 0 warnings."},
      {{"lint", zeroBase}, 1, "error   [030h] drhd-zero-base: "},
      {{"lint", "--json", zeroBase}, 1, "\"offset\": 48"},
      {{"lint", "--profile", q35}, 0, "0 errors"},
      {{"diff", server, server}, 0, "equal as structures"},
      {{"diff", "--profile", q35, "--profile", q35}, 0, "equal as structures"},
      {{"diff", server, "--profile", q35}, 5, "--- A " + server + "\n+++ B profile " + q35},
      {{"diff", "--json", "--profile", q35, server}, 5, "\"equal\": false"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& arg : c.args) {
      line += arg + " ";
    }
    SCOPED_TRACE(line);
    const Result result = Dmarsim(c.args, dir.path);
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_NE(result.out.find(c.part), std::string::npos) << result.out;
  }

  const std::string command = std::string("'") + DMARSIM_BINARY + "' decode - <'" + server +
                              "' >'" + (dir.path / "stdin").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(Read(dir.path / "stdin").find("DMAR table image, 576 bytes"), std::string::npos);
}

} // namespace
