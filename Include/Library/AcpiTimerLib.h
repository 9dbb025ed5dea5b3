// The ACPI-timer library constructor of the platform kit.
#pragma once

#include "Library/CpuPresenceLib.h"
#include "Library/IoLib.h"
#include "Uefi/UefiSystemTable.h"

// Names the GUID HOB whose data holds the performance-counter frequency (64-bit, Hz).
inline constexpr EFI_GUID gPerformanceCounterFrequencyHobGuid = {
    0x3B3E4C86, 0x52A1, 0x4F1D, {0x8E, 0x0B, 0x6A, 0x19, 0x2C, 0x77, 0xD4, 0x50}};

// The power-management controller (bus 0, device 31, function 2) decodes the ACPI I/O block.
inline constexpr UINTN PMC_ACPI_BASE = PCI_EXPRESS_LIB_ADDRESS(0, 31, 2, 0x40);
// Its ACPI control register; bit 7 enables decode of the block at the ACPI base.
inline constexpr UINTN PMC_ACPI_CONTROL = PCI_EXPRESS_LIB_ADDRESS(0, 31, 2, 0x44);
inline constexpr UINT32 PMC_ACPI_CONTROL_ENABLE = 0x80;
// The free-running 24-bit PM timer, 8 bytes into the ACPI I/O block.
inline constexpr UINT16 ACPI_PM_TIMER_PORT = PcdAcpiIoPortBaseAddress + 0x08;
inline constexpr UINT32 ACPI_PM_TIMER_MASK = 0x00FFFFFF;
inline constexpr UINT64 ACPI_PM_TIMER_FREQUENCY = 3579545;
// Reads after which a wait for the PM timer gives up: one PM-timer tick is about 280 ns
// and a port read takes well over 10 ns on any machine, so the 3579 ticks of a measurement
// take far fewer reads than this.
inline constexpr UINT32 ACPI_PM_TIMER_MAX_READS = 2000000;
// The performance-counter frequency (Hz) recorded when the PM timer does not move: a
// typical server time-stamp counter rate. Nothing in this module times against it.
inline constexpr UINT64 ACPI_TIMER_FALLBACK_FREQUENCY = 2000000000;
// The time-stamp counter.
inline constexpr UINT32 MSR_IA32_TIME_STAMP_COUNTER = 0x10;

extern "C" {
extern UINT64 mPerformanceCounterFrequency;
EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// The time-stamp counter's frequency (Hz) the constructor recorded.
UINT64 EFIAPI GetPerformanceCounterFrequency(VOID);
}
