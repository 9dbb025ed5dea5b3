// A figure of `make bench`: a benchmark, the baseline it is measured against in the same
// binary, and the ratio it should stay within. The summary after the run prints each
// ratio. A name "Benchmark:counter" takes the value of a counter instead of the time.
#pragma once

#include <vector>

#include "sim/Boot.h"

namespace bench {

struct Pair {
  const char* figure;  // as the speed table of docs/DEVELOPING.md names it
  const char* against; // the baseline, as that table names it
  const char* measured;
  const char* baseline;
  double target; // 0: no target, the ratio is for information
};

std::vector<Pair>& Pairs();

// Registers a pair at start-up: `const bool kX = bench::Figure({...});`
inline bool Figure(const Pair& pair) {
  Pairs().push_back(pair);
  return true;
}

// Fixtures that hold a boot are made once and never destroyed. The repetitions of all
// benchmarks run interleaved and call image code from the benchmark's own stack: the
// fixture fetched last is the one whose boot the driver's calls reach.
void MakeCurrent(sim::Boot& boot);
template <typename Fixture>
Fixture& Current(Fixture& fixture) {
  MakeCurrent(*fixture.boot);
  return fixture;
}

} // namespace bench
