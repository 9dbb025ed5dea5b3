// EFI_DEBUG_MASK_PROTOCOL: lets other drivers read and change a module's error-level mask.
#pragma once

#include "Uefi/UefiBaseType.h"

inline constexpr EFI_GUID gEfiDebugMaskProtocolGuid = {
    0x4C8A2451, 0xC207, 0x405B, {0x96, 0x94, 0x99, 0xEA, 0x13, 0x25, 0x13, 0x41}};

constexpr INT64 EFI_DEBUG_MASK_REVISION = 0x10000;

struct EFI_DEBUG_MASK_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_GET_DEBUG_MASK)(EFI_DEBUG_MASK_PROTOCOL* This,
                                               UINTN* CurrentDebugMask);
typedef EFI_STATUS(EFIAPI* EFI_SET_DEBUG_MASK)(EFI_DEBUG_MASK_PROTOCOL* This, UINTN NewDebugMask);

struct EFI_DEBUG_MASK_PROTOCOL {
  INT64 Revision;
  EFI_GET_DEBUG_MASK GetDebugMask;
  EFI_SET_DEBUG_MASK SetDebugMask;
};
static_assert(sizeof(EFI_DEBUG_MASK_PROTOCOL) == 24);
static_assert(OFFSET_OF(EFI_DEBUG_MASK_PROTOCOL, GetDebugMask) == 8);
static_assert(OFFSET_OF(EFI_DEBUG_MASK_PROTOCOL, SetDebugMask) == 16);
