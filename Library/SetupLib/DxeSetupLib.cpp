// The setup store: copies the platform setup structures out of their GUID HOBs into
// one cache at start, and answers byte-range reads after running the overlay pass.
#include "Guid/SetupVariables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/SetupLib.h"
#include "Library/SetupLib/PlatformAttributeAccess.h"
#include "Library/SetupLib/QuorAttributeOverlay.h"

extern "C" {

UINT8 mSetupCache[SETUP_CACHE_SIZE];
UINT8* mSetupStructureAddress[SETUP_STRUCTURE_COUNT];

EFI_STATUS EFIAPI SetupLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ZeroMem(mSetupCache, sizeof(mSetupCache));
  UINT8* Cursor = mSetupCache;
  for (UINTN Row = 0; mSetupStructureTable[Row].Guid != nullptr; Row++) {
    const SETUP_STRUCTURE& Structure = mSetupStructureTable[Row];
    VOID* HobData = GetFirstGuidHob(Structure.Guid);
    ASSERT(HobData != NULL);
    if (HobData != nullptr) {
      // A HOB shorter than the structure gives what it has; the rest stays zero.
      UINTN Available = GET_GUID_HOB_DATA_SIZE(HobData);
      CopyMem(Cursor, GET_GUID_HOB_DATA(HobData),
              Available < Structure.Size ? Available : Structure.Size);
    }
    mSetupStructureAddress[Row] = Cursor;
    Cursor += Structure.Size;
  }
  return EFI_SUCCESS;
}

INTN EFIAPI FindSetupStructure(const EFI_GUID* Guid) {
  if (Guid == nullptr) {
    return -1;
  }
  for (UINTN Row = 0; mSetupStructureTable[Row].Guid != nullptr; Row++) {
    if (CompareGuid(Guid, mSetupStructureTable[Row].Guid)) {
      return static_cast<INTN>(Row);
    }
  }
  return -1;
}

EFI_STATUS EFIAPI GetOptionData(const EFI_GUID* Guid, UINTN Offset, VOID* Buffer, UINTN Size) {
  // An empty Buffer is refused like the other absent inputs.
  if (Guid == nullptr || Size == 0 || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  INTN Row = FindSetupStructure(Guid);
  if (Row < 0) {
    return EFI_NOT_FOUND;
  }
  const UINT64 StructureSize = mSetupStructureTable[Row].Size;
  if (Offset > StructureSize || Size > StructureSize - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8* Data = mSetupStructureAddress[Row];
  ApplyAttributeOverlay(Guid, Data, GetPlatformMap);
  CopyMem(Buffer, Data + Offset, Size);
  return EFI_SUCCESS;
}
}
