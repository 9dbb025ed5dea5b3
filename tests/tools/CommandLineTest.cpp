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

#include "TestSupport.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/DmarsimProcess.h"
#include "tools/dmarsim/Commands.h"

namespace {

namespace fs = std::filesystem;

using test::Dmarsim;
using test::Read;
using test::Result;
using test::TempDir;

// The program is started once per row, and its exit code, its stderr and its empty stdout are
// checked together. The files made first are shared by the rows, so each stays as it is until the
// loop has ended.
TEST(DmarsimCommandLine, RefusalsNameTheArgumentAndExitWithTheirCode) {
  TempDir dir;
  const std::string empty = (dir.path / "empty.toml").string();
  // The stream is opened and closed without a write, which leaves a file of zero bytes. The
  // comments file below has bytes but no key, and both must be refused as empty.
  std::ofstream(empty).close();
  const std::string comments = (dir.path / "comments.toml").string();
  // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the program under test opens it. The other one-line writes here rely on the
  // same thing.
  std::ofstream(comments) << "# nothing but a comment\n";
  const std::string afile = (dir.path / "afile").string();
  std::ofstream(afile) << "x";
  // This path is only named and no file is made for it, so opening it fails with the system's "No
  // such file or directory".
  const std::string missing = (dir.path / "missing.toml").string();
  const std::string slip = (dir.path / "slip.toml").string();
  // The misspelt key stands on the third line, and in the first [[remap]] table. The row that uses
  // this file therefore expects ":3:" and "remap[1]", where the index counts from 1.
  std::ofstream(slip) << "[[remap]]\ntype = \"DRHD\"\nregistr_base = 0xFED90000\n";
  const std::string folder = dir.path.string();
  const fs::path scratch = dir.path / "scratch";
  fs::create_directories(scratch);
  const std::string fifo = (dir.path / "fifo").string();
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A program
  // that opened it like a plain file would hang the test instead of failing it. The assertion
  // stops the test if the FIFO cannot be made, since its row would then report a missing file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // This is a table that decodes, given by its full path so that the working directory does not
  // matter. In the rows that use it the refusal has to come from the other argument.
  const std::string table =
      (fs::path(DMAR_SOURCE_DIR) / "tests/data/dmar/two-socket-server.dat").string();

  // One command line and what it must lead to. The words are looked for one by one, so neither
  // their order nor the text between them is fixed, and a message can be reworded around them.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> words; // each in the message on stderr
  };
  // The code follows the kind of refusal: 64 for arguments that do not parse or do not fit
  // together, 1 for an input that cannot be read or holds nothing usable, 4 for an output
  // directory that cannot be used. The numeric rows sit at the edges: TYPE takes 6 but not 256,
  // REV does not take 0x10000, and OFFSET refuses 18446744073709551616, one above the largest
  // 64-bit number. Where both values are bad, as in "x" "y", the message names TYPE. Standard
  // input can be read once, so "-" may stand for one table of a diff only.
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
      {{"diff", "--profile", "-", "-"}, 64, {"'-' (standard input) can be only one"}},
      {{"diff", "--profile", "-", "--profile", "-"}, 64, {"'-' (standard input) can be only one"}},
      {{"diff", table, missing}, 1, {missing, "No such file or directory"}},
      {{"diff", table, "--profile", empty}, 1, {empty, "empty"}},
      {{"run", "--profile", folder}, 1, {folder, "Is a directory"}},
      {{"run", "--profile", missing}, 1, {missing, "No such file or directory"}},
      {{"run", "--profile", "/dev/null"}, 1, {"/dev/null", "not a regular file"}},
      {{"run", "--profile", empty}, 1, {empty, "empty"}},
      {{"run", "--profile", "/dev/zero"}, 1, {"/dev/zero", "not a regular file"}},
      {{"run", "--profile", comments}, 1, {comments, "empty"}},
      {{"run", "--profile", slip},
       1,
       {slip + ":3: unknown key 'remap[1].registr_base'; did you "
               "mean 'register_base'?"}},
      {{"run", "--profile", "-"}, 1, {"standard input: the profile is empty"}}, // </dev/null
      {{"options", "--profile", empty, "Setup"}, 1, {empty, "empty"}},
      {{"run", "--out", afile}, 4, {"--out", afile, "Not a directory"}},
      {{"run", "--out", afile + "/sub"}, 4, {"--out", "Not a directory"}},
      {{"export", "--out", afile}, 4, {"--out", afile, "Not a directory"}},
      // Writable by its mode, but no file can be created there.
      {{"run", "--out", "/proc/self/fd"}, 4, {"--out /proc/self/fd: "}},
      {{"export", "--profile", folder}, 1, {folder, "Is a directory"}},
  };
  for (const Case& c : cases) {
    // The joined arguments serve the failure trace only. The program gets the vector itself, so an
    // empty argument stays an argument of its own, though it shows here as nothing but an extra
    // space.
    std::string line;
    for (const auto& arg : c.args) {
      line += arg + " ";
    }
    SCOPED_TRACE(line);
    const Result result = Dmarsim(c.args, scratch);
    // These checks do not end the test, so one wrong row still lets the rows after it run. The
    // program's stderr is printed with a mismatch because it says which refusal came instead.
    EXPECT_EQ(result.code, c.code) << result.err;
    for (const std::string& word : c.words) {
      EXPECT_NE(result.err.find(word), std::string::npos) << result.err;
    }
    // Refused before anything is printed, so no report precedes the message.
    EXPECT_EQ(result.out, "");
  }

  if (geteuid() != 0) { // root reads a file whatever its mode
    const std::string locked = (dir.path / "locked.toml").string();
    // The profile is written before its mode is cleared, because this user could not open it for
    // writing afterwards. It holds a key, so a refusal for being empty cannot stand in for the one
    // expected.
    std::ofstream(locked) << "name = \"x\"\n";
    // Without options this call replaces the mode, so all permission bits are cleared, the owner's
    // read bit among them.
    fs::permissions(locked, fs::perms::none);
    const Result result = Dmarsim({"run", "--profile", locked}, scratch);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
  }
}

