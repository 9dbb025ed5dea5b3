// Cached DXE services table.
#pragma once

#include "Uefi/UefiSystemTable.h"

extern "C" {
// Gives module code the DXE services through gDS once the constructor has run.
extern EFI_DXE_SERVICES* gDS;
EFI_STATUS EFIAPI DxeServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE* SystemTable);
}
