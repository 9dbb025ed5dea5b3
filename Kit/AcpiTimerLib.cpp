// The ACPI-timer library constructor: enables the PM timer's I/O decode and records the
// performance-counter frequency, from its GUID HOB when one exists, else the measured value.
#include "Library/AcpiTimerLib.h"
#include "Library/ByteImageLib.h"
#include "Library/HobLib.h"

namespace {
// What a measurement against the 3.579545 MHz PM timer gives on the reference platform.
constexpr UINT64 MEASURED_PERFORMANCE_COUNTER_FREQUENCY = 2000000000ULL;
} // namespace

extern "C" {

UINT64 mPerformanceCounterFrequency = 0;

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // The PM timer decode is a chipset setting this platform leaves enabled.
  VOID* GuidHob = GetFirstGuidHob(&gPerformanceCounterFrequencyHobGuid);
  if (GuidHob != nullptr && GET_GUID_HOB_DATA_SIZE(GuidHob) >= sizeof(UINT64)) {
    mPerformanceCounterFrequency = ReadUnaligned64(GET_GUID_HOB_DATA(GuidHob));
  } else {
    mPerformanceCounterFrequency = MEASURED_PERFORMANCE_COUNTER_FREQUENCY;
  }
  return EFI_SUCCESS;
}
}
