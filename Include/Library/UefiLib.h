// Configuration-table lookup.
#pragma once

#include "Uefi/UefiSystemTable.h"

extern "C" {
// Returns a status, and the table's address separately through Table.
EFI_STATUS EFIAPI EfiGetSystemConfigurationTable(const EFI_GUID* TableGuid, VOID** Table);
}
