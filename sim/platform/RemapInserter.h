// The platform drivers that know the I/O hierarchy: each remapping structure of the
// profile becomes an input record and goes through InsertDmaRemap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/PlatformDescription.h"
#include "Protocol/DmaRemap.h"
#include "sim/CallerMemory.h"
#include "sim/DriverMemory.h"
#include "sim/Processor.h"
#include "sim/profile/Profile.h"

namespace sim {

struct InsertResult {
  std::string label;
  std::uint32_t type;
  EFI_STATUS status;
};

// The signature a record of this type carries when the profile names none (0 for an
// unknown type).
std::uint32_t DefaultRemapSignature(std::uint32_t type);

// The fields of the input record a profile's remapping structure describes, with its scope
// count and null-record and null-scope flags; the label length is left 0.
PLATFORM_REMAP RemapFields(const RemapProfile& remap);

// Each remapping structure as its own caller objects (in memory), through the protocol's
// InsertDmaRemap; the record and the function it names are read through driver.
std::vector<InsertResult> InsertRemapStructures(DMA_REMAP_PROTOCOL* protocol,
                                                const std::vector<RemapProfile>& remaps,
                                                Processor& cpu, DriverMemory& driver,
                                                CallerMemory& memory);

} // namespace sim
