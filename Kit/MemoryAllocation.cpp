// Pool helpers: boot-services data from the firmware's pool.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"

extern "C" {

VOID* EFIAPI AllocatePool(UINTN AllocationSize) {
  VOID* Memory = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Memory);
  // The status alone decides the result; Memory is not looked at after a failure.
  return EFI_ERROR(Status) ? nullptr : Memory;
}

VOID* EFIAPI AllocateZeroPool(UINTN AllocationSize) {
  VOID* Memory = AllocatePool(AllocationSize);
  // A failed allocation reaches the caller as null instead of being written through by ZeroMem.
  if (Memory != nullptr) {
    ZeroMem(Memory, AllocationSize);
  }
  return Memory;
}

VOID EFIAPI FreePool(VOID* Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  // The status goes no further than this assertion; callers get no result.
  ASSERT_EFI_ERROR(Status);
}
}
