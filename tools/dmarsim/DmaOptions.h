// The options of SocketIioConfig the driver entry reads, and the protocol bytes it sets from
// them, by the names the report and the sweep give them, in the report's order.
#pragma once

#include "Library/SetupLib/SetupOptions.h"
#include "Protocol/DmaRemap.h"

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

struct ProtocolByte {
  const char* name;
  UINT8 DMA_REMAP_PROTOCOL::*field;
};

inline constexpr ProtocolByte kProtocolBytes[] = {
    {"DmaRemapEnabled", &DMA_REMAP_PROTOCOL::DmaRemapEnabled},
    {"DmaProtectionEnabled", &DMA_REMAP_PROTOCOL::DmaProtectionEnabled},
    {"IioOption3Effective", &DMA_REMAP_PROTOCOL::IioOption3Effective},
    {"X2ApicEnabled", &DMA_REMAP_PROTOCOL::X2ApicEnabled},
    {"IioOption5", &DMA_REMAP_PROTOCOL::IioOption5},
    {"IioOption6", &DMA_REMAP_PROTOCOL::IioOption6},
};

} // namespace dmarsim
