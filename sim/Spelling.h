// The name a misspelt one most likely meant, for "did you mean" hints and warnings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The candidate within two edits of name (a character inserted, removed or replaced) or
// equal to it but for case, the nearest first (a case change counts as the nearest); none
// when no candidate is that close. A candidate equal to name is never offered.
std::optional<std::string> NearestName(std::string_view name,
                                       const std::vector<std::string>& candidates);

} // namespace sim
