// The KTI host data: the first module copies the three blocks out of their GUID HOBs
// into pages below 4 GiB and publishes them as a protocol; later modules share that copy.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UpiHostDataLib.h"
#include "Protocol/KtiHostData.h"

namespace {

struct KTI_HOST_BLOCK {
  const EFI_GUID* HobGuid;
  UINTN Offset;
  UINTN Size;
};

constexpr KTI_HOST_BLOCK mKtiHostBlocks[KtiHostMax] = {
    {&gKtiHostData0HobGuid, KTI_HOST_DATA0_OFFSET, KTI_HOST_DATA0_SIZE},
    {&gKtiHostData1HobGuid, KTI_HOST_DATA1_OFFSET, KTI_HOST_DATA1_SIZE},
    {&gKtiHostData2HobGuid, KTI_HOST_DATA2_OFFSET, KTI_HOST_DATA2_SIZE},
};

} // namespace

extern "C" {

VOID* mDxeKtiProtocol = nullptr;

EFI_STATUS EFIAPI PublishKtiHostData(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = gBS->LocateProtocol(&gKtiHostDataProtocolGuid, nullptr, &mDxeKtiProtocol);
  if (!EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  mDxeKtiProtocol = nullptr;

  // All three blocks or none: partial host data is never published.
  VOID* BlockData[KtiHostMax];
  BOOLEAN Complete = TRUE;
  for (INT32 Type = 0; Type < KtiHostMax; Type++) {
    VOID* GuidHob = GetFirstGuidHob(mKtiHostBlocks[Type].HobGuid);
    // A HOB too short for its block is no block at all: copying the block's full size from
    // it would read past the record.
    if (GuidHob != nullptr && GET_GUID_HOB_DATA_SIZE(GuidHob) < mKtiHostBlocks[Type].Size) {
      GuidHob = nullptr;
    }
    ASSERT(GuidHob != NULL);
    BlockData[Type] = GuidHob != nullptr ? GET_GUID_HOB_DATA(GuidHob) : nullptr;
    Complete = Complete && GuidHob != nullptr;
  }
  if (!Complete) {
    return EFI_NOT_FOUND;
  }

  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  Status =
      gBS->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, KTI_HOST_DATA_PAGES, &Address);
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  auto* Buffer = reinterpret_cast<UINT8*>(static_cast<UINTN>(Address));
  for (INT32 Type = 0; Type < KtiHostMax; Type++) {
    CopyMem(Buffer + mKtiHostBlocks[Type].Offset, BlockData[Type], mKtiHostBlocks[Type].Size);
  }

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS InstallStatus = gBS->InstallProtocolInterface(&Handle, &gKtiHostDataProtocolGuid,
                                                           EFI_NATIVE_INTERFACE, Buffer);
  if (!EFI_ERROR(InstallStatus)) {
    gBS->LocateProtocol(&gKtiHostDataProtocolGuid, nullptr, &mDxeKtiProtocol);
    return EFI_SUCCESS;
  }

  // The release is checked as Status; the installation's status is the one handed back,
  // so the chain reports the failure.
  Status = gBS->FreePages(Address, KTI_HOST_DATA_PAGES);
  ASSERT_EFI_ERROR(Status);
  return InstallStatus;
}

VOID* EFIAPI GetKtiHostData(INT32 KtiHostType) {
  ASSERT(KtiHostType < KtiHostMax);
  ASSERT(mDxeKtiProtocol != NULL);
  if (KtiHostType < 0 || KtiHostType >= KtiHostMax) {
    ASSERT(0);
    return nullptr;
  }
  if (mDxeKtiProtocol == nullptr) {
    return nullptr;
  }
  return static_cast<UINT8*>(mDxeKtiProtocol) + mKtiHostBlocks[KtiHostType].Offset;
}
}
