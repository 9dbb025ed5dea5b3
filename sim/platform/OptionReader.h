// Consumers of setup options after the driver entry: each structure the profile names is
// read whole through GetOptionData, in order, so every read runs the overlay pass.
#pragma once

#include <string>
#include <vector>

#include "sim/Boot.h"

namespace sim {

std::vector<OptionReadResult> ReadSetupOptions(Boot& boot, const std::vector<std::string>& names);

} // namespace sim
