/*
 * Defines the sweep subcommand and carries it out. AddSweepCommand binds the options to a shared
 * argument block and returns a function that, called after parsing, checks how the options combine
 * and fills in the request. SweepCommand then either joins saved shard results or builds a plan,
 * checks it and runs it. Both ways end in Finish, so a merged report is printed and given its exit
 * code just as a single run is.
 */
#include "tools/dmarsim/SweepCommand.h"

#include <iostream>
#include <memory>
#include <unistd.h>

#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/LintCommandLine.h"
#include "tools/dmarsim/SweepReport.h"
#include "tools/dmarsim/SweepRun.h"

namespace dmarsim {

namespace {

// CSV output carries no invariants, so it returns before they are checked; the JSON and text forms
// both show them.
void Print(const SweepResult& result, SweepFormat format, std::ostream& out) {
  if (format == SweepFormat::Csv) {
    PrintSweepCsv(result, out);
    return;
  }
  const std::vector<InvariantCheck> checks = CheckInvariants(result);
  if (format == SweepFormat::Json) {
    PrintSweepJson(result, checks, out);
  } else {
    PrintSweepText(result, checks, out);
  }
}

// The invariants are checked here independently of the format, so a CSV run, which does not print
// them, still passes them to the exit code.
int Finish(const SweepResult& result, SweepFormat format, std::ostream& out) {
  Print(result, format, out);
  out.flush();
  return SweepExitCode(result, CheckInvariants(result));
}

// K/N, 1 <= K <= N.
std::pair<std::uint64_t, std::uint64_t> ParseShard(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) {
    throw UsageError("--shard " + text + ": expected K/N, such as 2/8");
  }
  // N is read before K because it is the limit given for K: "2/8" reads 8, then 2 with limit 8.
  // For N = 0 the limit leaves only K = 0, which the next check refuses.
  const std::uint64_t count = ParseNumber(text.substr(slash + 1), "--shard K/N (N)", UINT32_MAX);
  const std::uint64_t index = ParseNumber(text.substr(0, slash), "--shard K/N (K)", count);
  if (index == 0) {
    throw UsageError("--shard " + text + ": K counts from 1");
  }
  return {index, count};
}

} // namespace

int SweepCommand(const SweepRequest& request, std::ostream& out) {
  // A merge boots nothing, so the profile, axes and run options of the request are not looked at.
  if (!request.merge.empty()) {
    std::vector<SweepResult> parts;
    for (const std::string& path : request.merge) {
      parts.push_back(ReadSweepJson(path));
    }
    // The paths go along in the same order as the parts, so each part can be matched to its file
    // by position.
    return Finish(MergeSweeps(parts, request.merge), request.format, out);
  }
  SweepPlan plan = request.sweepFile.empty() ? SweepOfProfile(request.profile)
                                             : ReadSweepFile(request.sweepFile);
  // Axes from the command line are added to those the plan already has, whether it came from a
  // sweep file or a profile.
  for (const std::string& axis : request.vary) {
    AddVaryAxis(plan, axis);
  }
  // Comes after the last axis and before the first boot, so the limit applies to the complete
  // plan. The shard is not passed: two axes of 2 and 3 values count as 6 combinations even when
  // this run boots only a share of them.
  CheckSweep(plan, request.maxCombinations);
  SweepRunOptions options;
  options.jobs = request.jobs;
  options.shardIndex = request.shardIndex;
  options.shardCount = request.shardCount;
  options.inProcess = request.inProcess;
  options.progress = request.progress;
  SweepRunResult run = RunSweep(plan, options);
  SweepResult result;
  result.shape = plan.shape;
  // A share of 1/1 is the whole sweep and is left unmarked, like a run without --shard.
  if (request.shardCount > 1) {
    result.shard = {request.shardIndex, request.shardCount};
  }
  result.outcomes = std::move(run.outcomes);
  result.interrupted = run.interrupted;
  return Finish(result, request.format, out);
}

