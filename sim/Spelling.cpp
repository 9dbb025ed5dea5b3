/*
 * Finds the listed name closest to a given one. NearestName scans the candidates once: it compares
 * without regard to case, then rules out lengths too far apart, and leaves the remaining pairs to
 * the edit table in Edits.
 */
#include "sim/Spelling.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

constexpr std::size_t kMaxEdits = 2;

bool EqualButForCase(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal takes its length from a and would read past a
  // shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Levenshtein distance, with one row of the table kept.
std::size_t Edits(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); j++) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); i++) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); j++) {
      const std::size_t above = row[j];
      // row[j] still holds the previous row's value and row[j - 1] the new one; diagonal keeps the
      // value overwritten one step earlier.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

} // namespace

std::optional<std::string> NearestName(std::string_view name,
                                       const std::vector<std::string>& candidates) {
  std::optional<std::string> nearest;
  // One past the limit, so the strict comparison below accepts distances 0 to 2 and the first of
  // equally near candidates wins.
  std::size_t best = kMaxEdits + 1;
  for (const std::string& candidate : candidates) {
    if (candidate == name) {
      continue;
    }
    // A case change ranks before any edit; lengths far apart cannot be near.
    std::size_t distance = 0;
    if (!EqualButForCase(name, candidate)) {
      const std::size_t apart = name.size() > candidate.size() ? name.size() - candidate.size()
                                                               : candidate.size() - name.size();
      if (apart > kMaxEdits) {
        continue;
      }
      distance = Edits(name, candidate);
      if (distance == 0) {
        continue;
      }
    }
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

} // namespace sim
