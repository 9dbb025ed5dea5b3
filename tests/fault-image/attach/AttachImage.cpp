// An image whose KitHostAttach, the first of its code the loader runs, misbehaves: a write
// to 0x10, or (ATTACH_LOOPS) a loop that never returns. Its entry point is never reached.
#include "HostBridge.h"
#include "Uefi/UefiSystemTable.h"

extern "C" {

VOID EFIAPI KitHostAttach(const HOST_BRIDGE* Bridge) {
  UINTN Address = 0x10;
  asm volatile("" : "+r"(Address));
#if ATTACH_LOOPS
  for (;;) {
    asm volatile("");
  }
#else
  *reinterpret_cast<volatile UINT32*>(Address) = 1;
#endif
}

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return EFI_SUCCESS;
}
}
