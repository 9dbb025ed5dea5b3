// Configuration-table lookup in the system table.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiLib.h"

extern "C" {

// Walks the system table's configuration entries in order and hands back the table pointer of the
// first whose GUID matches. The result is cleared before the search, so a miss gives EFI_NOT_FOUND
// with a null pointer.
EFI_STATUS EFIAPI EfiGetSystemConfigurationTable(const EFI_GUID* TableGuid, VOID** Table) {
  ASSERT(TableGuid != NULL);
  ASSERT(Table != NULL);
  if (TableGuid == nullptr || Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = nullptr;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
}
