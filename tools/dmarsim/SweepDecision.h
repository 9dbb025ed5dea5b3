// What decides each outcome of a sweep: the inputs whose change alone changes it for some
// setting of the others, and a small cover of input patterns for each of its values (an
// input that does not matter in a pattern is '*'; no pattern matches a combination of
// another value). Greedy: small, not minimal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/dmarsim/SweepOutcome.h"
#include "tools/dmarsim/SweepPlan.h"

namespace dmarsim {

// An outcome as the tables show it: its name and a combination's value in words.
struct OutcomeColumn {
  const char* name;
  std::string (*value)(const SweepOutcome& outcome);
};
// In the order of the tables: the seven options, the protocol, the entry, the measurement,
// the table, its lint errors and the halt.
const std::vector<OutcomeColumn>& OutcomeColumns();

struct CoverPattern {
  std::size_t value;                             // into ColumnDecision::values
  std::vector<std::optional<std::size_t>> given; // by deciding input: its value, or none ('*')
  std::uint64_t combinations = 0;                // that it matches
};

struct ColumnDecision {
  std::vector<std::string> values;   // each value the column takes, in combination order
  std::vector<std::size_t> deciding; // the axes that decide it, in axis order
  std::vector<CoverPattern> cover;   // by value, in order
  bool coverComplete = true;         // false: the cover would take too long to work out
};

// outcomes: in combination order, each combination at most once (those missing are
// combinations not run: they match any pattern).
ColumnDecision DecideColumn(const SweepShape& shape, const std::vector<SweepOutcome>& outcomes,
                            const OutcomeColumn& column);

} // namespace dmarsim
