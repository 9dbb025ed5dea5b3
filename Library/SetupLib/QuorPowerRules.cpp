// Overlay rules for power-management settings: the power/performance profile and the
// energy/performance scales, the package power limits of high-TDP parts, and the
// telecom workload profiles.
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PcdLib.h"
#include "Library/SetupLib/PlatformAttributeAccess.h"
#include "Library/SetupLib/QuorOverlayRules.h"
#include "Library/SetupLib/QuorPlatformConfig.h"
#include "Library/SetupLib/QuorProcessorRegisters.h"
#include "Library/SetupLib/SetupOptions.h"

namespace {

// One row of a lookup table that maps an attribute's text to the byte stored for it. Lookup gets
// no length and stops at the row with a null String, so each table has to end in one; new rows go
// before it.
struct STRING_VALUE {
  const CHAR16* String;
  UINT8 Value;
};

// "EnergyPerformanceBias" on the two scales: the 8-bit energy/performance value and the
// 4-bit bias. A value not listed leaves the byte unchanged.
constexpr STRING_VALUE mEnergyPerfValues[] = {{u"MaxPower", 0},
                                              {u"BalancedPerformance", 85},
                                              {u"BalancedEfficiency", 170},
                                              {u"LowPower", 255},
                                              {nullptr, 0}};
// Lists the same four strings as mEnergyPerfValues, so one setting moves both scales:
// "BalancedPerformance" stores 85 through one rule and 7 through the other. A string added to only
// one table would change one byte and leave the other as it was.
constexpr STRING_VALUE mEnergyPerfBiasValues[] = {{u"MaxPower", 0},
                                                  {u"BalancedPerformance", 7},
                                                  {u"BalancedEfficiency", 8},
                                                  {u"LowPower", 15},
                                                  {nullptr, 0}};
// The values used when "EnergyPerformanceBias" cannot be read.
constexpr UINT8 ENERGY_PERF_VALUE_FALLBACK = 85;
// Both fallbacks equal their table's "BalancedPerformance" row, so an unreadable attribute acts as
// if that value had been chosen.
constexpr UINT8 ENERGY_PERF_BIAS_FALLBACK = 7;

// The custom uncore frequencies of the telecom profiles, in units of 100 MHz.
constexpr STRING_VALUE mUncoreFrequencies[] = {
    {u"3.0GHz", 30}, {u"2.9GHz", 29}, {u"2.8GHz", 28}, {u"2.7GHz", 27}, {u"2.6GHz", 26},
    {u"2.5GHz", 25}, {u"2.4GHz", 24}, {u"2.3GHz", 23}, {u"2.2GHz", 22}, {u"2.1GHz", 21},
    {u"2.0GHz", 20}, {u"1.9GHz", 19}, {u"1.8GHz", 18}, {u"1.7GHz", 17}, {u"1.6GHz", 16},
    {u"1.5GHz", 15}, {u"1.4GHz", 14}, {u"1.3GHz", 13}, {u"1.2GHz", 12}, {u"1.1GHz", 11},
    {u"1.0GHz", 10}, {u"0.9GHz", 9},  {u"0.8GHz", 8},  {u"0.7GHz", 7},  {u"0.6GHz", 6},
    {u"0.5GHz", 5},  {nullptr, 0}};

// Above this TDP the package power limits are configured.
constexpr UINT16 POWER_LIMIT_TDP_WATTS = 250;
constexpr UINT16 PACKAGE_POWER_LIMIT_WATTS = 250;
// 300 doesn't fit in one byte; the option it goes to is two bytes wide and holds it as 2C 01.
constexpr UINT16 PACKAGE_POWER_LIMIT_2_WATTS = 300;
constexpr UINT16 POWER_LIMIT_CONFIG_VALUE = 3440;

// The row whose string equals Value, or nullptr.
const STRING_VALUE* Lookup(const STRING_VALUE* Table, const CHAR16* Value) {
  // Value is compared with each row in turn, so callers rule out an absent string first.
  for (; Table->String != nullptr; Table++) {
    if (IsString(Value, Table->String)) {
      return Table;
    }
  }
  return nullptr;
}

// The energy scales: the fallback when the attribute gave nothing, the listed value,
// or no change.
VOID WriteEnergyScale(UINT8* Data, const SETUP_OPTION& Option, const STRING_VALUE* Table,
                      UINT8 Fallback, const CHAR16* Value) {
  if (Value == nullptr) {
    WriteSetupOption(Data, Option, Fallback);
  } else if (const STRING_VALUE* Row = Lookup(Table, Value)) {
    WriteSetupOption(Data, Option, Row->Value);
  }
}

// The 0 entry ends the scan before it is compared, so a model number of 0 never matches.
BOOLEAN IsClampModel(UINT16 Model) {
  for (const UINT16* Entry = mPowerLimitClampModels; *Entry != 0; Entry++) {
    if (*Entry == Model) {
      return TRUE;
    }
  }
  return FALSE;
}

} // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyPwrPerfProfileSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSocketPowermanagementVarGuid)) {
    return EFI_SUCCESS;
  }
  // A failed read leaves the value absent; GetAttributeString empties it first.
  ScopedPool<CHAR16> PwrPerf;
  ScopedPool<CHAR16> EnergyPerf;
  GetAttributeString(u"ProcPwrPerf", PwrPerf.Out());
  GetAttributeString(u"EnergyPerformanceBias", EnergyPerf.Out());

  WriteEnergyScale(Data, PM_ENERGY_PERF_VALUE, mEnergyPerfValues, ENERGY_PERF_VALUE_FALLBACK,
                   EnergyPerf.Get());

  UINT8 Profile[3] = {0, 0, 0}; // bytes 17, 18 and 19
  if (!PwrPerf || IsString(PwrPerf.Get(), u"SysDbpm")) {
    Profile[0] = 3;
    Profile[2] = 1;
  } else if (IsString(PwrPerf.Get(), u"SysDbpmTelco")) {
    Profile[0] = 3;
  } else if (IsString(PwrPerf.Get(), u"OsDbpm")) {
    Profile[0] = 1;
    Profile[2] = 1;
    ScopedPool<CHAR16> ActivePbf;
    if (!EFI_ERROR(GetAttributeString(u"ProcessorActivePbf", ActivePbf.Out())) &&
        IsString(ActivePbf.Get(), u"Enabled")) {
      Profile[0] = 3;
    }
  }
  WriteSetupOption(Data, PM_PWR_PERF_PROFILE_17, Profile[0]);
  WriteSetupOption(Data, PM_PWR_PERF_PROFILE_18, Profile[1]);
  WriteSetupOption(Data, PM_PWR_PERF_PROFILE_19, Profile[2]);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyEnergyPerfBiasSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSocketPowermanagementVarGuid)) {
    return EFI_SUCCESS;
  }
  ScopedPool<CHAR16> PwrPerf;
  ScopedPool<CHAR16> EnergyPerf;
  GetAttributeString(u"ProcPwrPerf", PwrPerf.Out());
  GetAttributeString(u"EnergyPerformanceBias", EnergyPerf.Out());

  WriteEnergyScale(Data, PM_ENERGY_PERF_BIAS, mEnergyPerfBiasValues, ENERGY_PERF_BIAS_FALLBACK,
                   EnergyPerf.Get());

  const BOOLEAN PlatformControlled = !PwrPerf || IsString(PwrPerf.Get(), u"MaxPerf") ||
                                     IsString(PwrPerf.Get(), u"SysDbpm") ||
                                     IsString(PwrPerf.Get(), u"SysDbpmTelco");
  WriteSetupOption(Data, PM_ENERGY_PERF_BIAS_CONTROL, PlatformControlled ? 1 : 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClampPowerLimit(const EFI_GUID* Namespace, UINT8* Data) {
  if (Data == nullptr || Namespace == nullptr ||
      !CompareGuid(Namespace, &gEfiSocketPowermanagementVarGuid)) {
    return EFI_SUCCESS;
  }
  if (!IsClampModel(
          LibPcdGetEx16(&gPlatformModelTokenSpaceGuid, PCD_PLATFORM_MODEL_NUMBER_TOKEN))) {
    return EFI_SUCCESS;
  }
  const UINT16 TdpRaw = static_cast<UINT16>(AsmReadMsr64(MSR_PACKAGE_POWER_SKU) & PACKAGE_TDP_MASK);
  DEBUG((DEBUG_INFO, "Get Default PackageTDP = 0x%lx\n", static_cast<UINT64>(TdpRaw)));
  // Dividing by 2^PU is a shift by PU: the same quotient, and never a division by zero
  // (an 8-bit 2^PU would be 0 from PU 8 on). The divisor is shown as the 16-bit 2^PU.
  const UINT8 PowerUnit =
      static_cast<UINT8>(AsmReadMsr64(MSR_PACKAGE_POWER_SKU_UNIT) & POWER_UNIT_MASK);
  const UINT16 Divisor = static_cast<UINT16>(1U << PowerUnit);
  DEBUG((DEBUG_INFO, "Convert PackageTdpWatt by ProcessorPowerUnit = 0x%lx\n",
         static_cast<UINT64>(Divisor)));
  const UINT16 TdpWatt = static_cast<UINT16>(TdpRaw >> PowerUnit);
  DEBUG((DEBUG_INFO, "Get Default PackageTdpWatt = 0x%lx\n", static_cast<UINT64>(TdpWatt)));
  if (TdpWatt <= POWER_LIMIT_TDP_WATTS) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "%a - SRART and Clear Power Limit capping setting.\n", __func__));
  WriteSetupOption(Data, PM_PACKAGE_POWER_LIMIT, 0);
  DEBUG((DEBUG_INFO, "%a - TDP over 250W >> Config Power Limit.\n", __func__));
  WriteSetupOption(Data, PM_PACKAGE_POWER_LIMIT_2, PACKAGE_POWER_LIMIT_2_WATTS);
  WriteSetupOption(Data, PM_PACKAGE_POWER_LIMIT, PACKAGE_POWER_LIMIT_WATTS);
  WriteSetupOption(Data, PM_POWER_LIMIT_FLAG, 1);
  WriteSetupOption(Data, PM_POWER_LIMIT_CONFIG, POWER_LIMIT_CONFIG_VALUE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyWorkloadProfileSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSocketPowermanagementVarGuid)) {
    return EFI_SUCCESS;
  }
  ScopedPool<CHAR16> Workload;
  if (EFI_ERROR(GetAttributeString(u"WorkloadProfile", Workload.Out()))) {
    return EFI_SUCCESS;
  }
  const BOOLEAN UncoreProfile = IsString(Workload.Get(), u"TelcoOptimizedProfile") ||
                                IsString(Workload.Get(), u"NfviFpOptimizedTurboProfile");
  const BOOLEAN EngBalProfile = IsString(Workload.Get(), u"NfviFpEngBalTurboProfile");
  if (!UncoreProfile && !EngBalProfile) {
    return EFI_SUCCESS;
  }
  ScopedPool<CHAR16> CStates;
  if (!EFI_ERROR(GetAttributeString(u"PackageCStates", CStates.Out()))) {
    if (IsString(CStates.Get(), u"Disabled")) {
      WriteSetupOption(Data, PM_PACKAGE_C_STATE, 0);
    } else if (IsString(CStates.Get(), u"Enabled")) {
      WriteSetupOption(Data, PM_PACKAGE_C_STATE, 3);
    }
  }
  if (UncoreProfile) {
    ScopedPool<CHAR16> Frequency;
    if (!EFI_ERROR(GetAttributeString(u"CustomUncoreFrequency", Frequency.Out()))) {
      if (const STRING_VALUE* Row = Lookup(mUncoreFrequencies, Frequency.Get())) {
        WriteSetupOption(Data, PM_CUSTOM_UNCORE_FREQUENCY, Row->Value);
      }
    }
  }
  if (EngBalProfile) {
    WriteSetupOption(Data, PM_PWR_PERF_PROFILE_19, 1);
  }
  return EFI_SUCCESS;
}
}
