// A sweep's outcomes with what they are of, and the invariants every combination must hold:
// what a report (text, CSV, JSON) and --merge work from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/dmarsim/SweepOutcome.h"
#include "tools/dmarsim/SweepPlan.h"

namespace dmarsim {

struct SweepResult {
  SweepShape shape;
  // The part this run was of (K, N: --shard K/N); none for the whole sweep.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> shard;
  std::vector<SweepOutcome> outcomes; // in combination order, each once
  bool interrupted = false;           // Ctrl-C: the outcomes are those done
};

struct InvariantFailure {
  std::uint64_t number; // the combination
  std::string what;
};

struct InvariantCheck {
  std::string name;      // "measurement", "no halt", "table"
  std::string statement; // what it requires, in words
  std::vector<InvariantFailure> failures;
};

// Each invariant over the outcomes (refused combinations are left out of all three).
std::vector<InvariantCheck> CheckInvariants(const SweepResult& result);

// The axes whose keys the published table depends on: the [[remap]] records and
// boot.fetch_table. The table must not change with any other input.
std::vector<std::size_t> TableAxes(const SweepShape& shape);

// 130 when interrupted, 6 when an invariant fails, 1 when a combination's profile was
// refused, else 0.
int SweepExitCode(const SweepResult& result, const std::vector<InvariantCheck>& checks);

} // namespace dmarsim
