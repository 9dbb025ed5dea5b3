// Access to the platform attribute services of another driver.
#pragma once

#include "Library/SetupLib/SetupStructures.h"

extern "C" {
EFI_STATUS EFIAPI GetPlatformMap(PLATFORM_MAP_ENTRY** Map, UINT32* Count);
}
