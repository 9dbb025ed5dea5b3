// The DMAR table a profile's boot publishes, for `lint --profile` and `diff --profile`:
// booted in a supervised worker, or in this process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/profile/Profile.h"

namespace dmarsim {

// name is how messages call the profile ("profile board.toml"). Throws HaltError when the
// machine halted (the worker's end included) before the table was fetched, InputError when
// the boot publishes none.
std::vector<std::uint8_t> BootedTable(const sim::Profile& profile, const std::string& name,
                                      bool inProcess);

} // namespace dmarsim
