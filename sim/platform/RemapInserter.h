// The platform drivers that know the I/O hierarchy: each remapping structure of the
// profile becomes an input record and goes through InsertDmaRemap.
#pragma once

#include <vector>

#include "Platform/PlatformDescription.h"
#include "sim/Boot.h"

namespace sim {

// The signature a record of this type carries when the profile names none (0 for an
// unknown type).
std::uint32_t DefaultRemapSignature(std::uint32_t type);

// The fields of the input record a profile's remapping structure describes, with its scope
// count and null-record and null-scope flags; the label length is left 0.
PLATFORM_REMAP RemapFields(const RemapProfile& remap);

std::vector<InsertResult> InsertRemapStructures(Boot& boot,
                                                const std::vector<RemapProfile>& remaps);

} // namespace sim
