// InsertDmaRemap: turns one input record into a DMAR structure with its device-scope
// entries and appends it to the working table. The whole record is checked before
// anything is written, so a call appends the complete structure or nothing.
#include "Library/BaseMemoryLib.h"
#include "Library/ByteImageLib.h"
#include "Library/DebugLib.h"
#include "dmar/DmarDriver.h"

namespace {

struct PENDING_STRUCTURE {
  UINT8 Fixed[DMAR_RMRR_FIXED_LENGTH]; // the largest fixed part
  UINT16 FixedLength;
  const DEVICE_SCOPE* Scopes;
  UINT64 ScopeCount;
  BOOLEAN KeepsEnumerationId; // DRHD and SATC entries carry the caller's value
};

// Pairs before the 0xFF device byte; the walk stops after one pair more than an entry
// can hold, so an unterminated list cannot run away.
UINTN CountPathPairs(const UINT8* Path) {
  UINTN Pairs = 0;
  while (Pairs <= DMAR_SCOPE_MAX_PATH_PAIRS && Path[2 * Pairs] != PCI_PATH_END) {
    Pairs++;
  }
  return Pairs;
}

// Checks every descriptor (present, path present, path short enough for an entry) and
// gives the bytes its entries will take. A bad record is refused as such however full the
// table is, so the check never stops early on space.
EFI_STATUS MeasureScopes(const PENDING_STRUCTURE& Pending, UINTN* Length) {
  if (Pending.ScopeCount != 0 && Pending.Scopes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Total = 0;
  for (UINT64 Index = 0; Index < Pending.ScopeCount; Index++) {
    const DEVICE_SCOPE& Scope = Pending.Scopes[Index];
    if (Scope.PciPath == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN Pairs = CountPathPairs(Scope.PciPath);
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
UINT16 WriteScopes(UINT8* Structure, const PENDING_STRUCTURE& Pending) {
  UINT16 StructureLength = Pending.FixedLength;
  for (UINT64 Index = 0; Index < Pending.ScopeCount; Index++) {
    const DEVICE_SCOPE& Scope = Pending.Scopes[Index];
    UINT8* Entry = Structure + StructureLength;
    Entry[DMAR_SCOPE_TYPE] = Scope.DeviceType;
    Entry[DMAR_SCOPE_LENGTH] = DMAR_SCOPE_FIXED_LENGTH;
    Entry[DMAR_SCOPE_ENUMERATION_ID] = Pending.KeepsEnumerationId ? Scope.EnumerationId : 0;
    Entry[DMAR_SCOPE_START_BUS] = Scope.StartBusNumber;
    // The entry's Length is kept in a register while the pairs go in, and stored once.
    UINT8 EntryLength = DMAR_SCOPE_FIXED_LENGTH;
    for (const UINT8* Pair = Scope.PciPath; Pair[0] != PCI_PATH_END; Pair += 2) {
      Entry[EntryLength] = Pair[0];
      Entry[EntryLength + 1] = Pair[1];
      EntryLength += 2;
    }
    Entry[DMAR_SCOPE_LENGTH] = EntryLength;
    StructureLength += EntryLength;
  }
  return StructureLength;
}

// Fills the fixed part from the record; EFI_SUCCESS or the refusal of the record.
EFI_STATUS PrepareStructure(UINT32 Type, const VOID* Record, PENDING_STRUCTURE* Pending) {
  UINT8* Fixed = Pending->Fixed;
  switch (Type) {
  case DMA_REMAP_TYPE_DRHD: {
    const auto* DmaRemap = static_cast<const DMAR_DRHD*>(Record);
    ASSERT(DmaRemap->Signature == DRHD_SIGNATURE);
    if (DmaRemap->RegisterBaseAddress == 0) {
      return EFI_UNSUPPORTED;
    }
    Pending->FixedLength = DMAR_DRHD_FIXED_LENGTH;
    Fixed[DMAR_STRUCT_FLAGS] = DmaRemap->Flags;
    Fixed[DMAR_DRHD_SIZE] = DmaRemap->Size & 0x0F;
    WriteUnaligned16(Fixed + DMAR_DRHD_SEGMENT, DmaRemap->SegmentNumber);
    WriteUnaligned64(Fixed + DMAR_DRHD_REGISTER_BASE, DmaRemap->RegisterBaseAddress);
    Pending->Scopes = DmaRemap->DeviceScope;
    Pending->ScopeCount = DmaRemap->DeviceScopeNumber;
    Pending->KeepsEnumerationId = TRUE;
    break;
  }
  case DMA_REMAP_TYPE_RMRR: {
    const auto* RevMemRegion = static_cast<const DMAR_RMRR*>(Record);
    ASSERT(RevMemRegion->Signature == RMRR_SIGNATURE);
    Pending->FixedLength = DMAR_RMRR_FIXED_LENGTH;
    WriteUnaligned16(Fixed + DMAR_RMRR_SEGMENT, RevMemRegion->SegmentNumber);
    WriteUnaligned64(Fixed + DMAR_RMRR_BASE, RevMemRegion->BaseAddress);
    WriteUnaligned64(Fixed + DMAR_RMRR_LIMIT, RevMemRegion->LimitAddress);
    Pending->Scopes = RevMemRegion->DeviceScope;
    Pending->ScopeCount = RevMemRegion->DeviceScopeNumber;
    Pending->KeepsEnumerationId = FALSE;
    break;
  }
  case DMA_REMAP_TYPE_ATSR: {
    const auto* AtsrRegion = static_cast<const DMAR_ATSR*>(Record);
    ASSERT(AtsrRegion->Signature == ATSR_SIGNATURE);
    Pending->FixedLength = DMAR_ATSR_FIXED_LENGTH;
    Fixed[DMAR_STRUCT_FLAGS] = AtsrRegion->Flags;
    WriteUnaligned16(Fixed + DMAR_ATSR_SEGMENT, AtsrRegion->SegmentNumber);
    Pending->Scopes = AtsrRegion->DeviceScope;
    Pending->ScopeCount = AtsrRegion->DeviceScopeNumber;
    Pending->KeepsEnumerationId = FALSE;
    break;
  }
  case DMA_REMAP_TYPE_RHSA: {
    const auto* RhsaRegion = static_cast<const DMAR_RHSA*>(Record);
    ASSERT(RhsaRegion->Signature == RHSA_SIGNATURE);
    Pending->FixedLength = DMAR_RHSA_LENGTH;
    WriteUnaligned64(Fixed + DMAR_RHSA_REGISTER_BASE, RhsaRegion->RegisterBaseAddress);
    WriteUnaligned32(Fixed + DMAR_RHSA_PROXIMITY_DOMAIN, RhsaRegion->ProximityDomain);
    Pending->Scopes = nullptr;
    Pending->ScopeCount = 0;
    break;
  }
  case DMA_REMAP_TYPE_SATC: {
    const auto* SatcRegion = static_cast<const DMAR_SATC*>(Record);
    ASSERT(SatcRegion->Signature == SATC_SIGNATURE);
    Pending->FixedLength = DMAR_SATC_FIXED_LENGTH;
    Fixed[DMAR_STRUCT_FLAGS] = SatcRegion->Flags;
    WriteUnaligned16(Fixed + DMAR_ATSR_SEGMENT, SatcRegion->SegmentNumber);
    Pending->Scopes = SatcRegion->DeviceScope;
    Pending->ScopeCount = SatcRegion->DeviceScopeNumber;
    Pending->KeepsEnumerationId = TRUE;
    break;
  }
  default:
    return EFI_INVALID_PARAMETER;
  }
  WriteUnaligned16(Fixed + DMAR_STRUCT_TYPE, static_cast<UINT16>(Type));
  return EFI_SUCCESS;
}

BOOLEAN IsKnownType(UINT32 Type) {
  return Type == DMA_REMAP_TYPE_DRHD || Type == DMA_REMAP_TYPE_RMRR ||
         Type == DMA_REMAP_TYPE_ATSR || Type == DMA_REMAP_TYPE_RHSA || Type == DMA_REMAP_TYPE_SATC;
}

} // namespace

extern "C" EFI_STATUS EFIAPI InsertDmaRemap(DMA_REMAP_PROTOCOL* This, UINT32 Type,
                                            const VOID* Record) {
  EFI_ACPI_DMAR_HEADER* Dmar = mDmarContext.WorkingTable;
  if (Dmar == nullptr) {
    ASSERT(FALSE);
    return EFI_INVALID_PARAMETER;
  }
  if (!IsKnownType(Type) || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  PENDING_STRUCTURE Pending = {};
  EFI_STATUS Status = PrepareStructure(Type, Record, &Pending);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN ScopesLength = 0;
  Status = MeasureScopes(Pending, &ScopesLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The table must stay below 4096 bytes; an insertion that does not fit is refused whole.
  UINTN Available = DMAR_TABLE_BUFFER_SIZE - 1 - Dmar->Header.Length;
  if (Pending.FixedLength + ScopesLength > Available) {
    if (DebugAssertEnabled()) {
      DEBUG_ASSERT_REPORT(Dmar->Header.Length < (4 * 1024));
    }
    return EFI_OUT_OF_RESOURCES;
  }

  UINT8* Structure = reinterpret_cast<UINT8*>(Dmar) + Dmar->Header.Length;
  CopyMem(Structure, Pending.Fixed, Pending.FixedLength);
  UINT16 StructureLength = WriteScopes(Structure, Pending);
  WriteUnaligned16(Structure + DMAR_STRUCT_LENGTH, StructureLength);
  Dmar->Header.Length += StructureLength;
  ASSERT(Dmar->Header.Length < (4 * 1024));
  return EFI_SUCCESS;
}
