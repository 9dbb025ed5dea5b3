// The simulator: a whole boot of the built-in profile (what a fuzzing input costs),
// entering the processor, an insertion through the simulator, and `dmarsim run` against
// `dmarsim --version` as processes, in alternating pairs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Pairs.h"
#include "dmar/DmarPublicationIndex.h"
#include "sim/Boot.h"
#include "sim/Processor.h"
#include "tools/dmarsim/Commands.h"

// The kFigures array at the end pairs benchmarks, or two counters of one benchmark, by name during
// static initialisation. Boot benchmarks build and destroy a boot inside the timed loop, while the
// insertion and port benchmarks share long-lived fixtures, fetched through Driver and Bus, which
// also make their boot the current one. Because that state is shared, insertions reset the table
// before each round and port reads switch tracing off when they end. The process benchmark times
// its children itself and hands the means over as counters.
extern char** environ;

namespace {

void BootDefaultProfile(benchmark::State& state) {
  // Made before the loop, so each round times only the boot's construction, run and destruction.
  const sim::Profile profile = dmarsim::DefaultProfile();
  for (auto _ : state) {
    sim::Boot boot(profile);
    boot.Run();
    benchmark::DoNotOptimize(boot.fetch().table.data());
  }
  // kIsRate divides the count by the measured time: 2000 boots in 0.5 s are shown as 4000.
  state.counters["boots/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BootDefaultProfile)->Unit(benchmark::kMicrosecond);

// The same boot with no watchdog: what arming its CPU-time timer around each call costs.
void BootDefaultProfileUnwatched(benchmark::State& state) {
  sim::Profile profile = dmarsim::DefaultProfile();
  // All else in the profile equals BootDefaultProfile's, so the pair's ratio isolates the
  // watchdog.
  profile.watchdogMilliseconds = 0;
  for (auto _ : state) {
    sim::Boot boot(profile);
    boot.Run();
    benchmark::DoNotOptimize(boot.fetch().table.data());
  }
}
BENCHMARK(BootDefaultProfileUnwatched)->Unit(benchmark::kMicrosecond);

// What a boot costs when each one also parses the built-in profile.
void ParseAndBootDefaultProfile(benchmark::State& state) {
  for (auto _ : state) {
    sim::Boot boot(dmarsim::DefaultProfile());
    boot.Run();
    benchmark::DoNotOptimize(boot.fetch().table.data());
  }
  state.counters["boots/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ParseAndBootDefaultProfile)->Unit(benchmark::kMicrosecond);

void ProcessorEntry(benchmark::State& state) {
  // Declared before the context and the processor, so it is destroyed after them; the context
  // keeps a pointer to it.
  sim::Machine machine;
  sim::BootContext boot{.machine = &machine};
  sim::Processor cpu(boot);
  int count = 0;
  // Wrapped once outside the loop, so building the std::function is not timed. DoNotOptimize keeps
  // the increment from being removed.
  const std::function<void()> work = [&] { benchmark::DoNotOptimize(++count); };
  for (auto _ : state) {
    cpu.Run(work);
  }
}
BENCHMARK(ProcessorEntry);

void ProcessorEntryWatched(benchmark::State& state) {
  sim::Machine machine;
  sim::BootContext boot{.machine = &machine};
  sim::Processor cpu(boot);
  // Set once before the loop: what is timed is each Run with the watchdog set, not the setting.
  cpu.SetWatchdog(5000);
  int count = 0;
  const std::function<void()> work = [&] { benchmark::DoNotOptimize(++count); };
  for (auto _ : state) {
    cpu.Run(work);
  }
}
BENCHMARK(ProcessorEntryWatched);

void DirectCall(benchmark::State& state) {
  int count = 0;
  const std::function<void()> work = [&] { benchmark::DoNotOptimize(++count); };
  // The pointer itself is volatile and must be reloaded each round, so the compiler cannot see
  // which function it reaches and inline the work.
  const std::function<void()>* volatile call = &work;
  for (auto _ : state) {
    (*call)();
  }
}
BENCHMARK(DirectCall);

// An insertion as a platform driver makes it through the simulator, against the same
// insertion called directly. Each round empties the working table again.
struct Inserter {
  // Owns the boot that the pointers below are taken from; they are fetched once after Start and
  // used in every round, so the boot must outlive them.
  std::unique_ptr<sim::Boot> boot = std::make_unique<sim::Boot>(dmarsim::DefaultProfile());
  DMA_REMAP_PROTOCOL* protocol = nullptr;
  DMAR_DRIVER_CONTEXT* context = nullptr;
  DMAR_PUBLICATION_INDEX* index = nullptr;
  Inserter() {
    boot->Start();
    protocol = boot->protocol();
    context = boot->image().Symbol<DMAR_DRIVER_CONTEXT*>("mDmarContext");
    index = boot->image().Symbol<DMAR_PUBLICATION_INDEX*>("mDmarPublicationIndex");
  }
  // Empties the working table and its index, as the entry leaves them.
  void Empty() {
    // A Length of the header alone makes the next insertion append right behind it. Without this
    // the table would grow from round to round and the rounds would no longer do equal work.
    context->WorkingTable->Header.Length = sizeof(EFI_ACPI_DMAR_HEADER);
    // Only the first count is reset, which is enough while these benchmarks insert nothing but
    // DRHDs; inserting another class would need its count reset too.
    index->RunCount[0] = 0;
  }
};

Inserter& Driver() {
  static Inserter& inserter = *new Inserter;
  return bench::Current(inserter);
}

const UINT8 kPath[] = {0x02, 0x00, 0xFF, 0xFF};
const DEVICE_SCOPE kScopes[] = {{1, 0, 0, kPath}, {2, 0, 1, kPath}};
// The 2 is the number of entries in kScopes and must change with that array.
const DMAR_DRHD kDrhd = {DRHD_SIGNATURE, 0, 0, 0, 0xFED90000, 2, kScopes};

void InsertThroughSimulator(benchmark::State& state) {
  Inserter& d = Driver();
  for (auto _ : state) {
    // InsertDirect empties the table in its timed loop as well, so this cost falls on both sides
    // of the pair.
    d.Empty();
    d.boot->OnProcessor(
        [&] { d.protocol->InsertDmaRemap(d.protocol, DMA_REMAP_TYPE_DRHD, &kDrhd); });
  }
}
BENCHMARK(InsertThroughSimulator);

void InsertDirect(benchmark::State& state) {
  Inserter& d = Driver();
  for (auto _ : state) {
    d.Empty();
    benchmark::DoNotOptimize(d.protocol->InsertDmaRemap(d.protocol, DMA_REMAP_TYPE_DRHD, &kDrhd));
  }
}
BENCHMARK(InsertDirect);

// A port access as driver code makes it (the image's IoRead8, through the bridge and the
// port bus) against calling the device model that answers it, with the trace off and on.
class Latch : public sim::Device {
public:
  // Out of line, so that the baseline is a real call, not an inlined guess of the type.
  [[gnu::noinline]] std::uint64_t EFIAPI Read(std::uint16_t, std::uint8_t) override {
    return value_;
  }
  void EFIAPI Write(std::uint16_t, std::uint8_t, std::uint64_t value) override { value_ = value; }

private:
  // Reads return this value until something writes another; the benchmarks only read.
  std::uint64_t value_ = 0x5A;
};
constexpr std::uint16_t kLatchPort = 0x600;

struct PortBus {
  std::unique_ptr<sim::Boot> boot = std::make_unique<sim::Boot>(dmarsim::DefaultProfile());
  // Shared with the machine, so DeviceModelCall can call the very object that answers the driver's
  // port reads.
  std::shared_ptr<Latch> latch = std::make_shared<Latch>();
  UINT8(EFIAPI* ioRead8)(UINTN) = nullptr;
  PortBus() {
    boot->Start();
    boot->machine().Attach(kLatchPort, kLatchPort, latch, "latch");
    // EFIAPI in the pointer type must match the image's function, or the argument could be passed
    // in the wrong register.
    ioRead8 = boot->image().Symbol<UINT8(EFIAPI*)(UINTN)>("IoRead8");
  }
};
PortBus& Bus() {
  static PortBus& bus = *new PortBus;
  return bench::Current(bus);
}

void DriverPortRead(benchmark::State& state, bool tracing) {
  PortBus& bus = Bus();
  bus.boot->machine().SetTracing(tracing);
  std::uint64_t round = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus.ioRead8(kLatchPort));
    // The increment comes first in the condition, so untraced runs pay for the counter too. With
    // tracing on, the trace is dropped after reads 65536, 131072 and so on, which bounds its
    // growth while keeping the costly timer pauses rare.
    if ((++round & 0xFFFF) == 0 && tracing) {
      state.PauseTiming();
      bus.boot->machine().ClearTrace();
      state.ResumeTiming();
    }
  }
  bus.boot->machine().ClearTrace();
  // The fixture outlives this benchmark, so tracing must not stay on for the next user of the bus.
  bus.boot->machine().SetTracing(false);
}
void DriverPortReadUntraced(benchmark::State& state) {
  DriverPortRead(state, false);
}
BENCHMARK(DriverPortReadUntraced);
void DriverPortReadTraced(benchmark::State& state) {
  DriverPortRead(state, true);
}
BENCHMARK(DriverPortReadTraced);

void DeviceModelCall(benchmark::State& state) {
  // Volatile for the same reason as in DirectCall: the object's type stays unknown and the virtual
  // call is really made.
  sim::Device* volatile device = Bus().latch.get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(device->Read(kLatchPort, 1));
  }
}
BENCHMARK(DeviceModelCall);

std::filesystem::path Dmarsim() {
  // The link leads to the running binary, so dmarsim is looked for beside it whatever the working
  // directory: /b/bench gives /b/dmarsim.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dmarsim";
}

// Runs dmarsim with the arguments, output discarded; nanoseconds from spawn to exit.
double Spawn(const std::vector<std::string>& arguments) {
  // Holds bare pointers into program and arguments, which both outlive the spawn. The list must
  // end with a null pointer.
  std::vector<char*> argv;
  const std::string program = Dmarsim().string();
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions take effect in the child only; this process keeps its own output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // Stays -1 when the spawn fails. WIFEXITED is false for that value, so the check below covers
  // this case as well.
  int status = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, &status, 0);
  }
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  // A child ended by a signal or with a non-zero code also gives -1. Real durations are never
  // negative, so callers test for less than zero.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::chrono::duration<double, std::nano>(end - start).count();
}