// Asking for the version or for help is a success: the text goes to stdout and the exit code is 0,
// unlike the refusals above, which print to stderr.
TEST(DmarsimCommandLine, VersionAndHelpShowTheExitCodes) {
  TempDir dir;
  const Result version = Dmarsim({"--version"}, dir.path);
  EXPECT_EQ(version.code, 0);
  // A reverse search that starts at index 0 can match at index 0 only, so this is a test for a
  // prefix. The version after the name is left open and a new release does not break the test.
  EXPECT_EQ(version.out.rfind("dmarsim ", 0), 0u) << version.out;
  // The list is kept by hand, so a new subcommand is covered only once it is added here.
  for (const char* subcommand : {"run", "decode", "options", "export", "lint", "diff"}) {
    const Result help = Dmarsim({subcommand, "--help"}, dir.path);
    EXPECT_EQ(help.code, 0);
    // The expected text is the program's own constant, so the exit codes can be reworded in one
    // place while the test still proves that each of these help texts carries them.
    EXPECT_NE(help.out.find(dmarsim::kExitCodeHelp), std::string::npos) << help.out;
  }
}

// The parser is called directly here, without a process, so that many spellings can be tried and
// the accepted value itself compared.
TEST(DmarsimCommandLine, NumbersAreTheWholeArgumentInRange) {
  // A row is either an accepted text with its value or a refused text with a part of the message.
  // The refusal decides which: the value is not looked at when a refusal is given.
  struct Case {
    const char* text;
    // The largest value accepted, itself included: with 255 here "255" passes and "256" is out of
    // range.
    std::uint64_t max;
    std::uint64_t value; // when accepted
    const char* refusal; // in the message when refused, else nullptr
  };
  // A 0x or 0X prefix selects hexadecimal and everything else is decimal. The 64-bit rows need
  // overflow to be noticed while the digits are added up: 18446744073709551616 is 2 to the 64th
  // and would wrap to 0, which is below any maximum. The last row fixes which refusal wins: its
  // digits overflow, but the trailing x makes it "not a number", so the text has to be checked to
  // its end before the range is reported.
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
      // A refusal thrown here is caught by no handler of the loop. It fails the test and the
      // remaining rows are not tried.
      EXPECT_EQ(dmarsim::ParseNumber(c.text, "ARG", c.max), c.value);
      continue;
    }
    // The exception is caught by hand because its message is checked as well as its type. An
    // exception of another type passes this handler and fails the test.
    try {
      dmarsim::ParseNumber(c.text, "ARG", c.max);
      // Reached only when the parser returned instead of throwing. The failure is recorded and the
      // loop goes on.
      ADD_FAILURE() << "accepted";
    } catch (const dmarsim::UsageError& error) {
      const std::string message = error.what();
      // The message must open with the name handed to the parser, which is how a user learns which
      // of several numbers was wrong.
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
  // The directory is only named here and not created: making it is left to the first run.
  const fs::path out = dir.path / "out";
  std::ostringstream first;
  // The command is called in this process and writes its report to the stream passed in. Both runs
  // must succeed for the later comparisons to mean anything, hence the assertions.
  ASSERT_EQ(dmarsim::RunCommand(std::string(DMAR_SOURCE_DIR) + "/profiles/dma-disabled.toml",
                                out.string(), first),
            0);
  // Without this check the later test that the event log is gone would also pass if the first run
  // had never written one.
  ASSERT_TRUE(fs::exists(out / "eventlog.bin"));
  std::ofstream(out / "notes.txt") << "mine";
  // A file linked to an earlier output keeps that run's bytes.
  fs::create_hard_link(out / "serial.log", dir.path / "kept.log");
  // The first run's bytes are kept in memory because the second run replaces the file of that
  // name. They are compared with both the linked file and the new log below.
  const std::string firstLog = Read(out / "serial.log");

  const fs::path profile = dir.path / "no-fetch.toml";
  // With the table not fetched, the second run has neither an event log nor a table to write. That
  // leaves the first run's two files as leftovers in the same directory, which is what the test
  // needs.
  std::ofstream(profile) << "extends = \"default\"\n[boot]\nfetch_table = false\n";
  std::ostringstream second;
  ASSERT_EQ(dmarsim::RunCommand(profile.string(), out.string(), second), 0);
  const std::string report = second.str();
  EXPECT_FALSE(fs::exists(out / "eventlog.bin"));
  EXPECT_FALSE(fs::exists(out / "DMAR.dat"));
  EXPECT_TRUE(fs::exists(out / "serial.log"));
  EXPECT_EQ(Read(out / "notes.txt"), "mine");
  // A hard link is a second name for the same file. Had the second run truncated the log and
  // written into it, these bytes would have changed too, so equality proves that a new file took
  // over the name.
  EXPECT_EQ(Read(dir.path / "kept.log"), firstLog);
  // This guards the check before it: if the second run had not written a log at all, the linked
  // file would also be unchanged.
  EXPECT_NE(Read(out / "serial.log"), firstLog);
  // The newline pins the end of the path in the "wrote" line. The "removed" lines are matched
  // without one, so more text may follow the path there.
  EXPECT_NE(report.find("wrote " + (out / "serial.log").string() + "\n"), std::string::npos);
  EXPECT_NE(report.find("removed " + (out / "eventlog.bin").string()), std::string::npos) << report;
  EXPECT_NE(report.find("removed " + (out / "DMAR.dat").string()), std::string::npos);
  // A file must not be reported as both written and removed.
  EXPECT_EQ(report.find("wrote " + (out / "DMAR.dat").string()), std::string::npos);
}

