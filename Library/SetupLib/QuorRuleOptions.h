// The setup options that the RAS, I/O, memory-test and FERV rules write: byte offsets in
// their packed structures, and the table of every write with its width, which keeps each
// one inside the structure it belongs to.
#pragma once

#include "Guid/SetupVariables.h"
#include "Uefi/UefiBaseType.h"

// Setup.
constexpr UINTN SETUP_CLOAKING_EN = 145;
constexpr UINTN SETUP_EMCA_CSMI_EN = 150;
constexpr UINTN SETUP_NORV_ERROR_INJ_EN = 167;
constexpr UINTN SETUP_WHEA_ERROR_INJ_SUPPORT_EN = 168;
constexpr UINTN SETUP_WHEA_PCIE_ERR_INJ_EN = 171;
constexpr UINTN SETUP_SPARE_INT_SELECT = 176;
constexpr UINTN SETUP_OS_NATIVE_AER_SUPPORT = 188;
constexpr UINTN SETUP_AER_HYBRID_EN = 1110;

// PchSetup: the embedded-SATA groups 82..84, 85..87 and 400..402.
constexpr UINTN PCH_SATA_GROUP1 = 82;
constexpr UINTN PCH_SATA_GROUP2 = 85;
constexpr UINTN PCH_SATA_GROUP3_SECOND = 401;
constexpr UINTN PCH_SATA_GROUP3_THIRD = 402;

// SocketIioConfig: the CXL support flag and one byte per I/O stack of four sockets.
constexpr UINTN IIO_CXL_SUPPORT = 17748;
constexpr UINTN IIO_CXL_STACK_BYTES = 656;
constexpr UINTN IIO_CXL_STACK_BYTE_COUNT = 28;

// SocketMemoryConfig.
constexpr UINTN MEM_PARTIAL_MIRROR = 19;
constexpr UINTN MEM_ADV_MEM_TEST_OPTIONS = 82; // 32-bit
constexpr UINTN MEM_FACTORY_MEM_TEST_FLAG = 190;
constexpr UINTN MEM_RANK_SPARING = 384;
constexpr UINTN MEM_CXL_SUPPORT = 670;
constexpr UINTN MEM_HBM_MEM_TEST = 727;
constexpr UINTN MEM_ADV_MEM_TEST_RANK_LIST_NUM_ENTRIES = 781;
constexpr UINTN MEM_ADV_MEM_TEST_RANK_LIST = 782; // 32-bit entries
constexpr UINTN MEM_ADV_MEM_TEST_RANK_LIST_ENTRIES = 8;

// SocketMpLinkConfig.
constexpr UINTN MPLINK_SUB_NUMA_CLUSTER = 24;
constexpr UINTN MPLINK_CXL_INTERCONNECT = 230;

// SocketCommonRcConfig.
constexpr UINTN COMMON_RC_NODE_INTERLEAVE_DISABLED = 1;
constexpr UINTN COMMON_RC_MIRROR_MODE = 3;

// AdvMemTestOptions when a factory or health-check memory test is requested.
constexpr UINT32 ADV_MEM_TEST_OPTIONS_ENABLED = 0x70000;
// A rank-list entry that names no rank.
constexpr UINT32 ADV_MEM_TEST_RANK_EMPTY = 0xFFFFFFFF;
