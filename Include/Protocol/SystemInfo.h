// The system-information block that another driver publishes; only two fields are read.
#pragma once

#include "Uefi/UefiBaseType.h"

inline constexpr EFI_GUID gSystemInfoProtocolGuid = {
    0x83E72B1E, 0x6842, 0x407C, {0x96, 0xC3, 0x6B, 0xDE, 0xE8, 0x25, 0x50, 0x34}};

constexpr UINTN SYSTEM_INFO_SECTION_OFFSET = 18;
constexpr UINTN SYSTEM_INFO_MMCFG_BASE_OFFSET = 301; // 32-bit, within the section
constexpr UINTN SYSTEM_INFO_BOOT_SOCKET_OFFSET = 1786;
constexpr UINTN SYSTEM_INFO_MIN_SIZE = SYSTEM_INFO_BOOT_SOCKET_OFFSET + 1;
static_assert(SYSTEM_INFO_SECTION_OFFSET + SYSTEM_INFO_MMCFG_BASE_OFFSET == 319);
