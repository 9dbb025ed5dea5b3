// Cached boot-services references, set by the start-up constructor.
#pragma once

#include "Uefi/UefiSystemTable.h"

extern "C" {
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gST;
extern EFI_BOOT_SERVICES* gBS;
EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                      EFI_SYSTEM_TABLE* SystemTable);
}
