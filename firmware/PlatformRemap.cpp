/*
 * Turns each remap entry of the description into an input record in a temporary pool buffer and
 * passes it to the protocol, in entry order. A payload holds a PLATFORM_REMAP, then the scopes,
 * each followed by its padded path, then the label. InsertOne goes over the scopes twice, to size
 * the buffer and to fill it, while InsertPlatformRemaps prints and counts the results. A failed
 * insertion does not stop the ones after it.
 */
#include "firmware/PlatformRemap.h"

#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Platform/RemapInputRecord.h"
#include "dmar/DmarTable.h"
#include "firmware/PlatformConsole.h"

namespace {

constexpr UINTN LABEL_LENGTH = 80;

// The type's name, "type" for a code no structure has.
const CHAR8* TypeName(UINT32 Type) {
  const CHAR8* Name = DmarStructureTypeName(Type);
  return Name != nullptr ? Name : "type";
}

// The caller-owned memory of one insertion: the input record, then its descriptors, then
// the path bytes, in one pool buffer.
EFI_STATUS InsertOne(DMA_REMAP_PROTOCOL* Protocol, const UINT8* Payload, CHAR8* Label) {
  PLATFORM_REMAP Remap;
  CopyMem(&Remap, Payload, sizeof(Remap));
  UINT32 At = sizeof(PLATFORM_REMAP);
  UINTN PathBytes = 0;
  // PathBytes adds up the bare path lengths, while At steps over the padding too and ends at the
  // label. A 6-byte path adds 6 to PathBytes but moves At by the scope header plus 8.
  for (UINT32 Index = 0; Index < Remap.ScopeEntries; Index++) {
    PLATFORM_SCOPE Scope;
    CopyMem(&Scope, Payload + At, sizeof(Scope));
    PathBytes += Scope.PathLength;
    At += sizeof(PLATFORM_SCOPE) + PLATFORM_ALIGN8(Scope.PathLength);
  }
  // The label is cut to leave room for the terminator, so 100 bytes become 79. It is filled in
  // before the allocation because the caller prints it even when that fails.
  UINTN Length = Remap.LabelLength < LABEL_LENGTH - 1 ? Remap.LabelLength : LABEL_LENGTH - 1;
  CopyMem(Label, Payload + At, Length);
  Label[Length] = '\0';

  UINTN Size =
      sizeof(DMA_REMAP_INPUT_RECORD) + Remap.ScopeEntries * sizeof(DEVICE_SCOPE) + PathBytes;
  VOID* Buffer = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Size, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(Buffer, Size);
  auto* Record = static_cast<DMA_REMAP_INPUT_RECORD*>(Buffer);
  auto* Scopes = reinterpret_cast<DEVICE_SCOPE*>(Record + 1);
  UINT8* Paths = reinterpret_cast<UINT8*>(Scopes + Remap.ScopeEntries);
  At = sizeof(PLATFORM_REMAP);
  for (UINT32 Index = 0; Index < Remap.ScopeEntries; Index++) {
    PLATFORM_SCOPE Scope;
    CopyMem(&Scope, Payload + At, sizeof(Scope));
    At += sizeof(PLATFORM_SCOPE);
    CopyMem(Paths, Payload + At, Scope.PathLength);
    Scopes[Index].DeviceType = Scope.DeviceType;
    Scopes[Index].EnumerationId = Scope.EnumerationId;
    Scopes[Index].StartBusNumber = Scope.StartBusNumber;
    // A null-path scope still moves Paths by its length, so the later paths stay in step with the
    // sizes counted above. Without the flag, a zero-length path gets a non-null pointer.
    Scopes[Index].PciPath = (Scope.ScopeFlags & PLATFORM_SCOPE_NULL_PATH) != 0 ? nullptr : Paths;
    Paths += Scope.PathLength;
    At += PLATFORM_ALIGN8(Scope.PathLength);
  }
  const DEVICE_SCOPE* ScopeList =
      (Remap.RemapFlags & PLATFORM_REMAP_NULL_SCOPES) != 0 || Remap.ScopeEntries == 0 ? nullptr
                                                                                      : Scopes;
  BuildRemapInputRecord(&Remap, ScopeList, Record);
  // The flag swaps the finished record for a null argument; the type passed beside it still comes
  // from the entry.
  const VOID* Input = (Remap.RemapFlags & PLATFORM_REMAP_NULL_RECORD) != 0 ? nullptr : Record;
  Status = Protocol->InsertDmaRemap(Protocol, Remap.Type, Input);
  // The record, scopes and paths last only for the call, whatever its status.
  gBS->FreePool(Buffer);
  return Status;
}

} // namespace

VOID InsertPlatformRemaps(DMA_REMAP_PROTOCOL* Protocol, const PLATFORM_DESCRIPTION_VIEW* View,
                          UINTN* Inserted, UINTN* Failed) {
  *Inserted = 0;
  *Failed = 0;
  for (const PLATFORM_ENTRY_HEADER* Entry = FirstPlatformEntry(View); Entry != nullptr;
       Entry = NextPlatformEntry(View, Entry)) {
    if (Entry->Kind != PLATFORM_ENTRY_REMAP) {
      continue;
    }
    PLATFORM_REMAP Remap;
    CopyMem(&Remap, PlatformEntryPayload(Entry), sizeof(Remap));
    CHAR8 Label[LABEL_LENGTH];
    EFI_STATUS Status = InsertOne(Protocol, PlatformEntryPayload(Entry), Label);
    PlatformPrint("Platform: InsertDmaRemap %a %d (%a): %r\n", TypeName(Remap.Type), Remap.Type,
                  Label, Status);
    (*Inserted)++;
    // Inserted counts attempts, not successes: five entries with two refused give Inserted 5 and
    // Failed 2.
    if (EFI_ERROR(Status)) {
      (*Failed)++;
    }
  }
}
