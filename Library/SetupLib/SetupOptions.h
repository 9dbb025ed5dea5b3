// Every setup option the driver touches, as one record each (structure, byte offset,
// width): the options the overlay rules write, the two the engine's follow-up settings
// write and the seven the driver entry reads. The rules, the engine and the entry use
// only these records, and dmarsim reads them from here too. The table at the end lists
// them all; each is checked against its structure's size (from the setup structure
// table) at build time.
#pragma once

#include "Guid/SetupVariables.h"
#include "Library/ByteImageLib.h"
#include "Library/SetupLib/SetupStructures.h"

struct SETUP_OPTION {
  const EFI_GUID* Structure;
  UINT16 Offset;
  UINT8 Width; // bytes, 1 to 8
};

// Entry Index of an option that repeats back to back, First being entry 0.
constexpr SETUP_OPTION SetupOptionEntry(const SETUP_OPTION& First, UINTN Index) {
  return {First.Structure, static_cast<UINT16>(First.Offset + Index * First.Width), First.Width};
}

// SocketIioConfig: the options the entry reads (DmaRemapEnabled, DmaProtectionEnabled,
// IioOption3, IioOption5, IioOption6, DmaProtectionPolicy and X2ApicEnabled), the other
// two members of the DMA-remapping group, and the CXL support flag with one byte per I/O
// stack of four sockets.
inline constexpr SETUP_OPTION IIO_DMA_REMAP_ENABLED = {&gEfiSocketIioVariableGuid, 0, 1};
inline constexpr SETUP_OPTION IIO_DMA_PROTECTION_ENABLED = {&gEfiSocketIioVariableGuid, 2, 1};
inline constexpr SETUP_OPTION IIO_OPTION3 = {&gEfiSocketIioVariableGuid, 3, 1};
inline constexpr SETUP_OPTION IIO_OPTION4 = {&gEfiSocketIioVariableGuid, 4, 1};
inline constexpr SETUP_OPTION IIO_OPTION5 = {&gEfiSocketIioVariableGuid, 5, 1};
inline constexpr SETUP_OPTION IIO_OPTION6 = {&gEfiSocketIioVariableGuid, 6, 1};
inline constexpr SETUP_OPTION IIO_OPTION7 = {&gEfiSocketIioVariableGuid, 7, 1};
inline constexpr SETUP_OPTION IIO_DMA_PROTECTION_POLICY = {&gEfiSocketIioVariableGuid, 8, 1};
inline constexpr SETUP_OPTION IIO_X2APIC_ENABLED = {&gEfiSocketIioVariableGuid, 0x474A, 1};
inline constexpr SETUP_OPTION IIO_CXL_SUPPORT = {&gEfiSocketIioVariableGuid, 17748, 1};
inline constexpr SETUP_OPTION IIO_CXL_STACK_BYTES = {&gEfiSocketIioVariableGuid, 656, 1};
constexpr UINTN IIO_CXL_STACK_BYTE_COUNT = 28;
// The DMA-remapping group, always written together in this order.
inline constexpr SETUP_OPTION IIO_DMA_REMAP_GROUP[] = {IIO_DMA_REMAP_ENABLED, IIO_OPTION3,
                                                       IIO_OPTION7, IIO_OPTION4};

// SocketProcessorCoreConfig.
inline constexpr SETUP_OPTION PROC_CORE_VIRTUALIZATION = {&gEfiSocketProcessorCoreVarGuid, 2, 1};
inline constexpr SETUP_OPTION PROC_CORE_X2APIC = {&gEfiSocketProcessorCoreVarGuid, 14, 1};
inline constexpr SETUP_OPTION PROC_CORE_FLEX_RATIO_29 = {&gEfiSocketProcessorCoreVarGuid, 29, 1};
inline constexpr SETUP_OPTION PROC_CORE_FLEX_RATIO_30 = {&gEfiSocketProcessorCoreVarGuid, 30, 1};

// SocketMpLinkConfig.
inline constexpr SETUP_OPTION MPLINK_SUB_NUMA_CLUSTER = {&gEfiSocketMpLinkVariableGuid, 24, 1};
inline constexpr SETUP_OPTION MPLINK_MMIOH_SIZE = {&gEfiSocketMpLinkVariableGuid, 51, 2};
inline constexpr SETUP_OPTION MPLINK_CXL_INTERCONNECT = {&gEfiSocketMpLinkVariableGuid, 230, 1};

// SocketCommonRcConfig.
inline constexpr SETUP_OPTION COMMON_RC_NODE_INTERLEAVE_DISABLED = {&gEfiSocketCommonRcVariableGuid,
                                                                    1, 1};
inline constexpr SETUP_OPTION COMMON_RC_MIRROR_MODE = {&gEfiSocketCommonRcVariableGuid, 3, 1};

