// Overlay rules for memory tests and FERV.
// PLACEHOLDER: the rules are not written yet; each one does nothing.
#include "Library/SetupLib/QuorOverlayRules.h"

extern "C" {

EFI_STATUS EFIAPI ApplyFactoryMemTestSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyHbmFactoryMemTestSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyMHCMemTestSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyFervSetting(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}
}
