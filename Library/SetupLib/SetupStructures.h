// The setup structure table: the 11 structures the store caches, in cache order.
#pragma once

#include "Protocol/PlatformNamespaceMap.h"
#include "Uefi/UefiBaseType.h"

struct SETUP_STRUCTURE {
  const EFI_GUID* Guid;
  const CHAR16* Name;
  UINT64 Size;
};
static_assert(sizeof(SETUP_STRUCTURE) == 24);

constexpr UINTN SETUP_STRUCTURE_COUNT = 11;
constexpr UINTN SETUP_CACHE_SIZE = 30511;

// The map provider handed to the overlay pass.
typedef EFI_STATUS(EFIAPI* GET_PLATFORM_MAP)(PLATFORM_MAP_ENTRY** Map, UINT32* Count);

extern "C" {
// SETUP_STRUCTURE_COUNT rows and the terminating row with an empty Guid.
extern const SETUP_STRUCTURE mSetupStructureTable[SETUP_STRUCTURE_COUNT + 1];
extern UINT8 mSetupCache[SETUP_CACHE_SIZE];
extern UINT8* mSetupStructureAddress[SETUP_STRUCTURE_COUNT];

INTN EFIAPI FindSetupStructure(const EFI_GUID* Guid);
}
