// The options of SocketIioConfig the driver entry reads, and the protocol bytes it sets from
// them, by the names the report and the sweep give them, in the report's order.
#pragma once

#include "Library/SetupLib/SetupOptions.h"
#include "Protocol/DmaRemap.h"

namespace dmarsim {

// name: as the text reports name it; key: as JSON does (the entry's options only).
struct NamedOption {
  const char* name;
  const SETUP_OPTION& option;
  const char* key = nullptr;
};

inline constexpr NamedOption kDmaOptions[] = {
    {"DmaRemapEnabled", IIO_DMA_REMAP_ENABLED, "dmaRemapEnabled"},
    {"DmaProtectionEnabled", IIO_DMA_PROTECTION_ENABLED, "dmaProtectionEnabled"},
    {"IioOption3", IIO_OPTION3, "iioOption3"},
    {"IioOption5", IIO_OPTION5, "iioOption5"},
    {"IioOption6", IIO_OPTION6, "iioOption6"},
    {"DmaProtectionPolicy", IIO_DMA_PROTECTION_POLICY, "dmaProtectionPolicy"},
    {"X2ApicEnabled", IIO_X2APIC_ENABLED, "x2ApicEnabled"},
};

struct ProtocolByte {
  const char* name;
  const char* key;
  UINT8 DMA_REMAP_PROTOCOL::*field;
};

inline constexpr ProtocolByte kProtocolBytes[] = {
    {"DmaRemapEnabled", "dmaRemapEnabled", &DMA_REMAP_PROTOCOL::DmaRemapEnabled},
    {"DmaProtectionEnabled", "dmaProtectionEnabled", &DMA_REMAP_PROTOCOL::DmaProtectionEnabled},
    {"IioOption3Effective", "iioOption3Effective", &DMA_REMAP_PROTOCOL::IioOption3Effective},
    {"X2ApicEnabled", "x2ApicEnabled", &DMA_REMAP_PROTOCOL::X2ApicEnabled},
    {"IioOption5", "iioOption5", &DMA_REMAP_PROTOCOL::IioOption5},
    {"IioOption6", "iioOption6", &DMA_REMAP_PROTOCOL::IioOption6},
};

} // namespace dmarsim
