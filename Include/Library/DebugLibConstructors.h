// Constructors and destructor of the debug library, run by the module start-up.
#pragma once

#include "Uefi/UefiSystemTable.h"

extern "C" {
// The system table kept by constructor 2 and by the serial constructor (empty before).
extern EFI_SYSTEM_TABLE* mDebugSystemTable;

// Finds the debug redirect protocol.
EFI_STATUS EFIAPI DebugLibRedirectConstructor(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE* SystemTable);
// Settles the error-level mask and publishes EFI_DEBUG_MASK_PROTOCOL on the image handle.
EFI_STATUS EFIAPI DebugLibMaskConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// Removes EFI_DEBUG_MASK_PROTOCOL again.
EFI_STATUS EFIAPI DebugLibMaskDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
}
