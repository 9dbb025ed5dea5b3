// The built-in profile (profiles/default.toml) as the build prepared it: the parsed profile
// as data, so that starting the tool does not parse its text.
#pragma once

#include "sim/profile/Profile.h"

sim::Profile BuiltInProfile();