// `dmarsim --version` where the command has it, else `--help`: a start-up that does
// nothing else.
std::vector<std::string> QuickArguments() {
  // The probe runs once per process, and DmarsimProcesses calls this before its loop, so it is
  // never timed.
  static const std::vector<std::string> arguments = Spawn({"--version"}) >= 0
                                                        ? std::vector<std::string>{"--version"}
                                                        : std::vector<std::string>{"--help"};
  return arguments;
}

void DmarsimProcesses(benchmark::State& state) {
  // The process id keeps benchmark processes running at the same time out of each other's output.
  const auto out =
      std::filesystem::temp_directory_path() / ("dmar-bench-" + std::to_string(getpid()));
  const std::vector<std::string> run = {"run", "--out", out.string()};
  const std::vector<std::string> inProcess = {"run", "--in-process", "--out", out.string()};
  const std::vector<std::string> quick = QuickArguments();
  double runTotal = 0, quickTotal = 0, inProcessTotal = 0;
  for (auto _ : state) {
    // The three commands run back to back in each round, so a slow spell of the machine tends to
    // affect them all and the ratios hold steadier.
    const double a = Spawn(quick);
    const double b = Spawn(run);
    const double c = Spawn(inProcess);
    if (a < 0 || b < 0 || c < 0) {
      state.SkipWithError("dmarsim failed");
      // SkipWithError does not leave the loop by itself. After the break the output directory is
      // still removed.
      break;
    }
    quickTotal += a;
    runTotal += b;
    inProcessTotal += c;
  }
  std::filesystem::remove_all(out);
  const double n = static_cast<double>(state.iterations());
  // A plain counter is reported as given, so the mean is taken here: 180 ms over 60 rounds is
  // 3,000,000 ns.
  state.counters["run_ns"] = runTotal / n;
  state.counters["quick_ns"] = quickTotal / n;
  state.counters["inprocess_ns"] = inProcessTotal / n;
}
// The fixed count means 180 child processes per repetition. Real time is used because the
// children's work does not appear in this process's CPU time.
BENCHMARK(DmarsimProcesses)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

