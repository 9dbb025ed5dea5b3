// Runs a sweep's combinations: in supervised workers side by side (each booting one
// combination after another on its loaded image), or in this process one at a time.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "tools/dmarsim/SweepOutcome.h"
#include "tools/dmarsim/SweepPlan.h"

namespace dmarsim {

struct SweepRunOptions {
  unsigned jobs = 1;
  // This run's part: the combinations K, K + N, K + 2N, ... (K from 1 to N).
  std::uint64_t shardIndex = 1, shardCount = 1;
  bool inProcess = false;
  // A progress line on this stream (done/total, rate, time left); null: none.
  std::ostream* progress = nullptr;
};

struct SweepRunResult {
  std::vector<SweepOutcome> outcomes; // in combination order
  std::uint64_t planned = 0;          // this shard's combinations
  bool interrupted = false;           // Ctrl-C: outcomes holds what was done
  unsigned workersReplaced = 0;
};

// The processors this process may run on (as nproc counts them: taskset and CPU sets
// count), the default number of jobs.
unsigned DefaultJobs();

// Throws sim::ImageError when the image is refused, and what a worker's request raised.
SweepRunResult RunSweep(const SweepPlan& plan, const SweepRunOptions& options);

} // namespace dmarsim
