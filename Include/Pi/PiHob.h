// HOB records of the PI hand-off block list.
#pragma once

#include "Uefi/UefiBaseType.h"

// Describes the hand-off list as variable-length records placed back to back, each opening with a
// generic header. A walk tests END_OF_HOB_LIST on a record, checks its type, then moves on with
// GET_NEXT_HOB. For a GUID record, Name identifies the payload that GET_GUID_HOB_DATA points to.
constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Counts the header as well as the data.
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // Data follows.
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
static_assert(OFFSET_OF(EFI_HOB_GUID_TYPE, Name) == 8);

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);

// Three views of one address, Raw being the one for byte arithmetic.
union EFI_PEI_HOB_POINTERS {
  EFI_HOB_GENERIC_HEADER* Header;
  EFI_HOB_GUID_TYPE* Guid;
  UINT8* Raw;
};

inline UINT16 GET_HOB_TYPE(const VOID* Hob) {
  return static_cast<const EFI_HOB_GENERIC_HEADER*>(Hob)->HobType;
}
inline UINT16 GET_HOB_LENGTH(const VOID* Hob) {
  return static_cast<const EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength;
}
// Relies on a nonzero HobLength; with zero it returns the same record and a walk would not
// advance.
inline VOID* GET_NEXT_HOB(const VOID* Hob) {
  return const_cast<UINT8*>(static_cast<const UINT8*>(Hob) + GET_HOB_LENGTH(Hob));
}
inline BOOLEAN END_OF_HOB_LIST(const VOID* Hob) {
  return GET_HOB_TYPE(Hob) == EFI_HOB_TYPE_END_OF_HOB_LIST;
}
inline VOID* GET_GUID_HOB_DATA(const VOID* GuidHob) {
  return const_cast<UINT8*>(static_cast<const UINT8*>(GuidHob) + sizeof(EFI_HOB_GUID_TYPE));
}
// A record shorter than its own header carries no data (never a wrapped-around size).
inline UINT16 GET_GUID_HOB_DATA_SIZE(const VOID* GuidHob) {
  UINT16 Length = GET_HOB_LENGTH(GuidHob);
  // Length 40 gives 16 data bytes; length 20 gives 0, where the bare subtraction would yield
  // 65532.
  return Length < sizeof(EFI_HOB_GUID_TYPE)
             ? 0
             : static_cast<UINT16>(Length - sizeof(EFI_HOB_GUID_TYPE));
}
