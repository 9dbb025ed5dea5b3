// The platform's optional debug redirect protocol. Only two members are used here, and
// neither takes a This argument: slot 0 Write and slot 5 GetMask.
#pragma once

#include "Uefi/UefiBaseType.h"

inline constexpr EFI_GUID gDebugRedirectProtocolGuid = {
    0xABD42415, 0xC454, 0x4718, {0xBE, 0x06, 0x41, 0x23, 0xE1, 0x43, 0x68, 0x5A}};

typedef VOID(EFIAPI* DEBUG_REDIRECT_WRITE)(const CHAR8* Message, UINTN Length);
typedef UINT32(EFIAPI* DEBUG_REDIRECT_GET_MASK)(UINT8 Reserved);
typedef VOID(EFIAPI* DEBUG_REDIRECT_OTHER)(VOID);

struct DEBUG_REDIRECT_PROTOCOL {
  DEBUG_REDIRECT_WRITE Write;      // slot 0
  DEBUG_REDIRECT_OTHER Other[4];   // slots 1 to 4, not used by this module
  DEBUG_REDIRECT_GET_MASK GetMask; // slot 5
};
static_assert(sizeof(DEBUG_REDIRECT_PROTOCOL) == 48);
static_assert(OFFSET_OF(DEBUG_REDIRECT_PROTOCOL, Write) == 0);
static_assert(OFFSET_OF(DEBUG_REDIRECT_PROTOCOL, GetMask) == 40);
