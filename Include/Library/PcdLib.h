// Dynamic PCD access through the two PCD protocols.
#pragma once

#include "Uefi/UefiBaseType.h"

extern "C" {
// Reads and writes PCDs by width, the Ex forms naming a token by space GUID and number.
UINT8 EFIAPI LibPcdGetEx8(const EFI_GUID* Guid, UINTN TokenNumber);
UINT16 EFIAPI LibPcdGetEx16(const EFI_GUID* Guid, UINTN TokenNumber);
UINT32 EFIAPI LibPcdGetEx32(const EFI_GUID* Guid, UINTN TokenNumber);
BOOLEAN EFIAPI LibPcdGetExBool(const EFI_GUID* Guid, UINTN TokenNumber);
// Setters return a status; getters return just the value, so they cannot report an error
// separately.
EFI_STATUS EFIAPI LibPcdSetEx8S(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI LibPcdSetExBoolS(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI LibPcdSetBoolS(UINTN TokenNumber, BOOLEAN Value);
}
