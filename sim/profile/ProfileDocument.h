// A profile's document as the parser reads it (its extends chain merged in), and the profile
// a document gives: for a caller that changes keys of the document first (a sweep's axes).
// Both throw ProfileError as ParseProfile does.
#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "sim/profile/Profile.h"

namespace sim {

toml::table ProfileDocument(std::string_view text, const std::string& file);
// The same for a document already parsed (one that held more than a profile).
toml::table ProfileDocument(toml::table document, const std::string& file);
Profile ParseProfileDocument(const toml::table& document, const std::string& file);

} // namespace sim
