// The remapping structures of the platform description, inserted through
// DMA_REMAP_PROTOCOL one by one as the platform's own drivers would.
#pragma once

#include "Protocol/DmaRemap.h"
#include "firmware/PlatformDescriptionReader.h"

// Prints one line per insertion with its status; Failed receives the failed count.
VOID InsertPlatformRemaps(DMA_REMAP_PROTOCOL* Protocol, const PLATFORM_DESCRIPTION_VIEW* View,
                          UINTN* Inserted, UINTN* Failed);
