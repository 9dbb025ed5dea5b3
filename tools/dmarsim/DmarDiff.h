// Two DMAR tables compared as structures, not bytes: the header fields, then the structures
// matched by type and key (register base, segment, region), then the lint findings that appear
// or disappear.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/DmarLint.h"

namespace dmarsim {

// One side of the comparison: where it came from, its decoding and its findings.
struct DmarSide {
  std::string name;
  DmarDecoding decoding;
  LintResult lint;
};

struct FieldChange {
  std::string field;
  std::string before;
  std::string after;
};

struct StructureChange {
  enum class Kind { kAdded, kRemoved, kChanged };
  Kind kind = Kind::kChanged;
  std::string key;                   // "DRHD segment 0 register base 0xFED90000"
  std::size_t before = 0, after = 0; // offsets in A and B (the side it is on, for one side)
  std::vector<FieldChange> fields;
  std::vector<std::string> scopesAdded;
  std::vector<std::string> scopesRemoved;
};

struct DmarDiff {
  std::vector<FieldChange> header;
  std::vector<StructureChange> structures; // in B's order, then the removed ones in A's
  std::vector<LintFinding> appeared;       // findings of B that A does not have
  std::vector<LintFinding> disappeared;    // findings of A that B does not have
  bool Equal() const {
    return header.empty() && structures.empty() && appeared.empty() && disappeared.empty();
  }
};

DmarDiff DiffDmar(const DmarSide& a, const DmarSide& b);
std::string DiffText(const DmarDiff& diff, const DmarSide& a, const DmarSide& b);
nlohmann::json DiffJson(const DmarDiff& diff, const DmarSide& a, const DmarSide& b);

} // namespace dmarsim
