// dmarsim sweep: what a combination costs in a worker against one boot on an image already
// loaded, in this process; and the bundled sweep at 1, 2, 4, ... jobs up to the processors
// online, each figure the jobs times the time per combination against one job's (1.25x is
// 0.8 of linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>

#include "Pairs.h"
#include "sim/Boot.h"
#include "tools/dmarsim/SweepRun.h"
#include "tools/dmarsim/SweepPlan.h"

namespace {

const dmarsim::SweepPlan& Bundled() {
  static const dmarsim::SweepPlan plan = dmarsim::ReadSweepFile(
      (std::filesystem::path(DMAR_SOURCE_DIR) / "profiles/sweeps/dma-decision.toml").string());
  return plan;
}

// The nanoseconds per combination of the bundled sweep's shard 1/shards on jobs workers.
double SweepNanoseconds(unsigned jobs, std::uint64_t shards) {
  dmarsim::SweepRunOptions options;
  options.jobs = jobs;
  options.shardCount = shards;
  const auto start = std::chrono::steady_clock::now();
  const dmarsim::SweepRunResult run = dmarsim::RunSweep(Bundled(), options);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() /
         static_cast<double>(run.outcomes.size());
}

// The share of the bundled sweep the combination figure boots.
constexpr std::uint64_t kShards = 16;

// A combination of the bundled sweep in one worker: making its profile, the boot, what the
// sweep keeps of it and its way back to the supervisor.
void SweepCombinationInWorker(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    total += SweepNanoseconds(1, kShards);
  }
  state.counters["combination_ns"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(SweepCombinationInWorker)->Unit(benchmark::kMillisecond)->Iterations(2);

// The baseline: the same combinations booted here on a loaded image, their profiles parsed
// beforehand, their access traces off as the sweep's are.
void BootOnLoadedImage(benchmark::State& state) {
  static const std::vector<sim::Profile> profiles = [] {
    std::vector<sim::Profile> parsed;
    for (std::uint64_t number = 1; number <= Bundled().Count(); number += kShards) {
      parsed.push_back(Bundled().Profile(Bundled().shape.Indices(number)));
    }
    return parsed;
  }();
  static const auto image = std::make_shared<sim::Image>();
  std::size_t next = 0;
  for (auto _ : state) {
    sim::BootOptions options;
    options.image = image;
    sim::Boot boot(profiles[next++ % profiles.size()], std::move(options));
    boot.machine().SetTracing(false);
    boot.Run();
    benchmark::DoNotOptimize(boot.fetch().table.data());
  }
}
BENCHMARK(BootOnLoadedImage)->Unit(benchmark::kMicrosecond);

// The bundled sweep on this many workers: the jobs times the time per combination, which
// stays one job's while the workers scale.
void SweepJobs(benchmark::State& state) {
  const auto jobs = static_cast<unsigned>(state.range(0));
  double total = 0;
  for (auto _ : state) {
    total += SweepNanoseconds(jobs, 1) * jobs;
  }
  state.counters["job_ns"] = total / static_cast<double>(state.iterations());
}

std::vector<unsigned> JobCounts() {
  const unsigned online = dmarsim::DefaultJobs();
  std::vector<unsigned> counts;
  for (unsigned jobs = 1; jobs < online; jobs *= 2) {
    counts.push_back(jobs);
  }
  counts.push_back(online);
  return counts;
}

// The benchmarks and figures of each job count, made at start-up.
bool RegisterScaling() {
  static std::deque<std::string> names; // stable: the pairs point into it
  for (unsigned jobs : JobCounts()) {
    benchmark::RegisterBenchmark("SweepJobs", SweepJobs)
        ->Arg(jobs)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    if (jobs == 1) {
      continue;
    }
    names.push_back("the bundled sweep on " + std::to_string(jobs) + " jobs, jobs x time");
    const char* figure = names.back().c_str();
    names.push_back("SweepJobs/" + std::to_string(jobs) + "/iterations:1:job_ns");
    bench::Figure(
        {figure, "on 1 job", names.back().c_str(), "SweepJobs/1/iterations:1:job_ns", 1.25});
  }
  return true;
}

const bool kFigures[] = {
    bench::Figure({"a sweep combination in a worker", "its boot in process, image loaded",
                   "SweepCombinationInWorker:combination_ns", "BootOnLoadedImage", 1.5}),
    RegisterScaling(),
};

} // namespace
