// dmarsim sweep as a shell runs it: refused sweeps and their codes, a broken invariant's
// exit 6, shards merged into the bytes of one run, the progress line on a terminal only,
// and Ctrl-C.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/DmarsimProcess.h"

namespace {

namespace fs = std::filesystem;
using test::Dmarsim;
using test::Result;
using test::TempDir;

// The bundled sweep has 16384 combinations. The tests below rely on that size: it exceeds a limit
// of 100, gives 256 combinations in shard 1/64, and keeps one job busy past a one-second timeout.
const std::string kBundled = (fs::path(DMAR_SOURCE_DIR) / "profiles/sweeps/dma-decision.toml");

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each refusal must give its exit code, say why on standard error and leave standard output empty.
// In these rows 64 goes with arguments refused as such, and 1 with a file's contents or a value
// the profile does not take.
TEST(SweepCommandLine, RefusalsNameWhatIsWrong) {
  TempDir dir;
  const std::string noAxes = (dir.path / "no-axes.toml").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before dmarsim reads it.
  std::ofstream(noAxes) << "extends = \"default\"\n";
  const std::string badAxis = (dir.path / "bad-axis.toml").string();
  // The misspelt key stands on the fourth line of the file, which is the 4 in the expected
  // "bad-axis.toml:4".
  std::ofstream(badAxis) << "extends = \"default\"\n[[sweep.axis]]\nkey = \"pcd.2\"\nvalue = [1]\n";
  const std::string badLabel = (dir.path / "bad-label.toml").string();
  std::ofstream(badLabel)
      << "extends = \"default\"\n[[sweep.axis]]\nkey = \"pcd.2\"\nvalues = [1]\n"
         "labels = [1]\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Messages are matched as substrings, so a row needs only the part that tells its refusal from
  // others. Shards 0/2 and 3/2 lie just outside the range 1 to N on either side.
  const Case cases[] = {
      {{"sweep"}, 64, "a sweep needs at least one axis"},
      {{"sweep", "--vary", "pcd.2"}, 64, "--vary pcd.2: expected KEY=VALUE,VALUE,..."},
      {{"sweep", "--vary", "tpm.tpm2.present+tpm.tpm12.present=true"},
       64,
       "value 'true' gives 1 part(s) for 2 key(s)"},
      {{"sweep", "--vary", "faults.fail_allocations=[1],[2]"},
       64,
       "faults.fail_allocations cannot be an axis"},
      {{"sweep", "--vary", "pcd.9=1,2"}, 64, "the profile has no [[pcd]] of token 9"},
      {{"sweep", "--vary", "attributes.values.BootMode=Uefi,7"}, 1, "axis BootMode = 7: "},
      {{"sweep", kBundled, "--max-combinations", "100"},
       64,
       "the sweep has 16384 combinations, more than --max-combinations (100)"},
      {{"sweep", kBundled, "--profile", kBundled}, 64, "--profile: a sweep file holds its base"},
      {{"sweep", "--vary", "pcd.2=1,0", "--csv", "--json"}, 64, "--csv and --json: choose one"},
      {{"sweep", "--vary", "pcd.2=1,0", "--shard", "0/2"}, 64, "K counts from 1"},
      {{"sweep", "--vary", "pcd.2=1,0", "--shard", "3/2"}, 64, "--shard K/N (K)"},
      {{"sweep", "--vary", "pcd.2=1,0", "--shard", "2"}, 64, "expected K/N"},
      {{"sweep", "--vary", "pcd.2=1,0", "--in-process", "--jobs", "2"}, 64, "--jobs must be 1"},
      {{"sweep", "--merge", noAxes, "--vary", "pcd.2=1,0"}, 64, "--merge takes"},
      {{"sweep", "--merge", noAxes}, 1, "not a sweep's JSON output"},
      {{"sweep", noAxes}, 1, "a sweep file has a [sweep] table of axes"},
      {{"sweep", badAxis}, 1, "bad-axis.toml:4: sweep.axis[1]: unknown key 'value'"},
      {{"sweep", badLabel}, 1, "bad-label.toml:5: sweep.axis[1].labels: expected strings"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) {
      line += arg + " ";
    }
    // Names the arguments in a failure, since all rows share the same three expectations.
    SCOPED_TRACE(line);
    const Result result = Dmarsim(c.args, dir.path);
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

// A TPM 2.0 that refuses the measurement and no TPM 1.2: the fallback has nowhere to go.
TEST(SweepCommandLine, ABrokenInvariantExits6AndNamesTheCombination) {
  TempDir dir;
  const std::string profile = (dir.path / "tpm2-fails.toml").string();
  // BootMode=Uefi needs no measurement, so combination 1 passes. BootMode=Bios turns DMA
  // protection off and calls for an event, which TPM 2.0 refuses and the absent TPM 1.2 cannot
  // take, so only combination 2 fails.
  std::ofstream(profile) << "extends = \"default\"\n[tpm.tpm2]\nfail = \"Device Error\"\n"
                            "[tpm.tpm12]\npresent = false\n";
  const Result result = Dmarsim(
      {"sweep", "--profile", profile, "--vary", "attributes.values.BootMode=Uefi,Bios"}, dir.path);
  EXPECT_EQ(result.code, 6) << result.err;
  EXPECT_TRUE(Contains(result.out, "measurement: ")) << result.out;
  EXPECT_TRUE(Contains(result.out, "FAILS in 1 combination\n    #2 BootMode=Bios: expected one "
                                   "event in the TPM 1.2 log, measured: none (TPM 2.0 present, "
                                   "failing; TPM 1.2 absent)"))
      << result.out;
  // One broken invariant does not hide the others: those that hold are still reported.
  EXPECT_TRUE(Contains(result.out, "no halt: no combination halts the machine: holds"));
}

// Three axes of two values make 8 combinations, which three shards cannot split evenly: 1, 4, 7,
// then 2, 5, 8, then 3, 6.
TEST(SweepCommandLine, ShardsMergeIntoTheBytesOfOneRun) {
  TempDir dir;
  const std::vector<std::string> sweep = {
      "sweep",     "--vary", "attributes.values.BootMode=Uefi,Bios",       "--vary",
      "pcd.2=1,0", "--vary", "attributes.errors.ProcX2Apic=-,Device Error"};
  // Appends to a copy, so the shards and the single run share exactly the same axes.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = sweep;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  std::vector<std::string> shards;
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    const Result part = Dmarsim(with({"--shard", shard, "--json"}), dir.path);
    // Stops here on failure, because the merges below index all three shard files.
    ASSERT_EQ(part.code, 0) << part.err;
    shards.push_back((dir.path / (std::string("shard") + shard[0] + ".json")).string());
    std::ofstream(shards.back()) << part.out;
  }
  for (const char* format : {"--csv", "--json", ""}) {
    SCOPED_TRACE(format);
    std::vector<std::string> one = with({});
    // The shards are given as 3, 1, 2, so equal output shows that the merge restores the order of
    // combinations itself.
    std::vector<std::string> merge = {"sweep", "--merge", shards[2], shards[0], shards[1]};
    // The empty string stands for the default report; passing it on would hand dmarsim an empty
    // argument.
    if (*format != '\0') {
      one.push_back(format);
      merge.push_back(format);
    }
    const Result run = Dmarsim(one, dir.path);
    const Result merged = Dmarsim(merge, dir.path);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(merged.code, 0) << merged.err;
    EXPECT_EQ(merged.out, run.out);
  }
  // One shard alone stays a shard; a shard of another sweep does not merge.
  const Result alone = Dmarsim({"sweep", "--merge", shards[1]}, dir.path);
  EXPECT_TRUE(Contains(alone.out, "Shard 2/3: combinations 2, 5, 8, ...\nCombinations booted: 3"))
      << alone.out;
  const Result other = Dmarsim({"sweep", "--vary", "pcd.2=1,0", "--json"}, dir.path);
  const std::string otherPath = (dir.path / "other.json").string();
  std::ofstream(otherPath) << other.out;
  // The matching shard comes first, so the message has to name other.json as the odd one.
  const Result mixed = Dmarsim({"sweep", "--merge", shards[0], otherPath}, dir.path);
  EXPECT_EQ(mixed.code, 1);
  EXPECT_TRUE(Contains(mixed.err, "other.json: not of the same sweep as")) << mixed.err;
}

// On a terminal, standard error carries a progress line; through a pipe, nothing.
TEST(SweepCommandLine, TheProgressLineIsForATerminalOnly) {
  TempDir dir;
  const std::string command = std::string("'") + DMARSIM_BINARY + "' sweep --jobs 2 '" + kBundled +
                              "' --shard 1/64 >/dev/null";
  const std::string typescript = (dir.path / "typescript").string();
  // script runs the command on a pseudo-terminal and records it in the typescript; -e passes on
  // the command's exit status. The inner redirection drops the report, leaving only standard error
  // to be recorded.
  const std::string script = "script -qec \"" + command + "\" '" + typescript + "' >/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
  const std::string shown = test::Read(typescript);
  // The carriage return and the erase-line sequence let each update overwrite the last.
  EXPECT_TRUE(Contains(shown, "\r\033[Ksweep: ")) << shown;
  EXPECT_TRUE(Contains(shown, "/256 combinations, ")) << shown;
  EXPECT_TRUE(Contains(shown, " left")) << shown;
  // Standard error into a pipe, standard output away.
  const std::string piped = (dir.path / "piped").string();
  // The order of redirections matters: standard error takes over the pipe before standard output
  // goes to /dev/null. Swapped, both would be discarded and the file would be empty whatever
  // dmarsim wrote.
  const std::string throughPipe = std::string("'") + DMARSIM_BINARY + "' sweep --jobs 2 '" +
                                  kBundled + "' --shard 1/64 2>&1 >/dev/null | cat >'" + piped +
                                  "'";
  ASSERT_EQ(std::system(throughPipe.c_str()), 0);
  EXPECT_EQ(test::Read(piped), "");
}

TEST(SweepCommandLine, CtrlCPrintsWhatIsDoneAndExits130) {
  TempDir dir;
  // timeout sends SIGINT after one second, and --preserve-status returns dmarsim's own status
  // instead of timeout's 124. The sweep must still be running by then, hence the whole bundled
  // sweep on one job.
  const std::string command = "timeout --preserve-status -s INT 1 '" + std::string(DMARSIM_BINARY) +
                              "' sweep --jobs 1 '" + kBundled + "' >'" +
                              (dir.path / "out").string() + "'";
  const int status = std::system(command.c_str());
  // WEXITSTATUS has a meaning only for a normal exit; 130 is 128 plus SIGINT's number, 2.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string out = test::Read(dir.path / "out");
  EXPECT_TRUE(Contains(out, "INTERRUPTED: what follows is of the combinations done\n")) << out;
  // The report goes on to its invariants section even when it covers only part of the sweep.
  EXPECT_TRUE(Contains(out, "\nInvariants:\n")) << out;
}

} // namespace