// Names must match the registered benchmarks and counters exactly. A target bounds measured over
// baseline: with 1.5, a quick_ns of 2 ms allows a run_ns of up to 3 ms.
const bool kFigures[] = {
    bench::Figure({"entering the processor", "a plain call", "ProcessorEntry", "DirectCall", 0}),
    bench::Figure({"a port read by driver code, trace off", "a call into the device model",
                   "DriverPortReadUntraced", "DeviceModelCall", 3}),
    bench::Figure(
        {"the same, trace on", "trace off", "DriverPortReadTraced", "DriverPortReadUntraced", 0}),
    bench::Figure({"entering the processor, watchdog armed", "unarmed", "ProcessorEntryWatched",
                   "ProcessorEntry", 0}),
    bench::Figure({"a boot of the built-in profile, watchdog on", "watchdog off",
                   "BootDefaultProfile", "BootDefaultProfileUnwatched", 1.05}),
    bench::Figure({"InsertDmaRemap through the simulator", "called directly",
                   "InsertThroughSimulator", "InsertDirect", 0}),
    bench::Figure({"dmarsim run", "dmarsim --version, paired processes", "DmarsimProcesses:run_ns",
                   "DmarsimProcesses:quick_ns", 1.5}),
    bench::Figure({"dmarsim run, booted in a worker", "the same in process, paired processes",
                   "DmarsimProcesses:run_ns", "DmarsimProcesses:inprocess_ns", 1.15}),
};

} // namespace
