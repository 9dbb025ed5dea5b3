// Runs the benchmarks, then prints the summary of figures: each one's time, its
// baseline's, the ratio and the target it should stay within. A filter that leaves out a
// figure's baseline still gets the figure: the missing baselines run afterwards.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "Pairs.h"

namespace bench {

std::vector<Pair>& Pairs() {
  static std::vector<Pair> pairs;
  return pairs;
}

void MakeCurrent(sim::Boot& boot) {
  // Kept until the next fixture is fetched; fixtures outlive it.
  static std::optional<sim::CurrentBoot> current;
  current.reset();
  current.emplace(boot.context());
}

namespace {

double Nanoseconds(const benchmark::BenchmarkReporter::Run& run) {
  double scale = 1;
  switch (run.time_unit) {
  case benchmark::kNanosecond:
    scale = 1;
    break;
  case benchmark::kMicrosecond:
    scale = 1e3;
    break;
  case benchmark::kMillisecond:
    scale = 1e6;
    break;
  case benchmark::kSecond:
    scale = 1e9;
    break;
  }
  return run.GetAdjustedRealTime() * scale;
}

// The console report, keeping each benchmark's time (the median when repeated) and its
// counters. Colours only on a terminal: a log file gets plain text.
class Collector : public benchmark::ConsoleReporter {
public:
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) {
        continue;
      }
      // Known by its full name and by its function's name alone.
      for (const std::string& name : {run.run_name.str(), run.run_name.function_name}) {
        if (median || !medians_.count(name)) {
          values_[name] = Nanoseconds(run);
          for (const auto& [counter, value] : run.counters) {
            values_[name + ":" + counter] = value.value;
          }
        }
        if (median) {
          medians_[name] = true;
        }
      }
    }
  }

  const double* Find(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
  }

private:
  std::map<std::string, double> values_;
  std::map<std::string, bool> medians_;
};

std::string Time(double ns) {
  char text[32];
  if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  }
  return text;
}

// The benchmark a figure's name stands for ("Benchmark:counter" reads a counter of it).
std::string BenchmarkOf(const char* name) {
  std::string benchmark = name;
  return benchmark.substr(0, benchmark.find(':'));
}

// Runs the baselines of the figures whose measured benchmark ran without them.
void RunMissingBaselines(Collector& collector) {
  std::string missing;
  for (const Pair& pair : Pairs()) {
    if (collector.Find(pair.measured) != nullptr && collector.Find(pair.baseline) == nullptr) {
      missing += (missing.empty() ? "" : "|") + BenchmarkOf(pair.baseline);
    }
  }
  if (!missing.empty()) {
    benchmark::RunSpecifiedBenchmarks(&collector, "^(" + missing + ")(/|:|$)");
  }
}

// Each figure with its baseline, as the speed table of docs/DEVELOPING.md names them.
void PrintSummary(const Collector& collector) {
  constexpr const char* kRow = "%-64s %-60s %10s %10s %8s %7s%s\n";
  std::printf("\n");
  std::printf(kRow, "figure", "baseline", "measured", "baseline", "ratio", "target", "");
  int missed = 0, shown = 0;
  for (const Pair& pair : Pairs()) {
    const double* measured = collector.Find(pair.measured);
    const double* baseline = collector.Find(pair.baseline);
    if (measured == nullptr || baseline == nullptr || *baseline <= 0) {
      continue; // filtered out of this run
    }
    shown++;
    const double ratio = *measured / *baseline;
    char target[16] = "-";
    char times[16];
    std::snprintf(times, sizeof times, "%.2fx", ratio);
    const char* verdict = "";
    if (pair.target > 0) {
      std::snprintf(target, sizeof target, "%.2fx", pair.target);
      verdict = ratio <= pair.target ? "  ok" : "  MISSED";
      missed += ratio > pair.target;
    }
    std::printf(kRow, pair.figure, pair.against, Time(*measured).c_str(), Time(*baseline).c_str(),
                times, target, verdict);
  }
  if (shown == 0) {
    std::printf("(no figure's benchmark ran under this filter)\n");
  }
  if (missed != 0) {
    std::printf("%d figure(s) above target\n", missed);
  }
}

} // namespace
} // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  bench::RunMissingBaselines(collector);
  bench::PrintSummary(collector);
  benchmark::Shutdown();
  return 0;
}
