// The ACPI-timer library constructor: enables the PM timer's I/O decode and records the
// performance-counter frequency, from its GUID HOB when one exists, else measured against
// the PM timer.
#include "Library/AcpiTimerLib.h"
#include "Library/BaseLib.h"
#include "Library/ByteImageLib.h"
#include "Library/HobLib.h"

namespace {
// PM-timer ticks the measurement spans: about one millisecond.
constexpr UINT32 MEASUREMENT_TICKS = 3579;

// Programs the ACPI base and turns its decode on, unless an earlier phase already did.
VOID EnableAcpiDecode() {
  UINT32 Control = PciExpressRead32(PMC_ACPI_CONTROL);
  if ((Control & PMC_ACPI_CONTROL_ENABLE) == 0) {
    PciExpressWrite32(PMC_ACPI_BASE, PcdAcpiIoPortBaseAddress);
    PciExpressWrite32(PMC_ACPI_CONTROL, Control | PMC_ACPI_CONTROL_ENABLE);
  }
}

UINT32 ReadPmTimer() {
  return IoRead32(ACPI_PM_TIMER_PORT) & ACPI_PM_TIMER_MASK;
}

// Time-stamp counter ticks per second, counted across MEASUREMENT_TICKS PM-timer ticks.
// Both ends start right after a PM-timer edge; the 24-bit difference absorbs a wrap.
UINT64 MeasureTscFrequency() {
  UINT32 Previous = ReadPmTimer();
  UINT32 Start;
  do {
    Start = ReadPmTimer();
  } while (Start == Previous);
  UINT64 TscStart = AsmReadMsr64(MSR_IA32_TIME_STAMP_COUNTER);
  UINT32 Elapsed;
  do {
    Elapsed = (ReadPmTimer() - Start) & ACPI_PM_TIMER_MASK;
  } while (Elapsed < MEASUREMENT_TICKS);
  UINT64 TscTicks = AsmReadMsr64(MSR_IA32_TIME_STAMP_COUNTER) - TscStart;
  return (TscTicks * ACPI_PM_TIMER_FREQUENCY + Elapsed / 2) / Elapsed;
}
} // namespace

extern "C" {

UINT64 mPerformanceCounterFrequency = 0;

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EnableAcpiDecode();
  VOID* GuidHob = GetFirstGuidHob(&gPerformanceCounterFrequencyHobGuid);
  if (GuidHob != nullptr && GET_GUID_HOB_DATA_SIZE(GuidHob) >= sizeof(UINT64)) {
    mPerformanceCounterFrequency = ReadUnaligned64(GET_GUID_HOB_DATA(GuidHob));
  } else {
    mPerformanceCounterFrequency = MeasureTscFrequency();
  }
  return EFI_SUCCESS;
}

UINT64 EFIAPI GetPerformanceCounterFrequency(VOID) {
  return mPerformanceCounterFrequency;
}
}
