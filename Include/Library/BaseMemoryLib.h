// Memory copy, fill and compare, and GUID helpers.
#pragma once

#include "Uefi/UefiBaseType.h"

extern "C" {
// Byte-level buffer and GUID primitives whose lengths count bytes.
VOID* EFIAPI CopyMem(VOID* DestinationBuffer, const VOID* SourceBuffer, UINTN Length);
// Length comes before Value, the reverse of memset, and swapping two integers still compiles.
VOID* EFIAPI SetMem(VOID* Buffer, UINTN Length, UINT8 Value);
VOID* EFIAPI ZeroMem(VOID* Buffer, UINTN Length);
INTN EFIAPI CompareMem(const VOID* DestinationBuffer, const VOID* SourceBuffer, UINTN Length);
BOOLEAN EFIAPI CompareGuid(const EFI_GUID* Guid1, const EFI_GUID* Guid2);
EFI_GUID* EFIAPI CopyGuid(EFI_GUID* DestinationGuid, const EFI_GUID* SourceGuid);
}
