// The overlay pass: brings a cached setup structure in line with the platform
// attributes before it is read.
#pragma once

#include "Library/SetupLib/SetupStructures.h"

// Every step: Namespace names the structure, Data is its cached copy. The platform-map
// step also takes the platform's callback.
typedef EFI_STATUS(EFIAPI* OVERLAY_STEP)(const EFI_GUID* Namespace, UINT8* Data);
typedef EFI_STATUS(EFIAPI* OVERLAY_MAP_STEP)(const EFI_GUID* Namespace, UINT8* Data,
                                             GET_PLATFORM_MAP GetPlatformMap);

// One step of the pass: its name, its function (exactly one of the two is set), and
// whether its status is part of the pass's result.
struct OVERLAY_PASS_STEP {
  const CHAR8* Name;
  OVERLAY_STEP Apply;
  OVERLAY_MAP_STEP ApplyWithMap;
  BOOLEAN StatusCounts;
};

extern "C" {
// The pass in step order, ending in the empty row; the engine walks it.
extern const OVERLAY_PASS_STEP mOverlayPass[];

// The whole pass; returns the OR of the statuses of the steps whose status counts.
EFI_STATUS EFIAPI ApplyAttributeOverlay(const EFI_GUID* Namespace, UINT8* Data,
                                        GET_PLATFORM_MAP GetPlatformMap);

// The engine's own steps, in pass order.
EFI_STATUS EFIAPI ApplyFixedValueTables(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyPlatformMap(const EFI_GUID* Namespace, UINT8* Data,
                                   GET_PLATFORM_MAP GetPlatformMap);
EFI_STATUS EFIAPI ApplyAttributeMapTables(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyStructureDefaults(const EFI_GUID* Namespace, UINT8* Data);
}
