// The special-case rules of the overlay pass (steps 5 to 25), each with the step
// signature: Namespace names the structure being read, Data is its cached copy.
#pragma once

#include "Library/SetupLib/SetupStructures.h"

extern "C" {
// Processor, power and security settings.
EFI_STATUS EFIAPI ApplyPwrPerfProfileSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyEnergyPerfBiasSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyFlexRatioSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyMmiohSizeSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyX2ApicAndVtSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyHbmModeSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplySgxNumericSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ClampPowerLimit(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyWorkloadProfileSettings(const EFI_GUID* Namespace, UINT8* Data);

// RAS, error-injection and I/O settings.
EFI_STATUS EFIAPI ApplyOsNativeAerSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyNvdimmErrInjSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplySataRaidSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyResizableBarSetting(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyWheaErrInjSupportEn(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyCxlSupportEn(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyCmciSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyPcieHybridSettings(const EFI_GUID* Namespace, UINT8* Data);

// Memory tests and FERV.
EFI_STATUS EFIAPI ApplyFactoryMemTestSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyHbmFactoryMemTestSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyMHCMemTestSettings(const EFI_GUID* Namespace, UINT8* Data);
EFI_STATUS EFIAPI ApplyFervSetting(const EFI_GUID* Namespace, UINT8* Data);

// The debug dump of the health-check rank list of a cached SocketMemoryConfig.
VOID EFIAPI DisplayMemoryHealthCheckList(const UINT8* Data);
// Whether FERV is in use; with CheckSize, a FERV memory size of 0 counts as not in use.
BOOLEAN EFIAPI QuorIsFervEnable(BOOLEAN CheckSize);
}
