// What a boot and its hot paths cost on the simulator: a whole boot of the built-in
// profile, one option read (a full overlay pass), and a fetch of the published table.
#include <benchmark/benchmark.h>

#include "Guid/SetupVariables.h"
#include "Library/SetupLib.h"
#include "sim/Boot.h"
#include "tools/dmarsim/Commands.h"

namespace {

void BootDefaultProfile(benchmark::State& state) {
  const sim::Profile profile = dmarsim::DefaultProfile();
  for (auto _ : state) {
    sim::Boot boot(profile);
    boot.Run();
    benchmark::DoNotOptimize(boot.fetch().table.data());
  }
}
BENCHMARK(BootDefaultProfile)->Unit(benchmark::kMillisecond);

void OptionRead(benchmark::State& state) {
  sim::Boot boot(dmarsim::DefaultProfile());
  boot.Start();
  auto read = boot.image().Symbol<decltype(&GetOptionData)>("GetOptionData");
  const auto before = boot.firmware().Calls("AllocatePool");
  std::uint64_t reads = 0;
  for (auto _ : state) {
    UINT8 value = 0;
    boot.OnProcessor([&] { read(&gEfiSocketIioVariableGuid, 0, &value, 1); });
    benchmark::DoNotOptimize(value);
    reads++;
  }
  state.counters["pool allocations per read"] =
      static_cast<double>(boot.firmware().Calls("AllocatePool") - before) /
      static_cast<double>(reads);
}
BENCHMARK(OptionRead)->Unit(benchmark::kMicrosecond);

void FetchPublishedTable(benchmark::State& state) {
  sim::Boot boot(dmarsim::DefaultProfile());
  boot.Start();
  boot.InsertStructures();
  for (auto _ : state) {
    boot.Fetch();
    benchmark::DoNotOptimize(boot.fetch().table.data());
  }
  state.counters["table bytes"] = static_cast<double>(boot.fetch().table.size());
}
BENCHMARK(FetchPublishedTable)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
