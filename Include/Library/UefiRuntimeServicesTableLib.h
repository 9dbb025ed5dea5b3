// Cached runtime-services reference.
#pragma once

#include "Uefi/UefiSystemTable.h"

extern "C" {
// Gives module code the runtime services through gRT once the constructor has run.
extern EFI_RUNTIME_SERVICES* gRT;
EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                         EFI_SYSTEM_TABLE* SystemTable);
}
