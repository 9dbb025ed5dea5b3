// Dynamic PCDs: by token space and token through the PI PCD protocol, by token number
// alone through the platform PCD protocol. Each protocol is located once.
#include "Library/DebugLib.h"
#include "Library/PcdLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/Pcd.h"

namespace {
// Null means not located yet. Both pointers are filled on first use, so the module needs no
// constructor here.
EFI_PCD_PROTOCOL* mPiPcd = nullptr;
PCD_PROTOCOL* mPcd = nullptr;

// Looks the protocol up on the first call and answers later calls from mPiPcd. As long as the
// pointer is null, each call searches again, so a protocol installed later can still be found.
EFI_PCD_PROTOCOL* PiPcd() {
  if (mPiPcd == nullptr) {
    EFI_STATUS Status =
        gBS->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, reinterpret_cast<VOID**>(&mPiPcd));
    // Callers test the returned pointer as well, which covers a build where execution continues
    // past this assertion.
    ASSERT_EFI_ERROR(Status);
  }
  return mPiPcd;
}

// Works like PiPcd but with its own cache, so either protocol can be present without the other.
PCD_PROTOCOL* Pcd() {
  if (mPcd == nullptr) {
    EFI_STATUS Status =
        gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID**>(&mPcd));
    ASSERT_EFI_ERROR(Status);
  }
  return mPcd;
}
} // namespace

// Without the PCD service a read yields 0 and a write reports EFI_NOT_FOUND.
extern "C" {

// A 0 returned for a missing service looks the same as a stored 0; the caller cannot tell them
// apart.
UINT8 EFIAPI LibPcdGetEx8(const EFI_GUID* Guid, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL* Protocol = PiPcd();
  return Protocol != nullptr ? Protocol->Get8(Guid, TokenNumber) : 0;
}
UINT16 EFIAPI LibPcdGetEx16(const EFI_GUID* Guid, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL* Protocol = PiPcd();
  return Protocol != nullptr ? Protocol->Get16(Guid, TokenNumber) : 0;
}
UINT32 EFIAPI LibPcdGetEx32(const EFI_GUID* Guid, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL* Protocol = PiPcd();
  return Protocol != nullptr ? Protocol->Get32(Guid, TokenNumber) : 0;
}
BOOLEAN EFIAPI LibPcdGetExBool(const EFI_GUID* Guid, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL* Protocol = PiPcd();
  return Protocol != nullptr ? Protocol->GetBool(Guid, TokenNumber) : FALSE;
}
// Unlike the reads, a write hands the protocol's own status back, so the caller can see a failure.
EFI_STATUS EFIAPI LibPcdSetEx8S(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value) {
  EFI_PCD_PROTOCOL* Protocol = PiPcd();
  return Protocol != nullptr ? Protocol->Set8(Guid, TokenNumber, Value) : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI LibPcdSetExBoolS(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value) {
  EFI_PCD_PROTOCOL* Protocol = PiPcd();
  return Protocol != nullptr ? Protocol->SetBool(Guid, TokenNumber, Value) : EFI_NOT_FOUND;
}
// Takes no token-space GUID, hence Pcd() rather than PiPcd().
EFI_STATUS EFIAPI LibPcdSetBoolS(UINTN TokenNumber, BOOLEAN Value) {
  PCD_PROTOCOL* Protocol = Pcd();
  return Protocol != nullptr ? Protocol->SetBool(TokenNumber, Value) : EFI_NOT_FOUND;
}
}
