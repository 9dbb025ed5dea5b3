// The text report of a sweep: what it was over, what every combination shares, the distinct
// outcomes, for each outcome that varies the inputs that decide it and a cover of patterns,
// and the invariants.
#include <algorithm>
#include <map>

#include "sim/Text.h"
#include "tools/dmarsim/SweepDecision.h"
#include "tools/dmarsim/SweepReport.h"

namespace dmarsim {

namespace {

// Failures listed per invariant, at most; the CSV and JSON hold them all.
constexpr std::size_t kFailuresShown = 20;
// Patterns listed per outcome, at most.
constexpr std::size_t kPatternsShown = 40;

using Row = std::vector<std::string>;

// The first pass measures the widest cell of each column, so the rows must all be known before one
// is printed. Widths count bytes, not characters shown. A line starts with two blanks, and a cell
// is padded to its column's width plus one, so with the blank before the next cell columns stand
// two apart: in a column 5 wide, "ab" gets 4 blanks of padding.
void PrintTable(const std::vector<Row>& rows, std::ostream& out) {
  std::vector<std::size_t> widths;
  for (const Row& row : rows) {
    // Rows may differ in length: taking the larger size keeps the widths already measured when a
    // shorter row follows a longer one.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t c = 0; c < row.size(); c++) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  for (const Row& row : rows) {
    std::string line = " ";
    for (std::size_t c = 0; c < row.size(); c++) {
      line += " " + row[c];
      // The last cell of a row stays unpadded, which keeps padding off the end of the line.
      if (c + 1 < row.size()) {
        line += std::string(widths[c] - row[c].size() + 1, ' ');
      }
    }
    out << line << "\n";
  }
}

// Zero takes the plural as well: 0 combinations, 1 combination, 2 combinations.
std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Joined(const std::vector<std::string>& parts, const char* separator = ", ") {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); i++) {
    text += (i == 0 ? "" : separator) + parts[i];
  }
  return text;
}

// Turns a combination's number back into its settings: Indices gives one label position per axis,
// in the order of shape.axes, and the pairs come out as name=label with a blank between them.
std::string Inputs(const SweepShape& shape, std::uint64_t number) {
  const std::vector<std::size_t> indices = shape.Indices(number);
  std::vector<std::string> parts;
  for (std::size_t a = 0; a < shape.axes.size(); a++) {
    parts.push_back(shape.axes[a].name + "=" + shape.axes[a].labels[indices[a]]);
  }
  return Joined(parts, " ");
}

void PrintHeading(const SweepResult& result, std::ostream& out) {
  const SweepShape& shape = result.shape;
  out << "Sweep of " << shape.profileName << " (" << shape.file
      << "): " << Count(shape.Count(), "combination", "combinations") << " of "
      << Count(shape.axes.size(), "input", "inputs") << "\n";
  // Three numbers are enough to show the stride: shard 2 of 8 prints 2, 10, 18. The casts are
  // there because %llu takes an unsigned long long, which std::uint64_t need not be.
  if (result.shard) {
    const auto [index, count] = *result.shard;
    out << sim::Sprintf(
        "Shard %llu/%llu: combinations %llu, %llu, %llu, ...\n",
        static_cast<unsigned long long>(index), static_cast<unsigned long long>(count),
        static_cast<unsigned long long>(index), static_cast<unsigned long long>(index + count),
        static_cast<unsigned long long>(index + 2 * count));
  }
  if (result.interrupted) {
    out << "INTERRUPTED: what follows is of the combinations done\n";
  }
  out << "Combinations booted: " << result.outcomes.size() << "\n\nInputs:\n";
  std::vector<Row> rows;
  for (const SweepAxis& axis : shape.axes) {
    rows.push_back({axis.name, Joined(axis.labels), Joined(axis.keys, " + ")});
  }
  PrintTable(rows, out);
}

void PrintRefused(const SweepResult& result, std::ostream& out) {
  std::vector<const SweepOutcome*> refused;
  for (const SweepOutcome& outcome : result.outcomes) {
    if (!outcome.refused.empty()) {
      refused.push_back(&outcome);
    }
  }
  if (refused.empty()) {
    return;
  }
  out << "\nRefused: " << Count(refused.size(), "combination's", "combinations'")
      << " profile, not booted:\n";
  // With 23 refused, 20 are listed and the line after the loop says that 3 more exist.
  for (std::size_t i = 0; i < refused.size() && i < kFailuresShown; i++) {
    out << "  #" << refused[i]->number << " " << Inputs(result.shape, refused[i]->number) << ": "
        << refused[i]->refused << "\n";
  }
  if (refused.size() > kFailuresShown) {
    out << "  and " << refused.size() - kFailuresShown << " more\n";
  }
}

