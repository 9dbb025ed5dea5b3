/*
 * Works out, for one column of the sweep tables, which axes change its value and a short list of
 * input patterns that covers each value. DecideColumn numbers the column's texts with ValueIds,
 * asks Decides about each axis in turn, then folds the combinations into Cells over the deciding
 * axes and runs a greedy cover on those cells. The numbering is shared throughout: the last axis
 * moves fastest, so a combination number less one is an index into the ids. Combinations that did
 * not run stay as holes that neither decide anything nor block a pattern.
 */
#include "tools/dmarsim/SweepDecision.h"

#include <map>

#include "sim/Text.h"
#include "tools/dmarsim/DmaOptions.h"

namespace dmarsim {

namespace {

// Both markers are negative so that they can't meet a value number, which counts up from 0.
constexpr int kNotRun = -1; // a combination without an outcome
constexpr int kMixed = -2;  // a cell whose combinations disagree (only when some did not run)
// Cells visited while the cover is worked out, at most.
constexpr std::uint64_t kCoverBudget = 50'000'000;

// A template over the index, so that each option gets a plain function that fits
// OutcomeColumn::value. The refusal is tested first because a refused combination has no option
// bytes and would otherwise read as "failed".
template <std::size_t Index>
std::string OptionValue(const SweepOutcome& outcome) {
  if (!outcome.refused.empty()) {
    return "refused";
  }
  const auto& option = outcome.options[Index];
  return option ? std::to_string(*option) : "failed";
}

// The bytes in decimal with a space between them: 1, 0, 3, 0, 0, 0 gives "1 0 3 0 0 0".
std::string ProtocolValue(const SweepOutcome& outcome) {
  if (!outcome.refused.empty()) {
    return "refused";
  }
  if (!outcome.protocol) {
    return "none";
  }
  std::string text;
  for (std::uint8_t byte : *outcome.protocol) {
    text += (text.empty() ? "" : " ") + std::to_string(byte);
  }
  return text;
}

std::string EntryValue(const SweepOutcome& outcome) {
  if (!outcome.refused.empty()) {
    return "refused";
  }
  return outcome.started ? sim::StatusText(outcome.entryStatus) : "not started";
}

std::string MeasurementValue(const SweepOutcome& outcome) {
  return outcome.refused.empty() ? MeasurementText(outcome) : "refused";
}

std::string TableValue(const SweepOutcome& outcome) {
  if (!outcome.refused.empty()) {
    return "refused";
  }
  return outcome.table.empty() ? "none" : outcome.table;
}

// "-" means there is no lint count at all, which differs from "0", a table that was linted without
// errors.
std::string LintValue(const SweepOutcome& outcome) {
  if (!outcome.refused.empty()) {
    return "refused";
  }
  return outcome.lintErrors ? std::to_string(*outcome.lintErrors) : "-";
}

std::string HaltValue(const SweepOutcome& outcome) {
  return outcome.refused.empty() ? sim::HaltKindName(outcome.halt) : "refused";
}

// The combinations as value numbers, by combination number - 1.
std::vector<int> ValueIds(const SweepShape& shape, const std::vector<SweepOutcome>& outcomes,
                          const OutcomeColumn& column, std::vector<std::string>& values) {
  // Indexed by outcome.number - 1 without a check, so the numbers must lie between 1 and Count().
  std::vector<int> ids(shape.Count(), kNotRun);
  std::map<std::string, int> known;
  for (const SweepOutcome& outcome : outcomes) {
    // The next number is the size of values before the push, so an id is also the index of its
    // text. Texts "0", "1", "0" give ids 0, 1, 0 and values "0", "1".
    auto [at, added] = known.try_emplace(column.value(outcome), static_cast<int>(values.size()));
    if (added) {
      values.push_back(at->first);
    }
    ids[outcome.number - 1] = at->second;
  }
  return ids;
}

// Whether changing axis a alone changes the value for some setting of the others.
bool Decides(const SweepShape& shape, const std::vector<int>& ids, std::size_t a) {
  // The distance between two combinations one step apart on axis a. With axes of 2, 3 and 4
  // values, the middle one has stride 4 and size 3: high takes 0 and 12, low 0 to 3, and the ids
  // compared are those at +0, +4 and +8.
  std::uint64_t stride = 1;
  for (std::size_t later = a + 1; later < shape.axes.size(); later++) {
    stride *= shape.axes[later].labels.size();
  }
  const std::uint64_t size = shape.axes[a].labels.size();
  for (std::uint64_t high = 0; high < ids.size(); high += size * stride) {
    for (std::uint64_t low = 0; low < stride; low++) {
      int first = kNotRun;
      for (std::uint64_t v = 0; v < size; v++) {
        const int id = ids[high + low + v * stride];
        // A hole is stepped over, so the values on its two sides are still compared: ids 0, hole,
        // 1 count as a change.
        if (id == kNotRun) {
          continue;
        }
        if (first != kNotRun && id != first) {
          return true;
        }
        first = id;
      }
    }
  }
  return false;
}

// The value of each setting of the deciding axes (cells numbered with the last axis
// fastest), and how many combinations fall in each.
struct Cells {
  std::vector<std::uint64_t> sizes; // of each deciding axis
  std::vector<int> value;
  std::vector<std::uint64_t> combinations;