// SocketMemoryConfig: the memory-test options, with the rank list of eight 32-bit entries.
inline constexpr SETUP_OPTION MEM_PARTIAL_MIRROR = {&gEfiSocketMemoryVariableGuid, 19, 1};
inline constexpr SETUP_OPTION MEM_ADV_MEM_TEST_OPTIONS = {&gEfiSocketMemoryVariableGuid, 82, 4};
inline constexpr SETUP_OPTION MEM_HBM_MODE = {&gEfiSocketMemoryVariableGuid, 166, 1};
inline constexpr SETUP_OPTION MEM_FACTORY_MEM_TEST_FLAG = {&gEfiSocketMemoryVariableGuid, 190, 1};
inline constexpr SETUP_OPTION MEM_RANK_SPARING = {&gEfiSocketMemoryVariableGuid, 384, 1};
inline constexpr SETUP_OPTION MEM_CXL_SUPPORT = {&gEfiSocketMemoryVariableGuid, 670, 1};
inline constexpr SETUP_OPTION MEM_HBM_MEM_TEST = {&gEfiSocketMemoryVariableGuid, 727, 1};
inline constexpr SETUP_OPTION MEM_ADV_MEM_TEST_RANK_LIST_NUM_ENTRIES = {
    &gEfiSocketMemoryVariableGuid, 781, 1};
inline constexpr SETUP_OPTION MEM_ADV_MEM_TEST_RANK_LIST = {&gEfiSocketMemoryVariableGuid, 782, 4};
constexpr UINTN MEM_ADV_MEM_TEST_RANK_LIST_ENTRIES = 8;

// SocketPowerManagementConfig.
inline constexpr SETUP_OPTION PM_CUSTOM_UNCORE_FREQUENCY = {&gEfiSocketPowermanagementVarGuid, 2,
                                                            1};
inline constexpr SETUP_OPTION PM_PWR_PERF_PROFILE_17 = {&gEfiSocketPowermanagementVarGuid, 17, 1};
inline constexpr SETUP_OPTION PM_PWR_PERF_PROFILE_18 = {&gEfiSocketPowermanagementVarGuid, 18, 1};
inline constexpr SETUP_OPTION PM_PWR_PERF_PROFILE_19 = {&gEfiSocketPowermanagementVarGuid, 19, 1};
inline constexpr SETUP_OPTION PM_ENERGY_PERF_VALUE = {&gEfiSocketPowermanagementVarGuid, 20, 1};
inline constexpr SETUP_OPTION PM_PACKAGE_C_STATE = {&gEfiSocketPowermanagementVarGuid, 55, 1};
inline constexpr SETUP_OPTION PM_ENERGY_PERF_BIAS_CONTROL = {&gEfiSocketPowermanagementVarGuid, 86,
                                                             1};
inline constexpr SETUP_OPTION PM_ENERGY_PERF_BIAS = {&gEfiSocketPowermanagementVarGuid, 87, 1};
inline constexpr SETUP_OPTION PM_POWER_LIMIT_FLAG = {&gEfiSocketPowermanagementVarGuid, 100, 1};
inline constexpr SETUP_OPTION PM_POWER_LIMIT_CONFIG = {&gEfiSocketPowermanagementVarGuid, 101, 2};
inline constexpr SETUP_OPTION PM_PACKAGE_POWER_LIMIT = {&gEfiSocketPowermanagementVarGuid, 321, 2};
inline constexpr SETUP_OPTION PM_PACKAGE_POWER_LIMIT_2 = {&gEfiSocketPowermanagementVarGuid, 325,
                                                          2};

// Setup.
inline constexpr SETUP_OPTION SETUP_CLOAKING_EN = {&gEfiSetupVariableGuid, 145, 1};
inline constexpr SETUP_OPTION SETUP_EMCA_CSMI_EN = {&gEfiSetupVariableGuid, 150, 1};
inline constexpr SETUP_OPTION SETUP_NORV_ERROR_INJ_EN = {&gEfiSetupVariableGuid, 167, 1};
inline constexpr SETUP_OPTION SETUP_WHEA_ERROR_INJ_SUPPORT_EN = {&gEfiSetupVariableGuid, 168, 1};
inline constexpr SETUP_OPTION SETUP_WHEA_PCIE_ERR_INJ_EN = {&gEfiSetupVariableGuid, 171, 1};
inline constexpr SETUP_OPTION SETUP_SPARE_INT_SELECT = {&gEfiSetupVariableGuid, 176, 1};
inline constexpr SETUP_OPTION SETUP_OS_NATIVE_AER_SUPPORT = {&gEfiSetupVariableGuid, 188, 1};
inline constexpr SETUP_OPTION SETUP_AER_HYBRID_EN = {&gEfiSetupVariableGuid, 1110, 1};

