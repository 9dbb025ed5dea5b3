// Overlay rules for processor-core, power-management, interconnect, HBM-mode and
// SGX settings.
// PLACEHOLDER: the rules are not written yet; each one does nothing.
#include "Library/SetupLib/QuorOverlayRules.h"

extern "C" {

EFI_STATUS EFIAPI ApplyPwrPerfProfileSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyEnergyPerfBiasSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyFlexRatioSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyMmiohSizeSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyX2ApicAndVtSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyHbmModeSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplySgxNumericSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClampPowerLimit(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyWorkloadProfileSettings(const EFI_GUID* Namespace, UINT8* Data) {
  return EFI_SUCCESS;
}
}
