// Processor type and revision identification, and the record shared with the earlier
// boot phase through entry 10 of the static pointer table.
#pragma once

#include "Uefi/UefiBaseType.h"

// Defines the packed processor record handed between boot phases and the tables used to fill it
// in. mCpuSignatureTypes turns a CPUID signature into a type number, and a CpuTypeLookup row ties
// a type to its revision rows, which FindRevision matches by stepping and flag.
inline constexpr EFI_GUID gCpuAndRevisionInfoGuid = {
    0xD0EE5959, 0xBAE6, 0x4709, {0xAA, 0x2B, 0x55, 0xBE, 0x90, 0x57, 0x65, 0x6D}};

constexpr UINT32 CPU_AND_REVISION_SIGNATURE = 0xFA9A3825;
// Needs nine bits, so a revision has to stay in a UINT16; cut to a byte it would read 0xFF.
constexpr UINT16 CPU_REVISION_ANY = 0x1FF;
constexpr UINT16 CPU_REVISION_MIN = 0x10;
constexpr UINT32 CPU_CHOP_ANY = 255;
// Covers type numbers 0 to 12, and 12 is the highest that mCpuSignatureTypes yields.
constexpr UINT8 CPU_TYPE_COUNT = 13;

#pragma pack(push, 1)
// Packing puts Revision at odd offset 21 and Signature at 27, so use the members directly rather
// than taking an aligned UINT16 or UINT32 pointer to them.
struct CPU_AND_REVISION_INFO {
  EFI_GUID Guid;
  UINT16 Size;
  UINT8 Reserved[2];
  UINT8 CpuType;
  UINT16 Revision;
  UINT8 Index;
  UINT8 Stepping;
  UINT8 Flag;
  UINT8 Reserved2;
  UINT32 Signature;
};

struct CPU_REVISION_ENTRY {
  UINT8 Stepping;
  UINT32 Chop;
  UINT8 Flag;
  UINT16 Revision;
};

struct CPU_TYPE_LOOKUP_ENTRY {
  UINT8 CpuType;
  const CPU_REVISION_ENTRY* Revisions;
  UINT8 Count;
};
#pragma pack(pop)

// For example, CPUID(1).EAX of 0x000806F8 shifted right by 4 gives 0x806F, which is type 6; the
// stepping in bits 3:0 drops out.
struct CPU_SIGNATURE_TYPE {
  UINT16 Signature; // CPUID(1).EAX bits 19:4
  UINT8 CpuType;
};

// The processor types detection knows, by signature, ending in the empty row; the
// simulator's processor model reads it too.
inline constexpr CPU_SIGNATURE_TYPE mCpuSignatureTypes[] = {
    {0x806F, 6}, {0xA06D, 8}, {0xA06E, 12}, {0xA06F, 9}, {0xB066, 10}, {0xC06F, 11}, {0, 0},
};

static_assert(sizeof(CPU_AND_REVISION_INFO) == 31);
static_assert(OFFSET_OF(CPU_AND_REVISION_INFO, Size) == 16);
static_assert(OFFSET_OF(CPU_AND_REVISION_INFO, CpuType) == 20);
static_assert(OFFSET_OF(CPU_AND_REVISION_INFO, Revision) == 21);
static_assert(OFFSET_OF(CPU_AND_REVISION_INFO, Index) == 23);
static_assert(OFFSET_OF(CPU_AND_REVISION_INFO, Stepping) == 24);
static_assert(OFFSET_OF(CPU_AND_REVISION_INFO, Flag) == 25);
static_assert(OFFSET_OF(CPU_AND_REVISION_INFO, Reserved2) == 26);
static_assert(OFFSET_OF(CPU_AND_REVISION_INFO, Signature) == 27);
static_assert(sizeof(CPU_REVISION_ENTRY) == 8);
static_assert(OFFSET_OF(CPU_REVISION_ENTRY, Chop) == 1);
static_assert(OFFSET_OF(CPU_REVISION_ENTRY, Flag) == 5);
static_assert(OFFSET_OF(CPU_REVISION_ENTRY, Revision) == 6);
// 1 + 8 + 1 bytes, which holds just for 64-bit pointers.
static_assert(sizeof(CPU_TYPE_LOOKUP_ENTRY) == 10);
static_assert(OFFSET_OF(CPU_TYPE_LOOKUP_ENTRY, Revisions) == 1);
static_assert(OFFSET_OF(CPU_TYPE_LOOKUP_ENTRY, Count) == 9);

// What FindRevision yields: the revision code and the row index, together.
struct CPU_REVISION_MATCH {
  UINT16 Revision;
  UINT8 Index;
};

extern "C" {
extern const CPU_TYPE_LOOKUP_ENTRY CpuTypeLookup[CPU_TYPE_COUNT];
BOOLEAN EFIAPI IsCpuAndRevision(UINT8 CpuType, UINT16 Revision);
CPU_AND_REVISION_INFO* EFIAPI GetCpuAndRevisionInfoPointer(VOID);
EFI_STATUS EFIAPI CreateCpuAndRevisionRecord(VOID);
EFI_STATUS EFIAPI DetectCpuType(VOID);
CPU_AND_REVISION_INFO* EFIAPI FillCpuRevision(CPU_AND_REVISION_INFO* CpuAndRevision);
BOOLEAN EFIAPI GetRevisionFlag(UINT8 CpuType);
CPU_REVISION_MATCH EFIAPI FindRevision(UINT8 CpuType, UINT8 Stepping, UINT8 Flag);
UINT32 EFIAPI GetChop(UINT8 CpuType);
}
