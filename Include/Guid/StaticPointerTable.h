// The static pointer table: a GUID HOB whose data is an array of 64-bit addresses of
// records shared between boot phases.
#pragma once

#include "Uefi/UefiBaseType.h"

inline constexpr EFI_GUID gStaticPointerTableHobGuid = {
    0xA6A8D25B, 0xFAB2, 0x411A, {0x98, 0x77, 0xFE, 0x9F, 0xE4, 0x07, 0xC7, 0xBA}};

constexpr UINTN STATIC_POINTER_TABLE_MIN_ENTRIES = 11;
constexpr UINTN STATIC_POINTER_CPU_AND_REVISION_ENTRY = 10;
// A GUID HOB's data begins after the generic header and the name.
constexpr UINTN STATIC_POINTER_TABLE_HOB_DATA_OFFSET = 24;
