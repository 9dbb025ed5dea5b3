// The cached firmware tables: constructors 5, 6 and 13 of the start-up chain.
#include "Guid/SystemTables.h"
#include "Library/DebugLib.h"
#include "Library/DxeServicesTableLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"

extern "C" {

// These pointers are null until their constructors have run, so code that calls through gBS or gST
// has to come after constructor 5 in the chain.
EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE* gST = nullptr;
EFI_BOOT_SERVICES* gBS = nullptr;
EFI_RUNTIME_SERVICES* gRT = nullptr;
EFI_DXE_SERVICES* gDS = nullptr;

EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                      EFI_SYSTEM_TABLE* SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT(gImageHandle != NULL);
  gST = SystemTable;
  ASSERT(gST != NULL);
  gBS = SystemTable->BootServices;
  ASSERT(gBS != NULL);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                         EFI_SYSTEM_TABLE* SystemTable) {
  // Reads the table from the argument and not from gST, so this constructor does not depend on the
  // one before it.
  gRT = SystemTable->RuntimeServices;
  ASSERT(gRT != NULL);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE* SystemTable) {
  // The lookup goes through the system table's configuration entries, which is why this step comes
  // after the boot-services constructor. Without a matching entry gDS is null and the status is an
  // error.
  EFI_STATUS Status =
      EfiGetSystemConfigurationTable(&gEfiDxeServicesTableGuid, reinterpret_cast<VOID**>(&gDS));
  // The chain reports the failed status; the constructor itself only asserts the table.
  ASSERT(gDS != NULL);
  return Status;
}
}
