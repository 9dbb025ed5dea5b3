// The DMAR byte format as this driver writes it: the 48-byte header, the fixed parts of
// the five structure types and the device-scope entry. Offsets are those of the ACPI
// DMA-remapping table; fields past the header are written through ByteImageLib.
#pragma once

#include "Uefi/UefiBaseType.h"

#pragma pack(push, 1)
struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
struct EFI_ACPI_DMAR_HEADER {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT8 HostAddressWidth;
  UINT8 Flags;
  UINT8 Reserved[10];
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9);
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10);
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16);
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24);
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28);
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32);
static_assert(sizeof(EFI_ACPI_DMAR_HEADER) == 48);
static_assert(OFFSET_OF(EFI_ACPI_DMAR_HEADER, HostAddressWidth) == 36);
static_assert(OFFSET_OF(EFI_ACPI_DMAR_HEADER, Flags) == 37);

constexpr UINT32 EFI_ACPI_DMAR_SIGNATURE = SIGNATURE_32('D', 'M', 'A', 'R');
constexpr UINT8 EFI_ACPI_DMAR_REVISION = 1;
constexpr UINT8 DMAR_HOST_ADDRESS_WIDTH = 45; // 46-bit DMA addressing
constexpr UINT32 DMAR_TABLE_BUFFER_SIZE = 4096;

// Remapping-structure types and fixed-part sizes.
constexpr UINT16 EFI_ACPI_DMAR_TYPE_DRHD = 0;
constexpr UINT16 EFI_ACPI_DMAR_TYPE_RMRR = 1;
constexpr UINT16 EFI_ACPI_DMAR_TYPE_ATSR = 2;
constexpr UINT16 EFI_ACPI_DMAR_TYPE_RHSA = 3;
constexpr UINT16 EFI_ACPI_DMAR_TYPE_ANDD = 4; // in the table format; never inserted
constexpr UINT16 EFI_ACPI_DMAR_TYPE_SATC = 5;

// The structure types' names, indexed by type code: the one list by which the simulator,
// dmarsim and the platform application name structures and insertions.
inline constexpr const CHAR8* DMAR_STRUCTURE_TYPE_NAMES[] = {"DRHD", "RMRR", "ATSR",
                                                             "RHSA", "ANDD", "SATC"};
// The name of a structure type, or nullptr for a code past the list.
constexpr const CHAR8* DmarStructureTypeName(UINT32 Type) {
  return Type < ARRAY_SIZE(DMAR_STRUCTURE_TYPE_NAMES) ? DMAR_STRUCTURE_TYPE_NAMES[Type] : nullptr;
}

constexpr UINT16 DMAR_DRHD_FIXED_LENGTH = 16;
constexpr UINT16 DMAR_RMRR_FIXED_LENGTH = 24;
constexpr UINT16 DMAR_ATSR_FIXED_LENGTH = 8;
constexpr UINT16 DMAR_RHSA_LENGTH = 20;
constexpr UINT16 DMAR_SATC_FIXED_LENGTH = 8;

// Common structure header.
constexpr UINTN DMAR_STRUCT_TYPE = 0;
constexpr UINTN DMAR_STRUCT_LENGTH = 2;
constexpr UINTN DMAR_STRUCT_FLAGS = 4;

// DRHD fields.
constexpr UINTN DMAR_DRHD_REGISTER_BASE = 8;
// RMRR fields.
constexpr UINTN DMAR_RMRR_BASE = 8;
constexpr UINTN DMAR_RMRR_LIMIT = 16;
// RHSA fields.
constexpr UINTN DMAR_RHSA_REGISTER_BASE = 8;
constexpr UINTN DMAR_RHSA_PROXIMITY_DOMAIN = 16;

constexpr UINT8 EFI_ACPI_DMAR_DRHD_FLAGS_INCLUDE_PCI_ALL = 0x01;
constexpr UINT8 EFI_ACPI_DMAR_ATSR_FLAGS_ALL_PORTS = 0x01;

// Device-scope entry: 6 bytes, then 2 per path element.
constexpr UINTN DMAR_SCOPE_LENGTH = 1;
constexpr UINTN DMAR_SCOPE_ENUMERATION_ID = 4;
constexpr UINT8 DMAR_SCOPE_FIXED_LENGTH = 6;
// An 8-bit entry Length holds at most 124 path pairs (6 + 2 * 124 = 254).
constexpr UINTN DMAR_SCOPE_MAX_PATH_PAIRS = 124;
