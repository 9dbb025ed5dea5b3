// A figure of `make bench`: a benchmark, the baseline it is measured against in the same
// binary, and the ratio it should stay within. The summary after the run prints each
// ratio. A name "Benchmark:counter" takes the value of a counter instead of the time.
#pragma once

#include <vector>

namespace bench {

struct Pair {
  const char* what;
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

// Fixtures that hold a boot are made once and never destroyed: the simulator's per-thread
// state is gone before static objects are destroyed at exit. The repetitions of all
// benchmarks run interleaved, so another boot may have been made since a fixture's: each
// fetch of a fixture makes its boot the current one again.
template <typename Fixture>
Fixture& Current(Fixture& fixture) {
  fixture.boot->MakeCurrent();
  return fixture;
}

} // namespace bench
