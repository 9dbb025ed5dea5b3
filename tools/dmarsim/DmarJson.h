// The decoded table and its lint findings as JSON, for every --json output that shows them.
#pragma once

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/DmarLint.h"

namespace dmarsim {

// The schemaVersion of every JSON document dmarsim writes (docs/schema/ holds their
// schemas); raised when a reader must change.
inline constexpr int kJsonSchemaVersion = 3;

// size, bytes (hex), problems, and the header and the whole structures when the image holds
// them.
nlohmann::json DmarTableJson(const DmarDecoding& decoding, std::span<const std::uint8_t> bytes);
// {"findings": [{"id", "severity", "offset", "message"}], "skipped": [{"id", "reason"}]}
nlohmann::json LintJson(const LintResult& lint);
// The same as the document `lint --json` writes, with its schemaVersion.
nlohmann::json LintDocument(const LintResult& lint);
nlohmann::json FindingJson(const LintFinding& finding);

} // namespace dmarsim
