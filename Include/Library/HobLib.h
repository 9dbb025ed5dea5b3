// The HOB list handed over by the earlier boot phase.
#pragma once

#include "Pi/PiHob.h"
#include "Uefi/UefiSystemTable.h"

extern "C" {
VOID* EFIAPI GetHobList(VOID);
VOID* EFIAPI GetNextHob(UINT16 Type, const VOID* HobStart);
VOID* EFIAPI GetFirstHob(UINT16 Type);
VOID* EFIAPI GetNextGuidHob(const EFI_GUID* Guid, const VOID* HobStart);
VOID* EFIAPI GetFirstGuidHob(const EFI_GUID* Guid);
// Constructor of the HOB library: finds the list once.
EFI_STATUS EFIAPI HobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
}
