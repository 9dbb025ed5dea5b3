// The options of SocketIioConfig the driver entry reads, by the names the report and the
// sweep give them, in the report's order.
#pragma once

#include "Library/SetupLib/SetupOptions.h"

namespace dmarsim {

struct NamedOption {
  const char* name;
  const SETUP_OPTION& option;
};

inline constexpr NamedOption kDmaOptions[] = {
    {"DmaRemapEnabled", IIO_DMA_REMAP_ENABLED},
    {"DmaProtectionEnabled", IIO_DMA_PROTECTION_ENABLED},
    {"IioOption3", IIO_OPTION3},
    {"IioOption5", IIO_OPTION5},
    {"IioOption6", IIO_OPTION6},
    {"DmaProtectionPolicy", IIO_DMA_PROTECTION_POLICY},
    {"X2ApicEnabled", IIO_X2APIC_ENABLED},
};

} // namespace dmarsim
