// A bound on how deep a profile's keys go, checked before the TOML library parses the text:
// the library descends once per part of a dotted key or table header, so a key of tens of
// thousands of parts would exhaust the stack. The check counts the parts of each dotted run
// of bare or quoted names on a line (outside strings); it reads no TOML beyond that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

// No key a profile needs has more than four parts.
inline constexpr std::size_t kMaxKeyParts = 32;

// Throws ProfileError naming the file and the line of the first run deeper than the bound.
void CheckKeyDepth(std::string_view text, const std::string& file);

} // namespace sim
