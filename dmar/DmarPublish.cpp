// GetDmarTable: copies the working table into the published table with its structures
// in DMAR order; the working table is never reordered. The order was filed by each
// insertion (DmarPublicationIndex.h), so the fetch copies the runs of each pass in turn,
// with whatever bytes the working table holds now, and reads none of its lengths.
#include "Kit/MemoryWords.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteImageLib.h"
#include "dmar/DmarPublicationIndex.h"

extern "C" {

DMAR_PUBLICATION_INDEX mDmarPublicationIndex;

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

VOID EFIAPI BuildPublishedTable(VOID) {
  const auto* Working = reinterpret_cast<const UINT8*>(mDmarContext.WorkingTable);
  auto* Published = reinterpret_cast<UINT8*>(mDmarContext.PublishedTable);
  kit::CopySmall(Published, Working, sizeof(EFI_ACPI_DMAR_HEADER));
  const DMAR_PUBLICATION_INDEX& Index = mDmarPublicationIndex;
  UINT8* To = Published + sizeof(EFI_ACPI_DMAR_HEADER);
  for (UINTN Pass = 0; Pass < DMAR_PUBLICATION_PASS_COUNT; Pass++) {
    const DMAR_PUBLICATION_RUN* Runs = Index.Runs + mDmarPassLists.First[Pass];
    for (UINTN Run = 0; Run < Index.RunCount[Pass]; Run++) {
      const UINT16 Start = Runs[Run].Start;
      const UINT16 Length = Runs[Run].Length;
      // Most runs are one or two small structures: copied in line, without a call.
      if (Length <= kit::SMALL_COPY_MAXIMUM) {
        kit::CopySmall(To, Working + Start, Length);
      } else {
        CopyMem(To, Working + Start, Length);
      }
      To += Length;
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
