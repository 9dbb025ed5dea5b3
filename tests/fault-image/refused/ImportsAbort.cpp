// An image that calls the C library: the loader refuses it before any of its code runs.
#include "Uefi/UefiSystemTable.h"

extern "C" void abort();

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  abort();
  return EFI_SUCCESS;
}
