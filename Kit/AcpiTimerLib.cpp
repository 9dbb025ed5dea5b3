// The ACPI-timer library constructor: enables the PM timer's I/O decode and records the
// performance-counter frequency, from its GUID HOB when one exists, else measured against
// the PM timer. A timer that does not move (nothing decodes the port, so every read is
// all ones) is given up on after a bounded number of reads, and the fallback frequency
// is recorded instead, so the module still starts.
#include "Library/AcpiTimerLib.h"
#include "Library/BaseLib.h"
#include "Library/ByteImageLib.h"
#include "Library/DebugLib.h"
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
// Each wait gives up after ACPI_PM_TIMER_MAX_READS reads; then the result is 0.
UINT64 MeasureTscFrequency() {
  UINT32 Previous = ReadPmTimer();
  UINT32 Start = Previous;
  for (UINT32 Reads = 0; Start == Previous; Reads++) {
    if (Reads == ACPI_PM_TIMER_MAX_READS) {
      return 0;
    }
    Start = ReadPmTimer();
  }
  UINT64 TscStart = AsmReadMsr64(MSR_IA32_TIME_STAMP_COUNTER);
  UINT32 Elapsed = 0;
  for (UINT32 Reads = 0; Elapsed < MEASUREMENT_TICKS; Reads++) {
    if (Reads == ACPI_PM_TIMER_MAX_READS) {
      return 0;
    }
    Elapsed = (ReadPmTimer() - Start) & ACPI_PM_TIMER_MASK;
  }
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
    if (mPerformanceCounterFrequency == 0) {
      DEBUG((DEBUG_ERROR,
             "AcpiTimerLib: the PM timer at port 0x%x did not advance %d ticks within %d "
             "reads; using the fallback frequency %ld Hz\n",
             ACPI_PM_TIMER_PORT, MEASUREMENT_TICKS, ACPI_PM_TIMER_MAX_READS,
             ACPI_TIMER_FALLBACK_FREQUENCY));
      mPerformanceCounterFrequency = ACPI_TIMER_FALLBACK_FREQUENCY;
    }
  }
  return EFI_SUCCESS;
}

UINT64 EFIAPI GetPerformanceCounterFrequency(VOID) {
  return mPerformanceCounterFrequency;
}
}
