// The platform attribute services of another driver: attribute values, their defaults,
// the PM protocol's WYL values and the platform information record. Slots count the
// protocol's 8-byte members from 0; only the slots this module calls are named.
#pragma once

#include "Uefi/UefiBaseType.h"

// Every attribute get, set and default query names this namespace.
inline constexpr EFI_GUID gPlatformAttributeNamespaceGuid = {
    0xDB4B9AA9, 0x459A, 0x488C, {0xA3, 0xE6, 0x07, 0xE6, 0x3C, 0xF2, 0x03, 0x08}};

inline constexpr EFI_GUID gPlatformAttributeProtocolGuid = {
    0x85A3C2A8, 0x0B8A, 0x41D9, {0x91, 0x53, 0x14, 0x47, 0xAC, 0x37, 0x5E, 0xFF}};
inline constexpr EFI_GUID gAttributeDefaultProtocolGuid = {
    0x19603B03, 0xD8DA, 0x4575, {0x89, 0x16, 0x46, 0xCA, 0xB0, 0x2B, 0xF6, 0x38}};
inline constexpr EFI_GUID gPlatformPmProtocolGuid = {
    0xE8DEEEB0, 0x8804, 0x4CB9, {0xA2, 0x29, 0x08, 0xD4, 0xF3, 0xB5, 0x9E, 0x12}};
inline constexpr EFI_GUID gPlatformInfoProtocolGuid = {
    0x87C6B749, 0x63CF, 0x430D, {0x87, 0xB8, 0xE8, 0xCB, 0xDC, 0x87, 0x39, 0xE2}};

// The attributes value SetAttribute is given.
constexpr UINT32 PLATFORM_ATTRIBUTE_SET_ATTRIBUTES = 8;

struct PLATFORM_ATTRIBUTE_PROTOCOL;

// Size: capacity in, length of the value out (also on EFI_BUFFER_TOO_SMALL).
typedef EFI_STATUS(EFIAPI* PLATFORM_ATTRIBUTE_GET)(PLATFORM_ATTRIBUTE_PROTOCOL* This,
                                                   const EFI_GUID* Namespace, const CHAR16* Name,
                                                   UINT32* Attributes, UINT16* Size, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* PLATFORM_ATTRIBUTE_SET)(PLATFORM_ATTRIBUTE_PROTOCOL* This,
                                                   const EFI_GUID* Namespace, const CHAR16* Name,
                                                   UINT32 Attributes, UINT16 Size,
                                                   const VOID* Data);

struct PLATFORM_ATTRIBUTE_PROTOCOL {
  VOID* Slot0;
  PLATFORM_ATTRIBUTE_GET GetAttribute;
  VOID* Slot2;
  VOID* Slot3;
  PLATFORM_ATTRIBUTE_SET SetAttribute;
};
static_assert(OFFSET_OF(PLATFORM_ATTRIBUTE_PROTOCOL, GetAttribute) == 1 * 8);
static_assert(OFFSET_OF(PLATFORM_ATTRIBUTE_PROTOCOL, SetAttribute) == 4 * 8);
static_assert(sizeof(PLATFORM_ATTRIBUTE_PROTOCOL) == 5 * 8);

struct ATTRIBUTE_DEFAULT_PROTOCOL;

// On success Value is a pool buffer of Size bytes that the caller releases.
typedef EFI_STATUS(EFIAPI* ATTRIBUTE_DEFAULT_GET)(ATTRIBUTE_DEFAULT_PROTOCOL* This,
                                                  const EFI_GUID* Namespace, const CHAR16* Name,
                                                  UINT16* Size, VOID** Value);

struct ATTRIBUTE_DEFAULT_PROTOCOL {
  VOID* Slot0;
  ATTRIBUTE_DEFAULT_GET GetDefault;
};
static_assert(OFFSET_OF(ATTRIBUTE_DEFAULT_PROTOCOL, GetDefault) == 1 * 8);
static_assert(sizeof(ATTRIBUTE_DEFAULT_PROTOCOL) == 2 * 8);

struct PLATFORM_PM_PROTOCOL;

// On success Value is a pool string (or empty) that the caller releases.
typedef EFI_STATUS(EFIAPI* PLATFORM_PM_GET_WYL_VALUE)(PLATFORM_PM_PROTOCOL* This,
                                                      const CHAR16* Name, UINT16* Out,
                                                      CHAR16** Value);

struct PLATFORM_PM_PROTOCOL {
  VOID* Slot[25];
  PLATFORM_PM_GET_WYL_VALUE GetWylValue;
};
static_assert(OFFSET_OF(PLATFORM_PM_PROTOCOL, GetWylValue) == 25 * 8);
static_assert(sizeof(PLATFORM_PM_PROTOCOL) == 26 * 8);

// The platform information record; only the identifier at byte 50 is relied on.
struct PLATFORM_INFO_RECORD {
  UINT8 Reserved[50];
  UINT16 PlatformId;
  UINT8 Reserved2[12];
};
static_assert(OFFSET_OF(PLATFORM_INFO_RECORD, PlatformId) == 50);
static_assert(sizeof(PLATFORM_INFO_RECORD) == 64);

// One argument, no This: receives the record's address.
typedef EFI_STATUS(EFIAPI* PLATFORM_GET_PLATFORM_INFO)(PLATFORM_INFO_RECORD** Record);

struct PLATFORM_INFO_PROTOCOL {
  VOID* Slot0;
  PLATFORM_GET_PLATFORM_INFO GetPlatformInfo;
};
static_assert(OFFSET_OF(PLATFORM_INFO_PROTOCOL, GetPlatformInfo) == 1 * 8);
static_assert(sizeof(PLATFORM_INFO_PROTOCOL) == 2 * 8);
