// What no trap in the process can catch: a driver that ends the process it runs in (a
// signal, an exit, a fault in a thread of its own), sleeps for good, or starts processes.
// dmarsim boots it in a supervised worker: it reports a crash halt in the phase the worker
// last reported, exits 3 within the wall-clock limit, and leaves no process behind. The
// loader refuses images that import or construct before any of their code runs (exit 66).
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "sim/Sanitizer.h"

namespace test {
namespace {

namespace fs = std::filesystem;

struct Finished {
  int status = -1; // the exit status; -1 for a signal
  std::string output;
  double seconds = 0;
};

// The processes that became this one's children because their parents ended.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
  for (pid_t pid; list >> pid;) {
    children.push_back(pid);
  }
  return children;
}

class Worker : public ::testing::Test {
protected:
  // Whatever dmarsim leaves behind becomes a child of this process, to be found.
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    dir_ = fs::temp_directory_path() / ("worker-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (pid_t pid : Children()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // dmarsim run on the profile, with more arguments.
  Finished Dmarsim(const std::string& image, const std::string& profile,
                   const std::string& arguments = "") {
    return Command(image, profile,
                   "run --profile " + (dir_ / "profile.toml").string() + " --out " +
                       (dir_ / "out").string() + " " + arguments);
  }

  // dmarsim with these arguments, the profile written to profile.toml first.
  Finished Command(const std::string& image, const std::string& profile,
                   const std::string& arguments) {
    std::ofstream(dir_ / "profile.toml") << profile;
    // Into a file, not a pipe: a process left behind holding the pipe would hang the test
    // instead of being found.
    const fs::path output = dir_ / "output.txt";
    const std::string command = "DMARSIM_IMAGE=" + image + " timeout -s KILL 60 " + DMARSIM_BINARY +
                                " " + arguments + " >" + output.string() + " 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    Finished run;
    std::ifstream in(output);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  fs::path dir_;
};

// A profile whose insertion selects the fault image's misbehaviour; the wall-clock limit is
// short for the tests that wait for it.
std::string InsertionOf(unsigned type, const std::string& more = "", unsigned wallMs = 300) {
  return sim::Sprintf(
      "[boot]\nwall_limit_ms = %u\n%s[[remap]]\ntype = %u\nregister_base = 0x1000\n", wallMs,
      more.c_str(), type);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Worker, WhatEndsTheWorkerIsACrashHaltInItsPhase) {
  struct Case {
    const char* name;
    unsigned type;
    const char* halt;
  };
  const Case cases[] = {
      {"abort", 0xFA12,
       "MACHINE HALTED (crash, in an insertion): the worker process was ended by signal 6 "
       "(Aborted)"},
      {"exit(0)", 0xFA13,
       "MACHINE HALTED (crash, in an insertion): the worker process exited with status 0 "
       "before its boot was over"},
      {"pause", 0xFA14,
       "MACHINE HALTED (crash, in an insertion): a call into the driver did not return within "
       "300 ms of wall-clock time ([boot] wall_limit_ms)"},
      // The sanitizer's own handler reports a fault outside the processor and exits.
      {"a thread that faults", 0xFA16,
       sim::sanitizer::kAddress
           ? "MACHINE HALTED (crash, in an insertion): the worker process exited with status 1 "
             "before its boot was over"
           : "MACHINE HALTED (crash, in an insertion): the worker process was ended by signal "
             "11 (Segmentation fault)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished run = Dmarsim(FAULT_IMAGE, InsertionOf(c.type));
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_TRUE(Contains(run.output, c.halt)) << run.output;
    // What the worker reported before it ended is still shown: the entry it finished.
    EXPECT_TRUE(Contains(run.output, "Entry point: Success")) << run.output;
    EXPECT_LT(run.seconds, 20);
    EXPECT_TRUE(Children().empty());
  }
}

// The other subcommands that boot a profile do so in a worker too.
TEST_F(Worker, LintDiffAndOptionsSurviveTheWorkersEnd) {
  const std::string profile = (dir_ / "profile.toml").string();
  const std::string crash = "MACHINE HALTED (crash, in an insertion): the worker process was "
                            "ended by signal 6 (Aborted)";
  for (const std::string& arguments :
       {"lint --profile " + profile, "diff --profile " + profile + " --profile " + profile}) {
    SCOPED_TRACE(arguments);
    const Finished run = Command(FAULT_IMAGE, InsertionOf(0xFA12), arguments);
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_TRUE(Contains(run.output, crash)) << run.output;
    EXPECT_TRUE(Children().empty());
  }
  const Finished options =
      Command(ATTACH_FAULTS_IMAGE, "[boot]\n", "options --profile " + profile + " Setup 0");
  EXPECT_EQ(options.status, 3) << options.output;
  EXPECT_TRUE(Contains(options.output, "MACHINE HALTED during the entry: invalid write of "
                                       "0x0000000000000010 by code at AttachFaults.so+0x"))
      << options.output;
}

// And it is a report of record: it validates against the run schema (docs/schema/).
TEST_F(Worker, TheJsonReportHasTheCrashAsItsHalt) {
  const Finished run = Dmarsim(FAULT_IMAGE, InsertionOf(0xFA12), "--json");
  EXPECT_EQ(run.status, 3) << run.output;
  EXPECT_TRUE(Contains(run.output, "\"haltKind\": \"crash\"")) << run.output;
  EXPECT_TRUE(Contains(run.output, "\"haltPhase\": \"an insertion\"")) << run.output;
  const fs::path document = dir_ / "crash.json";
  std::ofstream(document) << run.output;
  const fs::path repo = DMAR_SOURCE_DIR;
  const std::string validate =
      "/usr/bin/python3 '" + (repo / "tests/tools/validate_json.py").string() + "' '" +
      (repo / "docs/schema/run.schema.json").string() + "' '" + document.string() + "'";
  EXPECT_EQ(std::system(validate.c_str()), 0);
}

// Two children that spin, one in a session of its own: the boot itself goes on.
TEST_F(Worker, ProcessesTheDriverStartsEndWithTheTool) {
  const Finished run = Dmarsim(FAULT_IMAGE, InsertionOf(0xFA15));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Children().empty());
}

// Halts in the image load, as the entry returns (the setup cache it leaves) and in a query:
// each is exit 3 with its kind and phase.
TEST_F(Worker, HaltsAroundTheEntryAndInTheQueries) {
  struct Case {
    const char* name;
    const char* image;
    unsigned type;
    const char* halt;
  };
  const Case cases[] = {
      {"KitHostAttach faults", ATTACH_FAULTS_IMAGE, 0,
       "MACHINE HALTED (memory fault, in the image load): invalid write of 0x0000000000000010 "
       "by code at AttachFaults.so+0x"},
      {"KitHostAttach loops", ATTACH_LOOPS_IMAGE, 0,
       "MACHINE HALTED (watchdog, in the image load): the driver did not return within 100 ms "
       "of CPU time"},
      {"a setup cache at 0x10", BAD_SETUP_CACHE_IMAGE, 0,
       "MACHINE HALTED (memory fault, in the entry point): the image's setup cache of "
       "SocketIioConfig (mSetupStructureAddress[0]) is 0x0000000000000010, where its "},
      {"a processor record at 0x10", FAULT_IMAGE, 0xFA11,
       "MACHINE HALTED (memory fault, in a query): the record GetCpuAndRevisionInfoPointer "
       "returned: invalid read of 0x0000000000000010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A wall-clock limit far above the watchdog's CPU time: on a loaded machine 100 ms of CPU
    // time can take longer than 300 ms.
    const Finished run = Dmarsim(c.image, InsertionOf(c.type, "watchdog_ms = 100\n", 10000));
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_TRUE(Contains(run.output, c.halt)) << run.output;
    EXPECT_TRUE(Children().empty());
  }
}

TEST_F(Worker, TheLoaderRefusesImportsAndConstructors) {
  struct Case {
    const char* image;
    const char* message;
  };
  const Case cases[] = {
      {IMPORTS_ABORT_IMAGE,
       "dmarsim: ImportsAbort.so imports abort: an image may call only the firmware services "
       "it is handed"},
      // The sanitizer build's images run that runtime's constructors: none is refused there.
      {sim::sanitizer::kAddress ? IMPORTS_ABORT_IMAGE : HAS_CONSTRUCTOR_IMAGE,
       sim::sanitizer::kAddress ? "dmarsim: ImportsAbort.so imports abort"
                                : "dmarsim: HasConstructor.so has constructors to run at load "
                                  "(INIT_ARRAY): driver code has no global constructors"},
      {"/nonexistent/DmaRemapDxe.so", "dmarsim: cannot read the driver image "
                                      "/nonexistent/DmaRemapDxe.so: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    for (const char* where : {"", "--in-process"}) {
      const Finished run = Dmarsim(c.image, "[boot]\n", where);
      EXPECT_EQ(run.status, 66) << run.output;
      EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    }
  }
}

} // namespace
} // namespace test
