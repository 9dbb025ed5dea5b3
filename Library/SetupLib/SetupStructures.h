// The setup structure table: the 11 structures the store caches, in cache order, with
// their GUIDs, names and sizes. This is the one list of them: the store, the rule options,
// the simulator and dmarsim all read it from here.
#pragma once

#include "Guid/SetupVariables.h"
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
inline constexpr SETUP_STRUCTURE mSetupStructureTable[SETUP_STRUCTURE_COUNT + 1] = {
    {&gEfiSocketIioVariableGuid, u"SocketIioConfig", 22247},
    {&gEfiSocketCommonRcVariableGuid, u"SocketCommonRcConfig", 184},
    {&gEfiSocketMpLinkVariableGuid, u"SocketMpLinkConfig", 371},
    {&gEfiSocketMemoryVariableGuid, u"SocketMemoryConfig", 1408},
    {&gEfiSocketPowermanagementVarGuid, u"SocketPowerManagementConfig", 524},
    {&gEfiSocketProcessorCoreVarGuid, u"SocketProcessorCoreConfig", 358},
    {&gEfiSocketSecurityVariableGuid, u"SocketSecurityConfig", 224},
    {&gEfiSetupVariableGuid, u"Setup", 1826},
    {&gPchSetupVariableGuid, u"PchSetup", 3082},
    {&gMemBootHealthGuid, u"MemBootHealthConfig", 20},
    {&gEfiMeRcVariableGuid, u"MeRcConfiguration", 267},
    {nullptr, nullptr, 0},
};
extern UINT8 mSetupCache[SETUP_CACHE_SIZE];
extern UINT8* mSetupStructureAddress[SETUP_STRUCTURE_COUNT];

INTN EFIAPI FindSetupStructure(const EFI_GUID* Guid);
}

// The size of the structure whose GUID record is Guid (by address), 0 for any other.
constexpr UINT64 SetupStructureSize(const EFI_GUID* Guid) {
  for (UINTN Row = 0; mSetupStructureTable[Row].Guid != nullptr; Row++) {
    if (mSetupStructureTable[Row].Guid == Guid) {
      return mSetupStructureTable[Row].Size;
    }
  }
  return 0;
}

// The cache holds the structures back to back.
constexpr UINT64 SetupStructureSizeSum() {
  UINT64 Sum = 0;
  for (UINTN Row = 0; Row < SETUP_STRUCTURE_COUNT; Row++) {
    Sum += mSetupStructureTable[Row].Size;
  }
  return Sum;
}
static_assert(SetupStructureSizeSum() == SETUP_CACHE_SIZE, "the cache is not the structures' sum");
static_assert(mSetupStructureTable[SETUP_STRUCTURE_COUNT].Guid == nullptr);
