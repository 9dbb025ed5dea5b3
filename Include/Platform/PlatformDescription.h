// The platform description: what `dmarsim export` writes from a profile and what the
// platform application reads from its volume to play that platform in stock firmware.
// Both sides include this header; it is the whole format.
//
// A file is a PLATFORM_DESCRIPTION_HEADER followed by EntryCount entries, back to back.
// Every entry starts with a PLATFORM_ENTRY_HEADER whose Size covers the header and the
// payload and is a multiple of 8, so every entry starts 8-byte aligned. All numbers are
// little-endian. Entries come in this order: the HOBs (in the order the earlier boot phase
// leaves them), the records HOBs point to, the protocols, then the remapping structures
// in insertion order.
//
// PLATFORM_ENTRY_HOB        payload: one complete HOB record, its generic header's
//                           HobLength equal to the payload size, ready to append to a
//                           HOB list.
// PLATFORM_ENTRY_HOB_RECORD payload: PLATFORM_HOB_RECORD, then the bytes of a record the
//                           platform places in memory (Size - 16 of them, the padding to
//                           8 included); the 64-bit field at Offset in HOB number
//                           HobIndex (counting HOB entries from 0) receives its address.
// PLATFORM_ENTRY_PROTOCOL   payload: the protocol GUID (16 bytes), then the interface
//                           bytes (padded to 8), installed as a native interface on a
//                           new handle.
// PLATFORM_ENTRY_REMAP      payload: PLATFORM_REMAP, then ScopeEntries scopes, each a
//                           PLATFORM_SCOPE followed by its PciPath bytes padded to 8, then
//                           LabelLength bytes of ASCII label (no NUL) padded to 8.
#pragma once

#include "Uefi/UefiBaseType.h"

// "DMARPLAT" in memory order.
inline constexpr UINT64 PLATFORM_DESCRIPTION_SIGNATURE = 0x54414C5052414D44ULL;
inline constexpr UINT16 PLATFORM_DESCRIPTION_VERSION = 1;
// The file name on the volume and in the export directory.
#define PLATFORM_DESCRIPTION_FILE_NAME "platform.bin"

struct PLATFORM_DESCRIPTION_HEADER {
  UINT64 Signature;
  UINT16 Version;
  UINT16 HeaderSize; // sizeof (PLATFORM_DESCRIPTION_HEADER)
  UINT32 EntryCount;
  UINT32 TotalSize; // header and entries
  UINT32 Reserved;
};
static_assert(sizeof(PLATFORM_DESCRIPTION_HEADER) == 24);
static_assert(OFFSET_OF(PLATFORM_DESCRIPTION_HEADER, EntryCount) == 12);
static_assert(OFFSET_OF(PLATFORM_DESCRIPTION_HEADER, TotalSize) == 16);

enum PLATFORM_ENTRY_KIND : UINT16 {
  PLATFORM_ENTRY_HOB = 1,
  PLATFORM_ENTRY_HOB_RECORD = 2,
  PLATFORM_ENTRY_PROTOCOL = 3,
  PLATFORM_ENTRY_REMAP = 4,
};

struct PLATFORM_ENTRY_HEADER {
  UINT16 Kind; // PLATFORM_ENTRY_KIND
  UINT16 Reserved;
  UINT32 Size; // header and payload, a multiple of 8
};
static_assert(sizeof(PLATFORM_ENTRY_HEADER) == 8);

struct PLATFORM_HOB_RECORD {
  UINT32 HobIndex;
  UINT32 Offset; // of the 64-bit address field within that HOB record
};
static_assert(sizeof(PLATFORM_HOB_RECORD) == 8);

// PLATFORM_REMAP.RemapFlags
inline constexpr UINT32 PLATFORM_REMAP_NULL_RECORD = 0x1; // InsertDmaRemap gets no record
inline constexpr UINT32 PLATFORM_REMAP_NULL_SCOPES = 0x2; // DeviceScope is null

// One InsertDmaRemap call: its type and the fields of its input record, whichever of
// DMAR_DRHD, DMAR_RMRR, DMAR_ATSR/DMAR_SATC or DMAR_RHSA the type selects.
struct PLATFORM_REMAP {
  UINT32 Type; // DMA_REMAP_TYPE_*
  UINT32 Signature;
  UINT8 Flags;
  UINT8 Size;
  UINT16 SegmentNumber;
  UINT32 ProximityDomain;
  UINT64 RegisterBaseAddress;
  UINT64 BaseAddress;
  UINT64 LimitAddress;
  UINT64 DeviceScopeNumber; // as the record states it; may differ from ScopeEntries
  UINT32 ScopeEntries;      // PLATFORM_SCOPE records that follow
  UINT32 RemapFlags;        // PLATFORM_REMAP_*
  UINT16 LabelLength;
  UINT16 Reserved[3];
};
static_assert(sizeof(PLATFORM_REMAP) == 64);
static_assert(OFFSET_OF(PLATFORM_REMAP, RegisterBaseAddress) == 16);
static_assert(OFFSET_OF(PLATFORM_REMAP, DeviceScopeNumber) == 40);
static_assert(OFFSET_OF(PLATFORM_REMAP, ScopeEntries) == 48);
static_assert(OFFSET_OF(PLATFORM_REMAP, LabelLength) == 56);

// PLATFORM_SCOPE.ScopeFlags
inline constexpr UINT8 PLATFORM_SCOPE_NULL_PATH = 0x1; // PciPath is null

struct PLATFORM_SCOPE {
  UINT8 DeviceType;
  UINT8 EnumerationId;
  UINT8 StartBusNumber;
  UINT8 ScopeFlags;  // PLATFORM_SCOPE_*
  UINT16 PathLength; // PciPath bytes that follow, the end pair included
  UINT16 Reserved;
};
static_assert(sizeof(PLATFORM_SCOPE) == 8);

inline constexpr UINT32 PLATFORM_ALIGN8(UINT32 Size) {
  return (Size + 7) & ~7U;
}
