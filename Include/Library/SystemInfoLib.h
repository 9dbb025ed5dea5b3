// Access to the system-information block that another driver publishes.
#pragma once

#include "Uefi/UefiSystemTable.h"

extern "C" {
EFI_STATUS EFIAPI LocateSystemInfo(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
VOID* EFIAPI GetSystemInfoBlock(VOID);
UINT8* EFIAPI GetSystemInfoSection(VOID);
UINT8 EFIAPI GetBootSocketId(VOID);
}