// PchSetup: the embedded-SATA groups 82..84, 85..87 and 400..402, by the bytes written.
inline constexpr SETUP_OPTION PCH_SATA_GROUP1 = {&gPchSetupVariableGuid, 82, 1};
inline constexpr SETUP_OPTION PCH_SATA_GROUP1_SECOND = {&gPchSetupVariableGuid, 83, 1};
inline constexpr SETUP_OPTION PCH_SATA_GROUP1_THIRD = {&gPchSetupVariableGuid, 84, 1};
inline constexpr SETUP_OPTION PCH_SATA_GROUP2 = {&gPchSetupVariableGuid, 85, 1};
inline constexpr SETUP_OPTION PCH_SATA_GROUP3_SECOND = {&gPchSetupVariableGuid, 401, 1};
inline constexpr SETUP_OPTION PCH_SATA_GROUP3_THIRD = {&gPchSetupVariableGuid, 402, 1};

// SocketSecurityConfig: the six 64-bit SGX numeric options, by attribute. The two lists
// run in parallel.
inline constexpr const CHAR16* AttributeNames[] = {u"SgxLePubKeyHash0", u"SgxLePubKeyHash1",
                                                   u"SgxLePubKeyHash2", u"SgxLePubKeyHash3",
                                                   u"SgxEpoch0",        u"SgxEpoch1"};
inline constexpr UINT16 HalvoOptionNumbers[] = {67, 75, 83, 91, 50, 58};
constexpr UINT8 SGX_NUMERIC_OPTION_WIDTH = 8;
static_assert(ARRAY_SIZE(AttributeNames) == ARRAY_SIZE(HalvoOptionNumbers));

// Every option above but the SGX ones (the lists by their last entry), ending in the
// empty row.
inline constexpr SETUP_OPTION mSetupOptions[] = {
    IIO_DMA_REMAP_ENABLED,
    IIO_DMA_PROTECTION_ENABLED,
    IIO_OPTION3,
    IIO_OPTION4,
    IIO_OPTION5,
    IIO_OPTION6,
    IIO_OPTION7,
    IIO_DMA_PROTECTION_POLICY,
    IIO_X2APIC_ENABLED,
    IIO_CXL_SUPPORT,
    SetupOptionEntry(IIO_CXL_STACK_BYTES, IIO_CXL_STACK_BYTE_COUNT - 1),
    PROC_CORE_VIRTUALIZATION,
    PROC_CORE_X2APIC,
    PROC_CORE_FLEX_RATIO_29,
    PROC_CORE_FLEX_RATIO_30,
    MPLINK_SUB_NUMA_CLUSTER,
    MPLINK_MMIOH_SIZE,
    MPLINK_CXL_INTERCONNECT,
    COMMON_RC_NODE_INTERLEAVE_DISABLED,
    COMMON_RC_MIRROR_MODE,
    MEM_PARTIAL_MIRROR,
    MEM_ADV_MEM_TEST_OPTIONS,
    MEM_HBM_MODE,
    MEM_FACTORY_MEM_TEST_FLAG,
    MEM_RANK_SPARING,
    MEM_CXL_SUPPORT,
    MEM_HBM_MEM_TEST,
    MEM_ADV_MEM_TEST_RANK_LIST_NUM_ENTRIES,
    SetupOptionEntry(MEM_ADV_MEM_TEST_RANK_LIST, MEM_ADV_MEM_TEST_RANK_LIST_ENTRIES - 1),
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
    SETUP_CLOAKING_EN,
    SETUP_EMCA_CSMI_EN,
    SETUP_NORV_ERROR_INJ_EN,
    SETUP_WHEA_ERROR_INJ_SUPPORT_EN,
    SETUP_WHEA_PCIE_ERR_INJ_EN,
    SETUP_SPARE_INT_SELECT,
    SETUP_OS_NATIVE_AER_SUPPORT,
    SETUP_AER_HYBRID_EN,
    PCH_SATA_GROUP1,
    PCH_SATA_GROUP1_SECOND,
    PCH_SATA_GROUP1_THIRD,
    PCH_SATA_GROUP2,
    PCH_SATA_GROUP3_SECOND,
    PCH_SATA_GROUP3_THIRD,
    {nullptr, 0, 0},
};

namespace SetupOptionCheck {
constexpr BOOLEAN AllInside() {
  for (const SETUP_OPTION& Option : mSetupOptions) {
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
static_assert(AllInside(), "a setup option lies outside its structure");
} // namespace SetupOptionCheck

// Writes the low Width bytes of Value, little-endian, at the option inside Data.
inline VOID WriteSetupOption(UINT8* Data, const SETUP_OPTION& Option, UINT64 Value) {
  WriteLeBytes(Data + Option.Offset, Value, Option.Width);
}
// The option's Width bytes inside Data, little-endian.
inline UINT64 ReadSetupOption(const UINT8* Data, const SETUP_OPTION& Option) {
  return ReadLeBytes(Data + Option.Offset, Option.Width);
}
