// The setup store: cached platform setup structures, read through the overlay pass.
#pragma once

#include "Uefi/UefiSystemTable.h"

extern "C" {
EFI_STATUS EFIAPI SetupLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI GetOptionData(const EFI_GUID* Guid, UINTN Offset, VOID* Buffer, UINTN Size);
}
