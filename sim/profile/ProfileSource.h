// A parsed profile written back as C++: a function that builds the same Profile value
// without parsing, so that the build can prepare the built-in profile once.
#pragma once

#include <string>

#include "sim/profile/Profile.h"

namespace sim {

// A C++ source file that defines `sim::Profile name()` returning a profile equal to
// profile, field by field.
std::string ProfileSource(const Profile& profile, const std::string& name);

} // namespace sim
