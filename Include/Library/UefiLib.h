// Configuration-table lookup.
#pragma once

#include "Uefi/UefiSpec.h"

extern "C" {
EFI_STATUS EFIAPI EfiGetSystemConfigurationTable(const EFI_GUID* TableGuid, VOID** Table);
}
