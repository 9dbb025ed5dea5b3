// Consumers of setup options after the driver entry: each structure the profile names is
// read whole through GetOptionData, in order, so every read runs the overlay pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Uefi/UefiBaseType.h"
#include "sim/Image.h"
#include "sim/Processor.h"

namespace sim {

// Reads of a whole setup structure through GetOptionData after the entry: one, or as many
// in a row as ended alike (so that a long list of reads holds no more than its outcomes;
// the bytes themselves are the next consumer's, not kept).
struct OptionReadResult {
  std::string structure;
  EFI_STATUS status = EFI_NOT_STARTED; // not started: unknown name or the machine halted
  std::uint64_t count = 1;
};

std::vector<OptionReadResult> ReadSetupOptions(const Image& image, Processor& cpu,
                                               const std::vector<std::string>& names);

} // namespace sim
