// Access to the KTI host data (one shared copy, published as a protocol).
#pragma once

#include "Uefi/UefiSystemTable.h"

// Valid block selectors are 0, 1 and 2.
constexpr INT32 KtiHostMax = 3;

extern "C" {
extern VOID* mDxeKtiProtocol;
EFI_STATUS EFIAPI PublishKtiHostData(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
VOID* EFIAPI GetKtiHostData(INT32 KtiHostType);
}