  // Mixed-radix numbering: with sizes 2 and 3, the setting (1, 2) is 1 * 3 + 2 = 5. With no
  // deciding axes the index is 0, the single cell. PatternOf is the inverse.
  std::uint64_t Index(const std::vector<std::size_t>& given) const {
    std::uint64_t index = 0;
    for (std::size_t d = 0; d < sizes.size(); d++) {
      index = index * sizes[d] + given[d];
    }
    return index;
  }
  // Calls visit with each cell a pattern matches (the last free input moving fastest) until
  // it returns false or the budget is spent; false then.
  template <typename Visit>
  bool Each(const std::vector<std::optional<std::size_t>>& pattern, std::uint64_t& budget,
            Visit visit) const {
    std::vector<std::size_t> given(sizes.size());
    for (std::size_t d = 0; d < sizes.size(); d++) {
      given[d] = pattern[d].value_or(0);
    }
    for (;;) {
      // The budget is shared by reference across calls, and a spent one returns the same false as
      // a visit that stopped. A caller that must tell them apart looks at the budget afterwards.
      if (budget == 0) {
        return false;
      }
      budget--;
      if (!visit(Index(given))) {
        return false;
      }
      // Counts like an odometer from the last input, passing over the fixed ones. With sizes 2, 3,
      // 2 and the pattern (*, 1, *) the cells visited are 2, 3, 8 and 9.
      for (std::size_t d = sizes.size();;) {
        if (d == 0) {
          return true; // every free input went round
        }
        d--;
        if (pattern[d]) {
          continue;
        }
        if (++given[d] < sizes[d]) {
          break;
        }
        given[d] = 0;
      }
    }
  }
};

Cells MakeCells(const SweepShape& shape, const std::vector<int>& ids,
                const std::vector<std::size_t>& deciding) {
  Cells cells;
  // Starts at 1 so that a column without deciding axes still has one cell, which takes all its
  // combinations.
  std::uint64_t count = 1;
  for (std::size_t a : deciding) {
    cells.sizes.push_back(shape.axes[a].labels.size());
    count *= cells.sizes.back();
  }
  cells.value.assign(count, kNotRun);
  cells.combinations.assign(count, 0);
  std::vector<std::size_t> given(deciding.size());
  for (std::uint64_t k = 0; k < ids.size(); k++) {
    if (ids[k] == kNotRun) {
      continue;
    }
    const std::vector<std::size_t> indices = shape.Indices(k + 1);
    for (std::size_t d = 0; d < deciding.size(); d++) {
      given[d] = indices[deciding[d]];
    }
    const std::uint64_t cell = cells.Index(given);
    int& value = cells.value[cell];
    // The first outcome sets the cell, equal ones keep it and a different one makes it kMixed,
    // which then stays. Two axes of two values where just combinations 1 and 4 ran, with different
    // values, show how: no single change joins them, so neither axis decides and both fall in the
    // one cell.
    value = value == kNotRun || value == ids[k] ? ids[k] : kMixed;
    cells.combinations[cell]++;
  }
  return cells;
}

// Takes the digits off from the last: cell 5 with sizes 2 and 3 gives 5 % 3 = 2, then 1 % 2 = 1,
// so (1, 2). Nothing is free yet.
std::vector<std::optional<std::size_t>> PatternOf(const Cells& cells, std::uint64_t cell) {
  std::vector<std::optional<std::size_t>> pattern(cells.sizes.size());
  for (std::size_t d = cells.sizes.size(); d-- > 0;) {
    pattern[d] = static_cast<std::size_t>(cell % cells.sizes[d]);
    cell /= cells.sizes[d];
  }
  return pattern;
}

} // namespace

const std::vector<OutcomeColumn>& OutcomeColumns() {
  static const std::vector<OutcomeColumn> columns = {
      {kDmaOptions[0].name, OptionValue<0>},
      {kDmaOptions[1].name, OptionValue<1>},
      {kDmaOptions[2].name, OptionValue<2>},
      {kDmaOptions[3].name, OptionValue<3>},
      {kDmaOptions[4].name, OptionValue<4>},
      {kDmaOptions[5].name, OptionValue<5>},
      {kDmaOptions[6].name, OptionValue<6>},
      {"protocol", ProtocolValue},
      {"entry", EntryValue},
      {"measurement", MeasurementValue},
      {"table", TableValue},
      {"lint errors", LintValue},
      {"halt", HaltValue},
  };
  // The option entries above are written out by hand; this stops the build when the table's length
  // no longer matches them.
  static_assert(std::size(kDmaOptions) == 7);
  return columns;
}

ColumnDecision DecideColumn(const SweepShape& shape, const std::vector<SweepOutcome>& outcomes,
                            const OutcomeColumn& column) {
  ColumnDecision decision;
  const std::vector<int> ids = ValueIds(shape, outcomes, column, decision.values);
  for (std::size_t a = 0; a < shape.axes.size(); a++) {
    if (Decides(shape, ids, a)) {
      decision.deciding.push_back(a);
    }
  }
  // Axes that don't decide are left out here, which keeps the cells to scan few.
  const Cells cells = MakeCells(shape, ids, decision.deciding);
  std::uint64_t budget = kCoverBudget;
  std::vector<bool> covered(cells.value.size(), false);
  // A kMixed cell equals no value number, so it never starts a pattern, and it also stops any
  // pattern from widening over it.
  for (std::size_t v = 0; v < decision.values.size() && decision.coverComplete; v++) {
    const int value = static_cast<int>(v);
    for (std::uint64_t cell = 0; cell < cells.value.size(); cell++) {
      if (cells.value[cell] != value || covered[cell]) {
        continue;
      }
      // Widen the cell's pattern one input at a time while it matches no other value.
      std::vector<std::optional<std::size_t>> pattern = PatternOf(cells, cell);
      for (std::size_t d = 0; d < pattern.size(); d++) {
        // Inputs are freed in axis order and a freed one stays free, so the earlier axes get the
        // first chance to become '*'.
        std::optional<std::size_t> was = std::exchange(pattern[d], std::nullopt);
        const bool clean = cells.Each(pattern, budget, [&](std::uint64_t other) {
          return cells.value[other] == value || cells.value[other] == kNotRun;
        });
        // Tested before the result, because a scan cut short by the budget also returns false and
        // says nothing about the pattern.
        if (budget == 0) {
          decision.coverComplete = false;
          break;
        }
        if (!clean) {
          pattern[d] = was;
        }
      }
      if (!decision.coverComplete) {
        break;
      }
      // The count takes in cells that earlier patterns already cover, so the counts of one value
      // can add up to more than its combinations. For a value taken when either of two binary
      // inputs is 1, the patterns (*, 1) and (1, *) count 2 each, though 3 combinations have it.
      CoverPattern found{v, pattern, 0};
      cells.Each(pattern, budget, [&](std::uint64_t other) {
        if (cells.value[other] == value) {
          covered[other] = true;
          found.combinations += cells.combinations[other];
        }
        return true;
      });
      decision.cover.push_back(std::move(found));
    }
  }
  if (!decision.coverComplete) {
    // The values and the deciding axes are complete by now and stay; a partial cover would leave
    // combinations unexplained.
    decision.cover.clear();
    return decision;
  }
  // The greedy patterns overlap: drop those whose combinations the others match too.
  std::vector<unsigned> matched(cells.value.size(), 0);
  for (const CoverPattern& pattern : decision.cover) {
    cells.Each(pattern.given, budget, [&](std::uint64_t cell) {
      matched[cell] += cells.value[cell] == static_cast<int>(pattern.value);
      return true;
    });
  }
  // Runs from the back, so erasing an entry doesn't shift those still to be looked at. Running out
  // of budget here just leaves more patterns than needed, and the cover remains valid.
  for (std::size_t p = decision.cover.size(); p-- > 0 && budget > 0;) {
    const CoverPattern& pattern = decision.cover[p];
    const bool spare = cells.Each(pattern.given, budget, [&](std::uint64_t cell) {
      return cells.value[cell] != static_cast<int>(pattern.value) || matched[cell] > 1;
    });
    if (spare) {
      // The counts must drop before the next pattern is judged, or two patterns that overlap could
      // each be dropped on the strength of the other. It also has to come before the erase, since
      // pattern refers into the vector.
      cells.Each(pattern.given, budget, [&](std::uint64_t cell) {
        matched[cell] -= cells.value[cell] == static_cast<int>(pattern.value);
        return true;
      });
      decision.cover.erase(decision.cover.begin() + static_cast<std::ptrdiff_t>(p));
    }
  }
  return decision;
}

} // namespace dmarsim