// The distinct outcomes over the columns that vary, with how many combinations give each.
void PrintOutcomes(const SweepResult& result, const std::vector<std::size_t>& varying,
                   std::ostream& out) {
  const auto& columns = OutcomeColumns();
  std::map<Row, std::uint64_t> counts;
  std::vector<Row> order;
  for (const SweepOutcome& outcome : result.outcomes) {
    Row row;
    for (std::size_t c : varying) {
      row.push_back(columns[c].value(outcome));
    }
    // The map's count starts at zero, so a row enters order just once, when first met. The
    // separate list keeps the order of the combinations, where walking the map would give the rows
    // sorted by their text.
    if (counts[row]++ == 0) {
      order.push_back(row);
    }
  }
  out << "\nOutcomes (" << order.size() << " distinct):\n";
  Row heading;
  for (std::size_t c : varying) {
    heading.push_back(columns[c].name);
  }
  heading.push_back("combinations");
  std::vector<Row> rows = {heading};
  for (Row& row : order) {
    // The count has to be looked up before it is appended: the longer row would no longer match
    // its key, and the lookup would add a new entry of zero.
    const std::uint64_t count = counts[row];
    row.push_back(std::to_string(count));
    rows.push_back(std::move(row));
  }
  PrintTable(rows, out);
}

// DecideColumn does the analysis; this splits the axes by its verdict and turns the cover into a
// table, one row per pattern. The cover holds values and labels as indices, resolved here through
// decision.values and the axis labels.
void PrintDecision(const SweepResult& result, const OutcomeColumn& column, std::ostream& out) {
  const SweepShape& shape = result.shape;
  const ColumnDecision decision = DecideColumn(shape, result.outcomes, column);
  std::vector<std::string> deciding, deciding_not;
  for (std::size_t a = 0; a < shape.axes.size(); a++) {
    const bool decides =
        std::find(decision.deciding.begin(), decision.deciding.end(), a) != decision.deciding.end();
    (decides ? deciding : deciding_not).push_back(shape.axes[a].name);
  }
  out << "\n"
      << column.name << ": decided by " << (deciding.empty() ? "none" : Joined(deciding)) << "\n";
  // Without a complete cover no table is printed at all; the names of the deciding and the other
  // inputs still are.
  if (!decision.coverComplete) {
    out << "  (too many settings to cover with patterns: see --csv)\n";
  } else {
    Row heading = {column.name};
    for (std::size_t a : decision.deciding) {
      heading.push_back(shape.axes[a].name);
    }
    heading.push_back("combinations");
    std::vector<Row> rows = {heading};
    for (std::size_t p = 0; p < decision.cover.size() && p < kPatternsShown; p++) {
      const CoverPattern& pattern = decision.cover[p];
      Row row = {decision.values[pattern.value]};
      for (std::size_t d = 0; d < decision.deciding.size(); d++) {
        // given runs parallel to decision.deciding: entry d holds the label's index on that axis,
        // or nothing when the pattern leaves the input open, shown as *. An index of 0 is a real
        // label and not an open input.
        row.push_back(pattern.given[d] ? shape.axes[decision.deciding[d]].labels[*pattern.given[d]]
                                       : "*");
      }
      row.push_back(std::to_string(pattern.combinations));
      rows.push_back(std::move(row));
    }
    PrintTable(rows, out);
    if (decision.cover.size() > kPatternsShown) {
      out << "  and " << decision.cover.size() - kPatternsShown << " more patterns (see --csv)\n";
    }
  }
  if (!deciding_not.empty()) {
    out << "  Not deciding it: " << Joined(deciding_not) << "\n";
  }
}

void PrintInvariants(const SweepResult& result, const std::vector<InvariantCheck>& checks,
                     std::ostream& out) {
  out << "\nInvariants:\n";
  for (const InvariantCheck& check : checks) {
    out << "  " << check.name << ": " << check.statement << ": ";
    if (check.failures.empty()) {
      out << "holds\n";
      continue;
    }
    out << "FAILS in " << Count(check.failures.size(), "combination", "combinations") << "\n";
    for (std::size_t i = 0; i < check.failures.size() && i < kFailuresShown; i++) {
      const InvariantFailure& failure = check.failures[i];
      out << "    #" << failure.number << " " << Inputs(result.shape, failure.number) << ": "
          << failure.what << "\n";
    }
    if (check.failures.size() > kFailuresShown) {
      out << "    and " << check.failures.size() - kFailuresShown
          << " more (all in --csv and --json)\n";
    }
  }
}

} // namespace

void PrintSweepText(const SweepResult& result, const std::vector<InvariantCheck>& checks,
                    std::ostream& out) {
  PrintHeading(result, out);
  PrintRefused(result, out);
  const auto& columns = OutcomeColumns();
  std::vector<std::size_t> varying;
  std::vector<std::string> same;
  // The test for outcomes sits in the loop condition because front() on an empty vector is
  // undefined. With no outcomes both lists stay empty, and the report goes from the inputs
  // straight to the invariants.
  for (std::size_t c = 0; c < columns.size() && !result.outcomes.empty(); c++) {
    const std::string first = columns[c].value(result.outcomes.front());
    // Comparing with the first outcome is enough: if none differs from it, all are equal. With a
    // single outcome every column therefore lands in same.
    if (std::any_of(
            result.outcomes.begin(), result.outcomes.end(),
            [&](const SweepOutcome& outcome) { return columns[c].value(outcome) != first; })) {
      varying.push_back(c);
    } else {
      same.push_back(std::string(columns[c].name) + " " + first);
    }
  }
  if (!same.empty()) {
    out << "\nThe same in every combination: " << Joined(same) << "\n";
  }
  if (!varying.empty()) {
    PrintOutcomes(result, varying, out);
    for (std::size_t c : varying) {
      PrintDecision(result, columns[c], out);
    }
  }
  PrintInvariants(result, checks, out);
}

} // namespace dmarsim
