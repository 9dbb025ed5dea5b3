// An image with a constructor of its own, which a loader would run before anything else:
// refused before any of its code runs.
#include "Uefi/UefiSystemTable.h"

namespace {
volatile UINT32 mRan = 0;
__attribute__((constructor)) void RunsAtLoad() {
  *reinterpret_cast<volatile UINT32*>(mRan + 0x10) = 1;
}
} // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  return EFI_SUCCESS;
}
