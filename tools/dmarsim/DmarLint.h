// What an operating system will do with a DMAR table: findings with a stable identifier, a
// severity and the consequence in words, what Linux 6.1 does and, where it differs, what Xen
// 4.17 does. Error: either drops, ignores or refuses to translate something, names it a
// firmware bug, maps memory for a device that is handed out too, or hangs or panics at boot;
// warning: anything else suspicious. The severity is the worse of the two.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/profile/MemoryProfile.h"
#include "tools/dmarsim/DmarDecoder.h"

namespace dmarsim {

enum class LintSeverity { kError, kWarning };

struct LintFinding {
  std::string id;
  LintSeverity severity = LintSeverity::kError;
  std::size_t offset = 0; // of the structure (of the header field, for the header)
  std::string message;    // what is wrong, then what follows from it
  bool operator==(const LintFinding&) const = default;
};

struct LintSkip {
  std::string id;
  std::string reason;
  bool operator==(const LintSkip&) const = default;
};

struct LintResult {
  std::vector<LintFinding> findings; // in table order
  std::vector<LintSkip> skipped;
  bool HasErrors() const;
  bool operator==(const LintResult&) const = default;
};

// The findings of a decoded table: its decoding problems and the rules below. Without a memory
// map (null), the rules that need one are skipped and say so.
LintResult LintDmar(const DmarDecoding& decoding, const std::vector<sim::MemoryRegion>* memory);

const char* SeverityName(LintSeverity severity);

// The text section that `decode`, `lint` and `run` show.
std::string LintText(const LintResult& result);

} // namespace dmarsim
