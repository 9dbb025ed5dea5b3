// The processor registers the processor and power rules read. MSR 0x35 bits 15:0: the
// logical processors enabled in the package. MSR 0x606 bits 3:0: the power unit PU
// (1/2^PU W); MSR 0x614 bits 14:0: the package TDP in those units.
#pragma once

#include "Uefi/UefiBaseType.h"

constexpr UINT32 MSR_CORE_THREAD_COUNT = 0x35;
constexpr UINT64 THREAD_COUNT_MASK = 0xFFFF;
constexpr UINT32 MSR_PACKAGE_POWER_SKU_UNIT = 0x606;
constexpr UINT32 MSR_PACKAGE_POWER_SKU = 0x614;
constexpr UINT64 POWER_UNIT_MASK = 0xF;
constexpr UINT64 PACKAGE_TDP_MASK = 0x7FFF;
