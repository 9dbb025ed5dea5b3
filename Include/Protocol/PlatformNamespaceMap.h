// PLATFORM_NAMESPACE_MAP_PROTOCOL: the platform's static overrides of setup bytes.
#pragma once

#include "Uefi/UefiBaseType.h"

// Describes a two-level table of setup-byte overrides: GetStaticOverrides returns, for a platform
// identifier, Count entries, and each entry groups RowCount rows under one namespace GUID.
inline constexpr EFI_GUID gPlatformNamespaceMapProtocolGuid = {
    0xFFAAC65B, 0xFBCA, 0x4038, {0xAB, 0x61, 0xF5, 0x70, 0xCC, 0x9B, 0xC1, 0x1F}};

// One override: Size (1 to 8) little-endian bytes of Value written at Offset.
struct PLATFORM_MAP_ROW {
  // Size 2 and Value 0x1234 at Offset 0x10 stand for 0x34 at 0x10 and 0x12 at 0x11.
  UINT64 Offset;
  UINT64 Size;
  UINT64 Value;
};
static_assert(sizeof(PLATFORM_MAP_ROW) == 24);

struct PLATFORM_MAP_ENTRY {
  // A pointer, so entries are matched by comparing the 16 GUID bytes, not the addresses.
  const EFI_GUID* Namespace;
  const PLATFORM_MAP_ROW* Rows;
  UINT64 RowCount;
};
static_assert(sizeof(PLATFORM_MAP_ENTRY) == 24);
static_assert(OFFSET_OF(PLATFORM_MAP_ENTRY, Rows) == 8);
static_assert(OFFSET_OF(PLATFORM_MAP_ENTRY, RowCount) == 16);

struct PLATFORM_NAMESPACE_MAP_PROTOCOL;

typedef EFI_STATUS(EFIAPI* PLATFORM_GET_STATIC_OVERRIDES)(PLATFORM_NAMESPACE_MAP_PROTOCOL* This,
                                                          UINT16 PlatformId,
                                                          PLATFORM_MAP_ENTRY** Map, UINT32* Count);

struct PLATFORM_NAMESPACE_MAP_PROTOCOL {
  VOID* Revision;
  PLATFORM_GET_STATIC_OVERRIDES GetStaticOverrides;
};
static_assert(OFFSET_OF(PLATFORM_NAMESPACE_MAP_PROTOCOL, GetStaticOverrides) == 8);
