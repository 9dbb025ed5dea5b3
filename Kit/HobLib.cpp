// Walk of the HOB list that the earlier boot phase hands over.
#include "Guid/SystemTables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/UefiLib.h"

namespace {
VOID* mHobList = nullptr;
BOOLEAN mShortHobReported = FALSE;

// A record shorter than its header (the generic one, or a GUID HOB's with its name) cannot
// be stepped over: its length says nothing about where the next record starts, and 0 would
// never move. The list is taken to end there; the first such record is reported once.
BOOLEAN HobIsWalkable(const VOID* Hob) {
  UINT16 Length = GET_HOB_LENGTH(Hob);
  UINT32 Header = GET_HOB_TYPE(Hob) == EFI_HOB_TYPE_GUID_EXTENSION ? sizeof(EFI_HOB_GUID_TYPE)
                                                                   : sizeof(EFI_HOB_GENERIC_HEADER);
  if (Length >= Header) {
    return TRUE;
  }
  if (!mShortHobReported) {
    mShortHobReported = TRUE;
    DEBUG((DEBUG_ERROR,
           "HOB list: record at 0x%p (type 0x%x) is %d bytes, shorter than its %d-byte header; "
           "the list ends there\n",
           Hob, GET_HOB_TYPE(Hob), Length, Header));
  }
  return FALSE;
}
} // namespace

extern "C" {

EFI_STATUS EFIAPI HobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  GetHobList();
  return EFI_SUCCESS;
}

VOID* EFIAPI GetHobList(VOID) {
  if (mHobList == nullptr) {
    EFI_STATUS Status = EfiGetSystemConfigurationTable(&gEfiHobListGuid, &mHobList);
    ASSERT_EFI_ERROR(Status);
    ASSERT(mHobList != NULL);
  }
  return mHobList;
}

VOID* EFIAPI GetNextHob(UINT16 Type, const VOID* HobStart) {
  ASSERT(HobStart != NULL);
  // Without a list (no configuration entry) there is nothing to find.
  if (HobStart == nullptr) {
    return nullptr;
  }
  const VOID* Hob = HobStart;
  while (!END_OF_HOB_LIST(Hob) && HobIsWalkable(Hob)) {
    if (GET_HOB_TYPE(Hob) == Type) {
      return const_cast<VOID*>(Hob);
    }
    Hob = GET_NEXT_HOB(Hob);
  }
  return nullptr;
}

VOID* EFIAPI GetFirstHob(UINT16 Type) {
  return GetNextHob(Type, GetHobList());
}

VOID* EFIAPI GetNextGuidHob(const EFI_GUID* Guid, const VOID* HobStart) {
  const VOID* Hob = HobStart;
  while ((Hob = GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Hob)) != nullptr) {
    if (CompareGuid(Guid, &static_cast<const EFI_HOB_GUID_TYPE*>(Hob)->Name)) {
      return const_cast<VOID*>(Hob);
    }
    Hob = GET_NEXT_HOB(Hob);
  }
  return nullptr;
}

VOID* EFIAPI GetFirstGuidHob(const EFI_GUID* Guid) {
  return GetNextGuidHob(Guid, GetHobList());
}
}
