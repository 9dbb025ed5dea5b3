// The setup options that the processor, power-management, interconnect, HBM-mode and SGX
// rules write (structure, byte offset and width), and the processor registers they read;
// dmarsim reads them from here too. The rules write only through these records, so the
// table below is the whole list of where they write, and every entry is checked against
// its structure's size (from the setup structure table) at build time.
#pragma once

#include "Guid/SetupVariables.h"
#include "Library/ByteImageLib.h"
#include "Library/SetupLib/SetupStructures.h"

struct RULE_OPTION {
  const EFI_GUID* Structure;
  UINT16 Offset;
  UINT8 Width; // bytes, 1 to 8
};

// SocketProcessorCoreConfig.
inline constexpr RULE_OPTION PROC_CORE_VIRTUALIZATION = {&gEfiSocketProcessorCoreVarGuid, 2, 1};
inline constexpr RULE_OPTION PROC_CORE_X2APIC = {&gEfiSocketProcessorCoreVarGuid, 14, 1};
inline constexpr RULE_OPTION PROC_CORE_FLEX_RATIO_29 = {&gEfiSocketProcessorCoreVarGuid, 29, 1};
inline constexpr RULE_OPTION PROC_CORE_FLEX_RATIO_30 = {&gEfiSocketProcessorCoreVarGuid, 30, 1};

// SocketIioConfig: the DMA-remapping group (DmaRemapEnabled, IioOption3 and members 7 and
// 4, always written together in this order) and X2ApicEnabled.
inline constexpr RULE_OPTION IIO_DMA_REMAP_GROUP[] = {{&gEfiSocketIioVariableGuid, 0, 1},
                                                      {&gEfiSocketIioVariableGuid, 3, 1},
                                                      {&gEfiSocketIioVariableGuid, 7, 1},
                                                      {&gEfiSocketIioVariableGuid, 4, 1}};
inline constexpr RULE_OPTION IIO_X2APIC_ENABLED = {&gEfiSocketIioVariableGuid, 18250, 1};

// SocketMpLinkConfig.
inline constexpr RULE_OPTION MPLINK_MMIOH_SIZE = {&gEfiSocketMpLinkVariableGuid, 51, 2};

// SocketMemoryConfig.
inline constexpr RULE_OPTION MEM_HBM_MODE = {&gEfiSocketMemoryVariableGuid, 166, 1};

// SocketPowerManagementConfig.
inline constexpr RULE_OPTION PM_CUSTOM_UNCORE_FREQUENCY = {&gEfiSocketPowermanagementVarGuid, 2, 1};
inline constexpr RULE_OPTION PM_PWR_PERF_PROFILE_17 = {&gEfiSocketPowermanagementVarGuid, 17, 1};
inline constexpr RULE_OPTION PM_PWR_PERF_PROFILE_18 = {&gEfiSocketPowermanagementVarGuid, 18, 1};
inline constexpr RULE_OPTION PM_PWR_PERF_PROFILE_19 = {&gEfiSocketPowermanagementVarGuid, 19, 1};
inline constexpr RULE_OPTION PM_ENERGY_PERF_VALUE = {&gEfiSocketPowermanagementVarGuid, 20, 1};
inline constexpr RULE_OPTION PM_PACKAGE_C_STATE = {&gEfiSocketPowermanagementVarGuid, 55, 1};
inline constexpr RULE_OPTION PM_ENERGY_PERF_BIAS_CONTROL = {&gEfiSocketPowermanagementVarGuid, 86,
                                                            1};
inline constexpr RULE_OPTION PM_ENERGY_PERF_BIAS = {&gEfiSocketPowermanagementVarGuid, 87, 1};
inline constexpr RULE_OPTION PM_POWER_LIMIT_FLAG = {&gEfiSocketPowermanagementVarGuid, 100, 1};
inline constexpr RULE_OPTION PM_POWER_LIMIT_CONFIG = {&gEfiSocketPowermanagementVarGuid, 101, 2};
inline constexpr RULE_OPTION PM_PACKAGE_POWER_LIMIT = {&gEfiSocketPowermanagementVarGuid, 321, 2};
inline constexpr RULE_OPTION PM_PACKAGE_POWER_LIMIT_2 = {&gEfiSocketPowermanagementVarGuid, 325, 2};

