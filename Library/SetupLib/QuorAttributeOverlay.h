// The overlay pass: brings a cached setup structure in line with the platform
// attributes before it is read.
#pragma once

#include "Library/SetupLib/SetupStructures.h"

// Every step: Namespace names the structure, Data is its cached copy.
typedef EFI_STATUS(EFIAPI* OVERLAY_STEP)(const EFI_GUID* Namespace, UINT8* Data);

extern "C" {
EFI_STATUS EFIAPI ApplyAttributeOverlay(const EFI_GUID* Namespace, UINT8* Data,
                                        GET_PLATFORM_MAP GetPlatformMap);
}
