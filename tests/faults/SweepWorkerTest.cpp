// A sweep over the fault image: a combination whose boot ends its worker (a signal, an
// exit) costs that combination only, and a worker whose boot trapped or faulted is replaced
// before its next combination; every other combination boots as if nothing happened, and
// nothing the workers started outlives the sweep.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/dmarsim/SweepRun.h"
#include "tools/dmarsim/SweepPlan.h"

namespace {

namespace fs = std::filesystem;

TEST(SweepWorkers, WhatEndsAWorkerCostsItsCombinationOnly) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_EQ(setenv("DMARSIM_IMAGE", FAULT_IMAGE, 1), 0);
  const fs::path sweep =
      fs::temp_directory_path() / ("sweep-workers-" + std::to_string(getpid()) + ".toml");
  std::ofstream(sweep) << R"([boot]
watchdog_ms = 100

[[pcd]]
space = "A9F8D54E-1107-4F0A-ADD0-4587E7A4A735"
token = 2
type = "u8"
value = 1

[[sweep.axis]]
name = "Fault"
key = "remap"
values = [[{ type = 0, register_base = 0x1000 }], [{ type = 0xFA12, register_base = 0x1000 }],
          [{ type = 0xFA04, register_base = 0x1000 }], [{ type = 0xFA13, register_base = 0x1000 }],
          [{ type = 0xFA0D, register_base = 0x1000 }]]
labels = ["none", "abort", "illegal instruction", "exit", "overflow"]

# Eight boots of each fault, so that each worker meets several.
[[sweep.axis]]
key = "pcd.2"
values = [0, 1, 2, 3, 4, 5, 6, 7]
)";
  const dmarsim::SweepPlan plan = dmarsim::ReadSweepFile(sweep.string());
  fs::remove(sweep);
  dmarsim::SweepRunOptions options;
  options.jobs = 2;
  const dmarsim::SweepRunResult run = dmarsim::RunSweep(plan, options);
  unsetenv("DMARSIM_IMAGE");

  ASSERT_EQ(run.outcomes.size(), 40u);
  struct Expected {
    sim::HaltKind halt;
    const char* reason;
  };
  const Expected expected[] = {
      {sim::HaltKind::None, ""},
      {sim::HaltKind::Crash, "the worker process was ended by signal 6 (Aborted)"},
      {sim::HaltKind::Trap, "illegal instruction by code at FaultImage.so+0x"},
      {sim::HaltKind::Crash, "the worker process exited with status 0 before its boot was over"},
      {sim::HaltKind::MemoryFault, "past the end of allocation pool #1 (16 bytes"},
  };
  for (const dmarsim::SweepOutcome& outcome : run.outcomes) {
    SCOPED_TRACE(outcome.number);
    const Expected& want = expected[(outcome.number - 1) / 8];
    EXPECT_EQ(outcome.halt, want.halt);
    EXPECT_NE(outcome.haltReason.find(want.reason), std::string::npos) << outcome.haltReason;
    if (want.halt == sim::HaltKind::Crash) {
      EXPECT_EQ(outcome.haltPhase, "an insertion");
    } else {
      EXPECT_TRUE(outcome.started);
    }
  }
  // Each of the 32 halts of the last four kinds ended or replaced its worker.
  EXPECT_EQ(run.workersReplaced, 32u);
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  pid_t left = 0;
  EXPECT_FALSE(children >> left) << "process " << left << " outlived the sweep";
}

} // namespace