// Parsing writes through references into the argument block after this function has returned, so
// the block is shared with the returned function. Keep that function until parsing is done, call
// it only then, and keep app alive as well, since it owns the command.
std::function<int()> AddSweepCommand(CLI::App& app) {
  // The option pointers are kept to tell an option that was given from one left at its default,
  // which the values alone do not show.
  struct Arguments {
    SweepRequest request;
    std::string shard;
    bool csv = false, json = false;
    CLI::Option *profileOption, *jobsOption, *shardOption, *mergeOption;
  };
  auto args = std::make_shared<Arguments>();
  // Set before parsing, so it stands unless --jobs overwrites it.
  args->request.jobs = DefaultJobs();
  auto* command = app.add_subcommand(
      "sweep", "boot a profile over every combination of some of its settings: what decides "
               "the DMA options and the measurement, and whether every boot holds the invariants");
  command
      ->add_option("SWEEP", args->request.sweepFile,
                   "sweep file: a profile with a [sweep] table of axes "
                   "(profiles/sweeps/dma-decision.toml)")
      ->type_name("");
  args->profileOption =
      command
          ->add_option("--profile", args->request.profile,
                       "the base profile of the --vary axes; default: the built-in one")
          ->type_name("FILE");
  // Each --vary takes one argument. Without allow_extra_args(false) the vector option would go on
  // taking arguments, and a sweep file named after it would be read as another axis.
  command
      ->add_option("--vary", args->request.vary,
                   "an axis: a profile key by its dotted path and its values, such as "
                   "attributes.values.BootMode=Uefi,Bios or pcd.2=1,0; keys joined by + move "
                   "together (tpm.tpm2.present+tpm.tpm12.present=true+false,false+true); - "
                   "leaves the keys out")
      ->type_name("KEY=V1,V2,...")
      ->allow_extra_args(false);
  args->jobsOption = command
                         ->add_option("--jobs", args->request.jobs,
                                      "workers side by side, 1 to 4096 (default: the processors "
                                      "this process may run on)")
                         ->type_name("N")
                         ->check(CLI::Range(1u, 4096u).description(""));
  args->shardOption = command
                          ->add_option("--shard", args->shard,
                                       "run only every N-th combination from K (a CI job's share)")
                          ->type_name("K/N");
  command
      ->add_option("--max-combinations", args->request.maxCombinations,
                   "refuse a sweep of more combinations than this (default 1000000)")
      ->type_name("N");
  command->add_flag("--csv", args->csv, "one row per combination");
  command->add_flag("--json", args->json,
                    "one JSON document: schemaVersion, the sweep, combinations, invariants");
  // Unlike --vary, one --merge takes several files in a row.
  args->mergeOption =
      command
          ->add_option("--merge", args->request.merge,
                       "join the --json outputs of shards (files, - for standard input) into the "
                       "report of one run")
          ->type_name("FILE");
  AddInProcessFlag(*command, args->request.inProcess);
  return [args, command] {
    SweepRequest& request = args->request;
    if (args->csv && args->json) {
      throw UsageError("--csv and --json: choose one");
    }
    request.format = args->csv    ? SweepFormat::Csv
                     : args->json ? SweepFormat::Json
                                  : SweepFormat::Text;
    // Goes through every registered option instead of naming the refused ones, so an option added
    // later is refused with --merge too unless it is listed here. The test uses count() because
    // --jobs has a value even when it was not given.
    if (!request.merge.empty()) {
      for (const CLI::Option* option : command->get_options()) {
        const std::string name = option->get_name();
        if (option->count() != 0 && name != "--merge" && name != "--csv" && name != "--json") {
          throw UsageError("--merge takes the shards' outputs and an output format only, not " +
                           (name.empty() ? std::string("SWEEP") : name));
        }
      }
      return SweepCommand(request, std::cout);
    }
    if (!request.sweepFile.empty() && args->profileOption->count() != 0) {
      throw UsageError("--profile: a sweep file holds its base profile (extends); --profile is "
                       "the base of --vary axes without one");
    }
    // An empty path otherwise means the built-in profile, so an explicitly empty one, such as from
    // an unset shell variable, is refused instead of booting that profile unnoticed.
    if (args->profileOption->count() != 0 && request.profile.empty()) {
      throw UsageError("--profile: the path is empty");
    }
    if (args->shardOption->count() != 0) {
      std::tie(request.shardIndex, request.shardCount) = ParseShard(args->shard);
    }
    // Only a --jobs that was given can conflict: the default may well be above 1, and --in-process
    // alone must still be accepted.
    if (request.inProcess && args->jobsOption->count() != 0 && request.jobs != 1) {
      throw UsageError("--in-process boots one combination at a time: --jobs must be 1");
    }
    // Progress is shown only when standard error is a terminal, which keeps it out of redirected
    // logs; the report itself goes to standard output.
    if (isatty(STDERR_FILENO)) {
      request.progress = &std::cerr;
    }
    return SweepCommand(request, std::cout);
  };
}

} // namespace dmarsim
