// InsertDmaRemap: turns one input record into a DMAR structure with its device-scope
// entries and appends it to the working table. The whole record is checked before
// anything is written, so a call appends the complete structure or nothing.
// Each record type has an insertion of its own (InsertRecord<Type>), entered once from
// the dispatch on the type, in which the type's layout is a constant. Its helpers are
// always inlined into it: a call from this firmware-convention code into a helper of the
// host's convention would save and restore ten vector registers on every insertion.
#include "Library/BaseMemoryLib.h"
#include "Library/ByteImageLib.h"
#include "Library/DebugLib.h"
#include "dmar/DmarPublicationIndex.h"

namespace {

// What the record asks for beyond its fixed part.
struct RECORD_SCOPES {
  const DEVICE_SCOPE* Scopes;
  UINT64 Count;
  UINT16 FixedLength;
  BOOLEAN KeepsEnumerationId; // DRHD and SATC entries carry the caller's value
  UINT8 Pass;                 // where the publication lists the structure
};

// Pairs before the 0xFF device byte; the walk stops after one pair more than an entry
// can hold, so an unterminated list cannot run away.
inline __attribute__((always_inline)) UINTN CountPathPairs(const UINT8* Path) {
  UINTN Pairs = 0;
  while (Path[2 * Pairs] != PCI_PATH_END) {
    if (++Pairs > DMAR_SCOPE_MAX_PATH_PAIRS) {
      break;
    }
  }
  return Pairs;
}

// Checks every descriptor (present, path present, path short enough for an entry) and
// gives the bytes its entries will take. A bad record is refused as such however full the
// table is, so the check never stops early on space.
inline __attribute__((always_inline)) EFI_STATUS MeasureScopes(const RECORD_SCOPES& Record,
                                                               UINTN* Length) {
  if (Record.Count != 0 && Record.Scopes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Total = 0;
  const DEVICE_SCOPE* Scope = Record.Scopes;
  for (UINT64 Index = 0; Index < Record.Count; Index++, Scope++) {
    if (Scope->PciPath == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN Pairs = CountPathPairs(Scope->PciPath);
    if (Pairs > DMAR_SCOPE_MAX_PATH_PAIRS) {
      return EFI_INVALID_PARAMETER;
    }
    // Past the whole buffer the sum only needs to stay too large, never to wrap.
    if (Total < DMAR_TABLE_BUFFER_SIZE) {
      Total += DMAR_SCOPE_FIXED_LENGTH + 2 * Pairs;
    }
  }
  *Length = Total;
  return EFI_SUCCESS;
}

// Appends the entries behind the fixed part; returns the structure's Length.
inline __attribute__((always_inline)) UINT16 WriteScopes(UINT8* Structure,
                                                         const RECORD_SCOPES& Record) {
  UINT8* Entry = Structure + Record.FixedLength;
  for (UINT64 Index = 0; Index < Record.Count; Index++) {
    const DEVICE_SCOPE& Scope = Record.Scopes[Index];
    // Type, Length (stored below), two reserved bytes, enumeration ID and start bus.
    const UINT8 EnumerationId = Record.KeepsEnumerationId ? Scope.EnumerationId : 0;
    WriteUnaligned32(Entry, Scope.DeviceType);
    WriteUnaligned16(Entry + DMAR_SCOPE_ENUMERATION_ID,
                     static_cast<UINT16>(EnumerationId | (Scope.StartBusNumber << 8)));
    UINT8* Pairs = Entry + DMAR_SCOPE_FIXED_LENGTH;
    for (const UINT8* Pair = Scope.PciPath; Pair[0] != PCI_PATH_END; Pair += 2, Pairs += 2) {
      WriteUnaligned16(Pairs, ReadUnaligned16(Pair));
    }
    Entry[DMAR_SCOPE_LENGTH] = static_cast<UINT8>(Pairs - Entry);
    Entry = Pairs;
  }
  return static_cast<UINT16>(Entry - Structure);
}

// Checks the record's own fields and gives its scopes; EFI_SUCCESS or the refusal.
template <UINT32 Type>
inline __attribute__((always_inline)) EFI_STATUS CheckRecord(const VOID* Record,
                                                             RECORD_SCOPES* Scopes) {
  switch (Type) {
  case DMA_REMAP_TYPE_DRHD: {
    const auto* DmaRemap = static_cast<const DMAR_DRHD*>(Record);
    ASSERT(DmaRemap->Signature == DRHD_SIGNATURE);
    if (DmaRemap->RegisterBaseAddress == 0) {
      return EFI_UNSUPPORTED;
    }
    *Scopes = {DmaRemap->DeviceScope, DmaRemap->DeviceScopeNumber, DMAR_DRHD_FIXED_LENGTH, TRUE,
               DmarPublicationPassOf(EFI_ACPI_DMAR_TYPE_DRHD, DmaRemap->Flags)};
    return EFI_SUCCESS;
  }
  case DMA_REMAP_TYPE_RMRR: {
    const auto* RevMemRegion = static_cast<const DMAR_RMRR*>(Record);
    ASSERT(RevMemRegion->Signature == RMRR_SIGNATURE);
    *Scopes = {RevMemRegion->DeviceScope, RevMemRegion->DeviceScopeNumber, DMAR_RMRR_FIXED_LENGTH,
               FALSE, DmarPublicationPassOf(EFI_ACPI_DMAR_TYPE_RMRR, 0)};
    return EFI_SUCCESS;
  }
  case DMA_REMAP_TYPE_ATSR: {
    const auto* AtsrRegion = static_cast<const DMAR_ATSR*>(Record);
    ASSERT(AtsrRegion->Signature == ATSR_SIGNATURE);
    *Scopes = {AtsrRegion->DeviceScope, AtsrRegion->DeviceScopeNumber, DMAR_ATSR_FIXED_LENGTH,
               FALSE, DmarPublicationPassOf(EFI_ACPI_DMAR_TYPE_ATSR, AtsrRegion->Flags)};
    return EFI_SUCCESS;
  }
  case DMA_REMAP_TYPE_RHSA: {
    const auto* RhsaRegion = static_cast<const DMAR_RHSA*>(Record);
    ASSERT(RhsaRegion->Signature == RHSA_SIGNATURE);
    *Scopes = {nullptr, 0, DMAR_RHSA_LENGTH, FALSE,
               DmarPublicationPassOf(EFI_ACPI_DMAR_TYPE_RHSA, 0)};
    return EFI_SUCCESS;
  }
  default: {
    const auto* SatcRegion = static_cast<const DMAR_SATC*>(Record);
    ASSERT(SatcRegion->Signature == SATC_SIGNATURE);
    *Scopes = {SatcRegion->DeviceScope, SatcRegion->DeviceScopeNumber, DMAR_SATC_FIXED_LENGTH, TRUE,
               DmarPublicationPassOf(EFI_ACPI_DMAR_TYPE_SATC, SatcRegion->Flags)};
    return EFI_SUCCESS;
  }
  }
}

// The first 8 bytes every fixed part starts with: Type, Length (stored later), then the
// Flags byte, the DRHD Size byte (reserved elsewhere) and the segment (reserved in RHSA).
UINT64 CommonWord(UINT32 Type, UINT8 Flags, UINT8 Size, UINT16 Segment) {
  return static_cast<UINT64>(Type) | (static_cast<UINT64>(Flags) << 32) |
         (static_cast<UINT64>(Size) << 40) | (static_cast<UINT64>(Segment) << 48);
}

// Writes the checked record's fixed part at Structure, reserved bytes as zeros.
template <UINT32 Type>
inline __attribute__((always_inline)) VOID WriteFixedPart(const VOID* Record, UINT8* Structure) {
  switch (Type) {
  case DMA_REMAP_TYPE_DRHD: {
    const auto* DmaRemap = static_cast<const DMAR_DRHD*>(Record);
    WriteUnaligned64(Structure, CommonWord(Type, DmaRemap->Flags, DmaRemap->Size & 0x0F,
                                           DmaRemap->SegmentNumber));
    WriteUnaligned64(Structure + DMAR_DRHD_REGISTER_BASE, DmaRemap->RegisterBaseAddress);
    break;
  }
  case DMA_REMAP_TYPE_RMRR: {
    const auto* RevMemRegion = static_cast<const DMAR_RMRR*>(Record);
    WriteUnaligned64(Structure, CommonWord(Type, 0, 0, RevMemRegion->SegmentNumber));
    WriteUnaligned64(Structure + DMAR_RMRR_BASE, RevMemRegion->BaseAddress);
    WriteUnaligned64(Structure + DMAR_RMRR_LIMIT, RevMemRegion->LimitAddress);
    break;
  }
  case DMA_REMAP_TYPE_ATSR: {
    const auto* AtsrRegion = static_cast<const DMAR_ATSR*>(Record);
    WriteUnaligned64(Structure, CommonWord(Type, AtsrRegion->Flags, 0, AtsrRegion->SegmentNumber));
    break;
  }
  case DMA_REMAP_TYPE_RHSA: {
    const auto* RhsaRegion = static_cast<const DMAR_RHSA*>(Record);
    WriteUnaligned64(Structure, CommonWord(Type, 0, 0, 0));
    WriteUnaligned64(Structure + DMAR_RHSA_REGISTER_BASE, RhsaRegion->RegisterBaseAddress);
    WriteUnaligned32(Structure + DMAR_RHSA_PROXIMITY_DOMAIN, RhsaRegion->ProximityDomain);
    break;
  }
  default: {
    const auto* SatcRegion = static_cast<const DMAR_SATC*>(Record);
    WriteUnaligned64(Structure, CommonWord(Type, SatcRegion->Flags, 0, SatcRegion->SegmentNumber));
    break;
  }
  }
}

// Files the structure just appended at Offset under its pass: it extends the pass's last
// run when it follows that run directly, else it starts a run of its own.
inline __attribute__((always_inline)) VOID IndexStructure(UINT16 Offset, UINT16 Length,
                                                          UINT8 Pass) {
  DMAR_PUBLICATION_RUN* Runs = mDmarPublicationIndex.Runs + mDmarPassLists.First[Pass];
  UINT16& Count = mDmarPublicationIndex.RunCount[Pass];
  if (Count != 0 && Runs[Count - 1].Start + Runs[Count - 1].Length == Offset) {
    Runs[Count - 1].Length += Length;
  } else {
    Runs[Count++] = {Offset, Length};
  }
}

// Appends the record of the given type to the working table Dmar, or refuses it whole.
template <UINT32 Type>
__attribute__((noinline)) EFI_STATUS EFIAPI InsertRecord(EFI_ACPI_DMAR_HEADER* Dmar,
                                                         const VOID* Record) {
  RECORD_SCOPES Scopes;
  EFI_STATUS Status = CheckRecord<Type>(Record, &Scopes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN ScopesLength = 0;
  Status = MeasureScopes(Scopes, &ScopesLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The table must stay below 4096 bytes; an insertion that does not fit is refused whole.
  const UINT32 Offset = Dmar->Header.Length;
  UINTN Available = DMAR_TABLE_BUFFER_SIZE - 1 - Offset;
  if (Scopes.FixedLength + ScopesLength > Available) {
    if (DebugAssertEnabled()) {
      DEBUG_ASSERT_REPORT(Dmar->Header.Length < (4 * 1024));
    }
    return EFI_OUT_OF_RESOURCES;
  }

  UINT8* Structure = reinterpret_cast<UINT8*>(Dmar) + Offset;
  WriteFixedPart<Type>(Record, Structure);
  const UINT16 StructureLength = WriteScopes(Structure, Scopes);
  WriteUnaligned16(Structure + DMAR_STRUCT_LENGTH, StructureLength);
  Dmar->Header.Length = Offset + StructureLength;
  IndexStructure(static_cast<UINT16>(Offset), StructureLength, Scopes.Pass);
  return EFI_SUCCESS;
}

} // namespace

extern "C" EFI_STATUS EFIAPI InsertDmaRemap(DMA_REMAP_PROTOCOL* This, UINT32 Type,
                                            const VOID* Record) {
  EFI_ACPI_DMAR_HEADER* Dmar = mDmarContext.WorkingTable;
  if (Dmar == nullptr) {
    ASSERT(FALSE);
    return EFI_INVALID_PARAMETER;
  }
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Type) {
  case DMA_REMAP_TYPE_DRHD:
    return InsertRecord<DMA_REMAP_TYPE_DRHD>(Dmar, Record);
  case DMA_REMAP_TYPE_RMRR:
    return InsertRecord<DMA_REMAP_TYPE_RMRR>(Dmar, Record);
  case DMA_REMAP_TYPE_ATSR:
    return InsertRecord<DMA_REMAP_TYPE_ATSR>(Dmar, Record);
  case DMA_REMAP_TYPE_RHSA:
    return InsertRecord<DMA_REMAP_TYPE_RHSA>(Dmar, Record);
  case DMA_REMAP_TYPE_SATC:
    return InsertRecord<DMA_REMAP_TYPE_SATC>(Dmar, Record);
  default:
    return EFI_INVALID_PARAMETER;
  }
}
