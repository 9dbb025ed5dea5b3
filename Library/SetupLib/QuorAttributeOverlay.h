// The overlay pass: brings a cached setup structure in line with the platform
// attributes before it is read.
#pragma once

#include "Library/SetupLib/SetupStructures.h"

// Every step: Namespace names the structure, Data is its cached copy.
typedef EFI_STATUS(EFIAPI* OVERLAY_STEP)(const EFI_GUID* Namespace, UINT8* Data);

extern "C" {
// The whole pass; returns the OR of the statuses of the first three steps.
EFI_STATUS EFIAPI ApplyAttributeOverlay(const EFI_GUID* Namespace, UINT8* Data,
                                        GET_PLATFORM_MAP GetPlatformMap);

// The engine's own steps, in pass order.
EFI_STATUS EFIAPI ApplyFixedValueTables(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyPlatformMap(const EFI_GUID* Namespace, UINT8* Data,
                                   GET_PLATFORM_MAP GetPlatformMap);
EFI_STATUS EFIAPI ApplyAttributeMapTables(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyStructureDefaults(const EFI_GUID* Namespace, UINT8* Data);
}
