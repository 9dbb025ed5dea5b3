// An image whose entry point succeeds and leaves the setup cache it exports (the global a
// report reads the structures through) pointing at 0x10 for its first structure.
#include "Uefi/UefiSystemTable.h"

extern "C" {

UINT8* mSetupStructureAddress[11];

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  mSetupStructureAddress[0] = reinterpret_cast<UINT8*>(0x10);
  return EFI_SUCCESS;
}
}