// lint and diff exit with their verdict; decode reads standard input for "-".
TEST(DmarsimCommandLine, LintAndDiffExitWithTheirVerdict) {
  TempDir dir;
  const fs::path data = fs::path(DMAR_SOURCE_DIR) / "tests/data/dmar";
  const std::string server = (data / "two-socket-server.dat").string();
  // The first unit of this table, at offset 030h, has a register base of zero, so it supplies the
  // lint error for the rows that expect exit code 1.
  const std::string zeroBase = (data / "compiler-template.dat").string();
  const std::string q35 = (fs::path(DMAR_SOURCE_DIR) / "profiles/qemu-q35.toml").string();
  const std::string map = (dir.path / "e820").string();
  // One line in the form the Linux kernel logs, reserving the 16 MiB from 0x6C000000. With it the
  // lint can check the server table's reserved regions, and it finds nothing; without it the rule
  // is listed as skipped.
  std::ofstream(map) << "BIOS-e820: [mem 0x000000006c000000-0x000000006cffffff] reserved\n";

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string part; // of stdout
  };
  // A lint exits with 0 even when a rule was skipped, and with 1 when it found an error. A diff
  // exits with 0 for equal tables and 5 for different ones, so a difference cannot be mistaken for
  // a file that could not be read. The text form's 030h and the JSON form's 48 are the same
  // offset. Tables and profiles can be mixed, and the first one given is side A.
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

  // A shell is needed for the redirections. The single quotes keep a path with spaces in one
  // piece.
  const std::string command = std::string("'") + DMARSIM_BINARY + "' decode - <'" + server +
                              "' >'" + (dir.path / "stdin").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(Read(dir.path / "stdin").find("DMAR table image, 576 bytes"), std::string::npos);

  // A profile on standard input has no directory: a relative extends says where it looked.
  std::ofstream(dir.path / "relative.toml") << "extends = \"nowhere.toml\"\n";
  // The profile comes through a redirection, so the program has no file name for it. The message
  // then has to say "standard input:1" and explain where the relative path was looked up.
  const std::string profile = std::string("'") + DMARSIM_BINARY + "' run --profile - <'" +
                              (dir.path / "relative.toml").string() + "' 2>'" +
                              (dir.path / "stderr").string() + "'";
  // The call returns a wait status and not the exit code, so the code has to be extracted.
  // Comparing with 0 above needs no such step, since a status of 0 already means a normal exit
  // with code 0.
  EXPECT_EQ(WEXITSTATUS(std::system(profile.c_str())), 1);
  EXPECT_NE(Read(dir.path / "stderr")
                .find("standard input:1: key 'extends': cannot read nowhere.toml: No such file or "
                      "directory (from standard input, a path is taken from the current "
                      "directory)"),
            std::string::npos)
      << Read(dir.path / "stderr");
}

