// The ACPI-timer library constructor of the platform kit.
#pragma once

#include "Uefi/UefiSpec.h"

// Names the GUID HOB whose data holds the performance-counter frequency (64-bit, Hz).
inline constexpr EFI_GUID gPerformanceCounterFrequencyHobGuid = {
    0x3B3E4C86, 0x52A1, 0x4F1D, {0x8E, 0x0B, 0x6A, 0x19, 0x2C, 0x77, 0xD4, 0x50}};

extern "C" {
extern UINT64 mPerformanceCounterFrequency;
EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
}
