// GetDmarTable: copies the working table into the published table with its structures
// in DMAR order, seven passes by class; the working table is never reordered. One walk
// classifies every structure and sums the bytes of each pass, which fixes where each pass
// starts; a second walk copies each run of consecutive structures of one pass at once.
#include "Library/BaseMemoryLib.h"
#include "Library/ByteImageLib.h"
#include "dmar/DmarDriver.h"

namespace {

struct PUBLICATION_PASS {
  UINT8 Class;
  UINT8 Flag;
};

// DRHDs without and then with INCLUDE_PCI_ALL, RMRRs, ATSRs without and then with
// ALL_PORTS, RHSAs, SATCs.
constexpr PUBLICATION_PASS mPublicationPasses[] = {
    {DMAR_CLASS_DRHD, 0}, {DMAR_CLASS_DRHD, 1}, {DMAR_CLASS_RMRR, 0}, {DMAR_CLASS_ATSR, 0},
    {DMAR_CLASS_ATSR, 1}, {DMAR_CLASS_RHSA, 0}, {DMAR_CLASS_SATC, 0},
};

constexpr UINTN PUBLICATION_PASS_COUNT = sizeof(mPublicationPasses) / sizeof(mPublicationPasses[0]);
constexpr UINTN NO_PUBLICATION_PASS = PUBLICATION_PASS_COUNT;

} // namespace

extern "C" {

UINT8 EFIAPI ClassifyRemapStructure(const UINT8* Structure, UINT8* Flag, UINT16* Length) {
  *Length = ReadUnaligned16(Structure + DMAR_STRUCT_LENGTH);
  *Flag = 0;
  switch (ReadUnaligned16(Structure + DMAR_STRUCT_TYPE)) {
  case EFI_ACPI_DMAR_TYPE_DRHD:
    *Flag = Structure[DMAR_STRUCT_FLAGS] & EFI_ACPI_DMAR_DRHD_FLAGS_INCLUDE_PCI_ALL;
    return DMAR_CLASS_DRHD;
  case EFI_ACPI_DMAR_TYPE_RMRR:
    return DMAR_CLASS_RMRR;
  case EFI_ACPI_DMAR_TYPE_ATSR:
    *Flag = Structure[DMAR_STRUCT_FLAGS] & EFI_ACPI_DMAR_ATSR_FLAGS_ALL_PORTS;
    return DMAR_CLASS_ATSR;
  case EFI_ACPI_DMAR_TYPE_RHSA:
    return DMAR_CLASS_RHSA;
  case EFI_ACPI_DMAR_TYPE_SATC:
    return DMAR_CLASS_SATC;
  default:
    return DMAR_CLASS_UNKNOWN;
  }
}

namespace {
// The pass that selects the structure (NO_PUBLICATION_PASS for none), and its Length.
UINTN PublicationPassOf(const UINT8* Structure, UINT16* Length) {
  UINT8 Flag;
  const UINT8 Class = ClassifyRemapStructure(Structure, &Flag, Length);
  for (UINTN Pass = 0; Pass < PUBLICATION_PASS_COUNT; Pass++) {
    if (mPublicationPasses[Pass].Class == Class && mPublicationPasses[Pass].Flag == Flag) {
      return Pass;
    }
  }
  return NO_PUBLICATION_PASS;
}
} // namespace

VOID EFIAPI BuildPublishedTable(VOID) {
  const auto* Working = reinterpret_cast<const UINT8*>(mDmarContext.WorkingTable);
  auto* Published = reinterpret_cast<UINT8*>(mDmarContext.PublishedTable);
  CopyMem(Published, Working, sizeof(EFI_ACPI_DMAR_HEADER));

  const UINT32 End = mDmarContext.WorkingTable->Header.Length;
  UINT16 Length;
  // Where each pass's structures go: after the header and all earlier passes.
  UINTN Next[PUBLICATION_PASS_COUNT + 1] = {};
  for (UINTN Offset = sizeof(EFI_ACPI_DMAR_HEADER); Offset < End; Offset += Length) {
    Next[PublicationPassOf(Working + Offset, &Length)] += Length;
  }
  UINTN Free = sizeof(EFI_ACPI_DMAR_HEADER);
  for (UINTN Pass = 0; Pass < PUBLICATION_PASS_COUNT; Pass++) {
    const UINTN Bytes = Next[Pass];
    Next[Pass] = Free;
    Free += Bytes;
  }

  // Within a pass the structures keep their arrival order, so a run of consecutive ones
  // lands as one block.
  UINTN RunStart = sizeof(EFI_ACPI_DMAR_HEADER);
  UINTN RunPass = NO_PUBLICATION_PASS;
  for (UINTN Offset = sizeof(EFI_ACPI_DMAR_HEADER);; Offset += Length) {
    const UINTN Pass =
        Offset < End ? PublicationPassOf(Working + Offset, &Length) : NO_PUBLICATION_PASS;
    if (Pass != RunPass || Offset >= End) {
      if (RunPass != NO_PUBLICATION_PASS) {
        CopyMem(Published + Next[RunPass], Working + RunStart, Offset - RunStart);
        Next[RunPass] += Offset - RunStart;
      }
      RunStart = Offset;
      RunPass = Pass;
    }
    if (Offset >= End) {
      break;
    }
  }
}

EFI_STATUS EFIAPI GetDmarTable(DMA_REMAP_PROTOCOL* This, VOID** TableAddress) {
  if (TableAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_ACPI_DMAR_HEADER* Working = mDmarContext.WorkingTable;
  if (Working == nullptr || Working->Header.Length <= sizeof(EFI_ACPI_DMAR_HEADER)) {
    return EFI_UNSUPPORTED;
  }
  // The published table is reserved at start; without it there is nowhere to copy to.
  if (mDmarContext.PublishedTable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BuildPublishedTable();
  *TableAddress = mDmarContext.PublishedTable;
  return EFI_SUCCESS;
}
}
