// The decoded table and its lint findings as JSON, for every --json output that shows them.
#pragma once

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/DmarLint.h"

namespace dmarsim {

// size, bytes (hex), problems, and the header and the whole structures when the image holds
// them.
nlohmann::json DmarTableJson(const DmarDecoding& decoding, std::span<const std::uint8_t> bytes);
// {"findings": [{"id", "severity", "offset", "message"}], "skipped": [{"id", "reason"}]}
nlohmann::json LintJson(const LintResult& lint);
nlohmann::json FindingJson(const LintFinding& finding);

} // namespace dmarsim
