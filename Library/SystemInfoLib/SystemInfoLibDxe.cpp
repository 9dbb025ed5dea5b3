// The system-information block that another driver publishes: its MMCFG section and
// the boot processor's socket number.
#include "Library/DebugLib.h"
#include "Library/SystemInfoLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/SystemInfo.h"

extern "C" {

VOID* mSystemInfoBlock = nullptr;

EFI_STATUS EFIAPI LocateSystemInfo(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  VOID* Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gSystemInfoProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  mSystemInfoBlock = Interface;
  return EFI_SUCCESS;
}

VOID* EFIAPI GetSystemInfoBlock(VOID) {
  return mSystemInfoBlock;
}

// Without a block there is no section: null.
UINT8* EFIAPI GetSystemInfoSection(VOID) {
  if (mSystemInfoBlock == nullptr) {
    return nullptr;
  }
  return static_cast<UINT8*>(mSystemInfoBlock) + SYSTEM_INFO_SECTION_OFFSET;
}

// Without a block the boot processor is taken to be on socket 0.
UINT8 EFIAPI GetBootSocketId(VOID) {
  if (mSystemInfoBlock == nullptr) {
    return 0;
  }
  return static_cast<const UINT8*>(mSystemInfoBlock)[SYSTEM_INFO_BOOT_SOCKET_OFFSET];
}
}
