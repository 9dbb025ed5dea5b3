// The platform drivers that know the I/O hierarchy: each remapping structure of the
// profile becomes an input record and goes through InsertDmaRemap.
#pragma once

#include <vector>

#include "sim/Boot.h"

namespace sim {

std::vector<InsertResult> InsertRemapStructures(Boot& boot,
                                                const std::vector<RemapProfile>& remaps);

} // namespace sim
