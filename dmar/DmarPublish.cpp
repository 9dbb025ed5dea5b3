// GetDmarTable: copies the working table into the published table with its structures
// in DMAR order, seven passes by class; the working table is never reordered. One walk
// classifies every structure, sums the bytes of each pass (which fixes where each pass
// starts) and notes the runs of consecutive structures of one pass; each run is then
// placed with one copy. The bytes are those of seven walks, one per pass.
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
constexpr UINT8 NO_PUBLICATION_PASS = PUBLICATION_PASS_COUNT;

// The pass of every Type and Flags bit 0 that ClassifyRemapStructure can see, worked out
// from the same classes once, at compile time: the walk then looks a structure up instead
// of branching on its type.
constexpr UINT16 CLASSIFIED_TYPES = EFI_ACPI_DMAR_TYPE_SATC + 1;
struct PASS_LOOKUP {
  UINT8 Pass[CLASSIFIED_TYPES][2];
};
constexpr PASS_LOOKUP BuildPassLookup() {
  PASS_LOOKUP Lookup{};
  for (UINT16 Type = 0; Type < CLASSIFIED_TYPES; Type++) {
    const UINT8 Class = Type == EFI_ACPI_DMAR_TYPE_DRHD   ? DMAR_CLASS_DRHD
                        : Type == EFI_ACPI_DMAR_TYPE_RMRR ? DMAR_CLASS_RMRR
                        : Type == EFI_ACPI_DMAR_TYPE_ATSR ? DMAR_CLASS_ATSR
                        : Type == EFI_ACPI_DMAR_TYPE_RHSA ? DMAR_CLASS_RHSA
                        : Type == EFI_ACPI_DMAR_TYPE_SATC ? DMAR_CLASS_SATC
                                                          : DMAR_CLASS_UNKNOWN;
    const BOOLEAN HasFlag = Type == EFI_ACPI_DMAR_TYPE_DRHD || Type == EFI_ACPI_DMAR_TYPE_ATSR;
    for (UINT8 Bit = 0; Bit < 2; Bit++) {
      Lookup.Pass[Type][Bit] = NO_PUBLICATION_PASS;
      for (UINT8 Pass = 0; Pass < PUBLICATION_PASS_COUNT; Pass++) {
        if (mPublicationPasses[Pass].Class == Class &&
            mPublicationPasses[Pass].Flag == (HasFlag ? Bit : 0)) {
          Lookup.Pass[Type][Bit] = Pass;
        }
      }
    }
  }
  return Lookup;
}
constexpr PASS_LOOKUP mPassLookup = BuildPassLookup();

// The pass that selects the structure (NO_PUBLICATION_PASS for none), and its Length.
inline UINT8 PublicationPassOf(const UINT8* Structure, UINT16* Length) {
  *Length = ReadUnaligned16(Structure + DMAR_STRUCT_LENGTH);
  const UINT16 Type = ReadUnaligned16(Structure + DMAR_STRUCT_TYPE);
  return Type < CLASSIFIED_TYPES ? mPassLookup.Pass[Type][Structure[DMAR_STRUCT_FLAGS] & 1]
                                 : NO_PUBLICATION_PASS;
}

// Where a run of consecutive structures of one pass ends in the working table; it starts
// where the run before it ended (the first after the header).
struct PUBLICATION_RUN {
  UINT32 End;
  UINT8 Pass;
};
// Runs the walk remembers; a table with more is placed by a second walk from there on.
constexpr UINTN RECORDED_RUNS = 128;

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

// Copies the structures of [Start, End) that belong to a pass to where Next puts them,
// one copy per run, and moves Next on.
VOID PlaceRuns(const UINT8* Working, UINT8* Published, UINTN Start, UINTN End, UINTN* Next) {
  UINTN RunStart = Start;
  UINT8 RunPass = NO_PUBLICATION_PASS;
  UINT16 Length = 0;
  for (UINTN Offset = Start;; Offset += Length) {
    const UINT8 Pass =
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

VOID EFIAPI BuildPublishedTable(VOID) {
  const auto* Working = reinterpret_cast<const UINT8*>(mDmarContext.WorkingTable);
  auto* Published = reinterpret_cast<UINT8*>(mDmarContext.PublishedTable);
  CopyMem(Published, Working, sizeof(EFI_ACPI_DMAR_HEADER));

  // The walk: classify each structure, add its bytes to its pass, and note where each run
  // of one pass ends. Runs[0] stands for the header, a run of no pass; the bookkeeping takes
  // no branch on the classes, which vary from one structure to the next.
  const UINT32 End = mDmarContext.WorkingTable->Header.Length;
  UINTN Next[PUBLICATION_PASS_COUNT + 1] = {};
  PUBLICATION_RUN Runs[RECORDED_RUNS + 1];
  Runs[0] = {sizeof(EFI_ACPI_DMAR_HEADER), NO_PUBLICATION_PASS};
  UINTN Last = 0;
  UINTN Offset = sizeof(EFI_ACPI_DMAR_HEADER);
  UINT16 Length;
  for (; Offset < End; Offset += Length) {
    const UINT8 Pass = PublicationPassOf(Working + Offset, &Length);
    const UINTN Run = Last + (Pass != Runs[Last].Pass);
    if (Run > RECORDED_RUNS) {
      break;
    }
    Next[Pass] += Length;
    Runs[Run] = {static_cast<UINT32>(Offset + Length), Pass};
    Last = Run;
  }
  // More runs than remembered: the walk goes on only summing; its tail is placed below.
  const UINTN Unrecorded = Offset;
  for (; Offset < End; Offset += Length) {
    const UINT8 Pass = PublicationPassOf(Working + Offset, &Length);
    Next[Pass] += Length;
  }

  // Each pass starts after the header and all earlier passes; within a pass the
  // structures keep their arrival order, so each run lands as one block. Structures of no
  // pass (the insertion never makes one) are left out.
  UINTN Free = sizeof(EFI_ACPI_DMAR_HEADER);
  for (UINTN Pass = 0; Pass < PUBLICATION_PASS_COUNT; Pass++) {
    const UINTN Bytes = Next[Pass];
    Next[Pass] = Free;
    Free += Bytes;
  }
  for (UINTN Index = 1; Index <= Last; Index++) {
    const PUBLICATION_RUN& Run = Runs[Index];
    const UINTN Bytes = Run.End - Runs[Index - 1].End;
    if (Run.Pass != NO_PUBLICATION_PASS) {
      CopyMem(Published + Next[Run.Pass], Working + Runs[Index - 1].End, Bytes);
      Next[Run.Pass] += Bytes;
    }
  }
  if (Unrecorded < End) {
    PlaceRuns(Working, Published, Unrecorded, End, Next);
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
