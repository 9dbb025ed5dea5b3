// Overlay rules for RAS, error-injection and I/O settings.
// PLACEHOLDER: the rules are not written yet; each one does nothing.
#include "Library/SetupLib/QuorOverlayRules.h"

extern "C" {

EFI_STATUS EFIAPI ApplyOsNativeAerSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyNvdimmErrInjSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplySataRaidSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyResizableBarSetting(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyWheaErrInjSupportEn(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyCxlSupportEn(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyCmciSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyPcieHybridSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}
}