// The headline's lines for DMA on, DMA off, a TPM 1.2, no TPM, a failed entry, a TPM that
// refuses and no End of DXE; and the warnings, which leave the exit status alone.
TEST(DmarsimCommandLine, RunOpensWithTheHeadlineAndTheWarnings) {
  TempDir dir;
  const fs::path profiles = fs::path(DMAR_SOURCE_DIR) / "profiles";
  const std::string disabled = (profiles / "dma-disabled.toml").string();
  // Writes a profile into the temporary directory and returns its path, so that a row can hold its
  // profile's text in place. The file is complete on return because the stream lives for one
  // statement only.
  const auto write = [&](const std::string& name, const std::string& toml) {
    std::ofstream(dir.path / name) << toml;
    return (dir.path / name).string();
  };
  // The text for the two overlay steps comes from a helper, so the rows do not repeat it and stay
  // right when that text changes.
  const std::string remapRule = test::Step("ApplyX2ApicAndVtSettings");
  const std::string mapStep = test::Step("ApplyAttributeMapTables");
  // The working table's allocation, failed: the entry fails and closes its event.
  const std::string offToml = "extends = \"" + disabled + "\"\n";
  // The number of the 4096-byte allocation is looked up with the very profile that failed.toml
  // extends. Another profile could allocate in a different order, and the number would then hit
  // some other allocation.
  const std::uint64_t table = test::AllocationSerial(offToml, 4096);
  ASSERT_NE(table, 0u);
  // The lines are looked for one by one, so a row lists just those that its profile is about.
  struct Case {
    std::string profile;
    int code;
    std::vector<std::string> lines; // each a whole line of standard output
  };
  // The rows vary one thing at a time. In no-tpm-off.toml byte 0 of SocketIioConfig is set to 0,
  // which the headline reports as DmaRemapEnabled 0. In refused.toml TPM 2.0 fails, so the event
  // goes through TPM 1.2 and the run still exits with 0. Only the failed entry gives 2. The file
  // scratch.toml extends nothing, so the attributes that the default profile would supply are
  // missing, and the warning names the bytes this leaves at zero.
  const Case cases[] = {
      {(profiles / "default.toml").string(),
       0,
       {"DMA remapping:  on   DmaRemapEnabled 1: " + remapRule + ": ProcX2Apic=\"Enabled\"",
        "DMA protection: on   DmaProtectionEnabled 1: " + mapStep +
            ", after its rows: PCD 0x2=0x3 ProcVirtualization=\"Enabled\" BootMode=\"Uefi\" "
            "KernelDmaProtection=\"Enabled\"",
        "Measurement:    nothing to measure: none of DmaRemapEnabled, DmaProtectionEnabled and "
        "DmaProtectionPolicy is 0, and the entry registered no End-of-DXE notification",
        "End of DXE:     signalled; nothing measured"}},
      {disabled,
       0,
       {"DMA remapping:  off  DmaRemapEnabled 0: " + remapRule +
            ": ProcX2Apic=\"Disabled\" ProcVirtualization=\"Disabled\"",
        "DMA protection: off  DmaProtectionEnabled 0: " + mapStep + ", after its rows: PCD 0x2=0x0",
        "Measurement:    will measure \"DMA Protection Disabled\" into PCR[7] at End of DXE, "
        "through TPM 2.0 (DmaRemapEnabled, DmaProtectionEnabled and DmaProtectionPolicy are 0)",
        "End of DXE:     signalled: \"DMA Protection Disabled\" measured into PCR[7] through "
        "TPM 2.0"}},
      {(profiles / "qemu-q35-dma-off-tpm12.toml").string(),
       0,
       {"DMA remapping:  off  DmaRemapEnabled 0: setup HOB (the profile's byte; no step wrote it)",
        "Measurement:    will measure \"DMA Protection Disabled\" into PCR[7] at End of DXE, "
        "through TPM 1.2 (DmaRemapEnabled is 0)",
        "End of DXE:     signalled: \"DMA Protection Disabled\" measured into PCR[7] through "
        "TPM 1.2"}},
      {(profiles / "qemu-q35-no-tpm.toml").string(),
       0,
       {"DMA protection: on   DmaProtectionEnabled 1: setup HOB (the profile's byte): " + mapStep +
            ", its writer on the built-in profile, returned Not Found",
        "End of DXE:     signalled; nothing measured"}},
      // A read that fails keeps the step that would have written the byte from writing it.
      {write("failed-read.toml",
             "extends = \"default\"\n[attributes.errors]\nProcX2Apic = \"Device Error\"\n"),
       0,
       {"DMA remapping:  on   DmaRemapEnabled 1: setup HOB (the profile's byte): " + remapRule +
            ", its writer on the built-in profile, could not read \"ProcX2Apic\" (Device Error)",
        "DMA protection: on   DmaProtectionEnabled 1: setup HOB (the profile's byte): " + mapStep +
            ", its writer on the built-in profile, stopped at \"ProcX2Apic\" (Device Error)"}},
      {write("no-tpm-off.toml", "extends = \"" + (profiles / "qemu-q35-no-tpm.toml").string() +
                                    "\"\n[setup.SocketIioConfig]\nbytes = { 0 = 0 }\n"),
       0,
       {"Measurement:    must measure (DmaRemapEnabled is 0), but the platform has no TPM "
        "interface",
        "End of DXE:     signalled: no TPM interface to measure through: nothing measured"}},
      {write("failed.toml",
             offToml + "[faults]\nfail_allocations = [" + std::to_string(table) + "]\n"),
       2,
       {"Measurement:    decided to measure (DmaRemapEnabled, DmaProtectionEnabled and "
        "DmaProtectionPolicy are 0), but the entry failed (Out of Resources) and closed its "
        "End-of-DXE event",
        "End of DXE:     signalled; the driver's notification was closed: nothing measured"}},
      {write("refused.toml", offToml + "[tpm.tpm2]\nfail = \"Device Error\"\n"),
       0,
       {"Measurement:    will measure \"DMA Protection Disabled\" into PCR[7] at End of DXE, "
        "through TPM 1.2 (DmaRemapEnabled, DmaProtectionEnabled and DmaProtectionPolicy are 0)",
        "End of DXE:     signalled: TPM 2.0 refused the event (Device Error); \"DMA Protection "
        "Disabled\" measured into PCR[7] through TPM 1.2"}},
      {write("no-end.toml", offToml + "[boot]\nend_of_dxe = false\n"),
       0,
       {"End of DXE:     not signalled (the profile's [boot] end_of_dxe is false)"}},
      // An attribute a slip away from one the overlay reads, by an edit or by case.
      {write("slips.toml", "extends = \"default\"\n[attributes.values]\nProcX2apic = "
                           "\"Enabled\"\n[attributes.errors]\nkerneldmaprotection = 5\n"),
       0,
       {"warning: attribute \"ProcX2apic\" ([attributes.values]) is read by no overlay step; "
        "did you mean \"ProcX2Apic\"?",
        "warning: attribute \"kerneldmaprotection\" ([attributes.errors]) is read by no overlay "
        "step; did you mean \"KernelDmaProtection\"?"}},
      // Written from nothing: the DMA options keep the HOB's zeros, and the headline says why.
      {write("scratch.toml", "[attributes.values]\nBootMode = \"Uefi\"\n[tpm.tpm2]\n"),
       0,
       {"DMA remapping:  off  DmaRemapEnabled 0: setup HOB (its default 0): " + remapRule +
            ", its writer on the built-in profile, could not read \"ProcX2Apic\" (Not Found)",
        "warning: DmaRemapEnabled, DmaProtectionEnabled, IioOption3, DmaProtectionPolicy and "
        "X2ApicEnabled are left at the setup HOB's default 0: the steps that write them on the "
        "built-in profile could not read what they need (" +
            mapStep + " stopped at the missing attribute \"ProcX2Apic\"; " + remapRule +
            " could not read \"ProcX2Apic\" (Not Found)); give those attributes, or start from "
            "extends = \"default\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // The rows share one output directory, which works because a run replaces or removes the
    // outputs of the run before it.
    const Result result =
        Dmarsim({"run", "--profile", c.profile, "--out", (dir.path / "out").string()}, dir.path);
    EXPECT_EQ(result.code, c.code) << result.err;
    for (const std::string& line : c.lines) {
      // A newline is put before both the output and the line, so the first line of the output can
      // match too, and a line matches only as a whole, not as a part of a longer one.
      EXPECT_NE(("\n" + result.out).find("\n" + line + "\n"), std::string::npos)
          << line << "\n"
          << result.out.substr(0, 1500);
    }
    // The headline comes first, and nothing but the bundled profiles' own slips warns.
    EXPECT_EQ(result.out.rfind("DMA remapping:  ", 0), 0u);
    // Profiles written by this test lie in the temporary directory and so fail this prefix test;
    // some of them are meant to warn. Looking for a newline before "warning: " misses nothing, as
    // the first line was just shown to be the headline.
    if (c.profile.starts_with(profiles.string())) {
      EXPECT_EQ(result.out.find("\nwarning: "), std::string::npos) << result.out.substr(0, 1500);
    }
  }
}

} // namespace