// SocketSecurityConfig: the six 64-bit SGX numeric options, by attribute. The two lists
// run in parallel.
inline constexpr const CHAR16* AttributeNames[] = {u"SgxLePubKeyHash0", u"SgxLePubKeyHash1",
                                                   u"SgxLePubKeyHash2", u"SgxLePubKeyHash3",
                                                   u"SgxEpoch0",        u"SgxEpoch1"};
inline constexpr UINT16 HalvoOptionNumbers[] = {67, 75, 83, 91, 50, 58};
constexpr UINT8 SGX_NUMERIC_OPTION_WIDTH = 8;
static_assert(ARRAY_SIZE(AttributeNames) == ARRAY_SIZE(HalvoOptionNumbers));

// Every option above but the SGX ones, ending in the empty row.
inline constexpr RULE_OPTION mProcessorRuleOptions[] = {
    PROC_CORE_VIRTUALIZATION,
    PROC_CORE_X2APIC,
    PROC_CORE_FLEX_RATIO_29,
    PROC_CORE_FLEX_RATIO_30,
    IIO_DMA_REMAP_GROUP[0],
    IIO_DMA_REMAP_GROUP[1],
    IIO_DMA_REMAP_GROUP[2],
    IIO_DMA_REMAP_GROUP[3],
    IIO_X2APIC_ENABLED,
    MPLINK_MMIOH_SIZE,
    MEM_HBM_MODE,
    PM_CUSTOM_UNCORE_FREQUENCY,
    PM_PWR_PERF_PROFILE_17,
    PM_PWR_PERF_PROFILE_18,
    PM_PWR_PERF_PROFILE_19,
    PM_ENERGY_PERF_VALUE,
    PM_PACKAGE_C_STATE,
    PM_ENERGY_PERF_BIAS_CONTROL,
    PM_ENERGY_PERF_BIAS,
    PM_POWER_LIMIT_FLAG,
    PM_POWER_LIMIT_CONFIG,
    PM_PACKAGE_POWER_LIMIT,
    PM_PACKAGE_POWER_LIMIT_2,
    {nullptr, 0, 0},
};

namespace RuleOptionCheck {
constexpr BOOLEAN AllInside() {
  for (const RULE_OPTION& Option : mProcessorRuleOptions) {
    if (Option.Structure != nullptr &&
        (Option.Width < 1 || Option.Width > 8 ||
         UINT64{Option.Offset} + Option.Width > SetupStructureSize(Option.Structure))) {
      return FALSE;
    }
  }
  for (UINT16 Offset : HalvoOptionNumbers) {
    if (UINT64{Offset} + SGX_NUMERIC_OPTION_WIDTH >
        SetupStructureSize(&gEfiSocketSecurityVariableGuid)) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(AllInside(), "a rule option lies outside its structure");
} // namespace RuleOptionCheck

// The processor registers these rules read. MSR 0x35 bits 15:0: the logical processors
// enabled in the package. MSR 0x606 bits 3:0: the power unit PU (1/2^PU W); MSR 0x614
// bits 14:0: the package TDP in those units.
constexpr UINT32 MSR_CORE_THREAD_COUNT = 0x35;
constexpr UINT64 THREAD_COUNT_MASK = 0xFFFF;
constexpr UINT32 MSR_PACKAGE_POWER_SKU_UNIT = 0x606;
constexpr UINT32 MSR_PACKAGE_POWER_SKU = 0x614;
constexpr UINT64 POWER_UNIT_MASK = 0xF;
constexpr UINT64 PACKAGE_TDP_MASK = 0x7FFF;

// Writes the low Width bytes of Value, little-endian, at the option inside Data.
inline VOID WriteRuleOption(UINT8* Data, const RULE_OPTION& Option, UINT64 Value) {
  WriteLeBytes(Data + Option.Offset, Value, Option.Width);
}
