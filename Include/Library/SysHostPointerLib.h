// The static pointer table of the earlier boot phase.
#pragma once

#include "Uefi/UefiSystemTable.h"

extern "C" {
extern UINT64* mStaticPointerTable;
EFI_STATUS EFIAPI LocateStaticPointerTable(VOID);
VOID EFIAPI CheckStaticPointerTable(VOID);
BOOLEAN EFIAPI DoesGuidMatch(const EFI_GUID* Guid1, const EFI_GUID* Guid2);
UINT64 EFIAPI GetCpuAndRevisionSlot(VOID);
VOID EFIAPI SetCpuAndRevisionSlot(UINT64 Address);
}
