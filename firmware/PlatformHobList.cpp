/*
 * Builds a new HOB list in one pool buffer: the firmware's records up to their end mark, the
 * payloads of the description's HOB entries, then a fresh end record. The description is walked
 * three times: to add up sizes, to copy the HOBs and note where each starts, and to place the
 * records. The last walk must follow the second, because a record finds its HOB through the
 * offsets stored there. The configuration table is switched after all of that, so an earlier error
 * return leaves the firmware's own list in force.
 */
#include "firmware/PlatformHobList.h"

#include "Guid/SystemTables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteImageLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Pi/PiHob.h"
#include "firmware/PlatformConsole.h"

namespace {

// Bytes of the list before its end-of-list record.
UINTN HobListLength(const UINT8* List) {
  const UINT8* Record = List;
  for (;;) {
    const auto* Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(Record);
    // A zero length also ends the walk, as adding it would keep Record on the same header forever.
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength == 0) {
      return static_cast<UINTN>(Record - List);
    }
    Record += Header->HobLength;
  }
}

VOID* FindConfigurationTable(const EFI_GUID* Guid) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, Guid)) {
      return gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

} // namespace

EFI_STATUS AppendPlatformHobs(const PLATFORM_DESCRIPTION_VIEW* View, UINTN* Appended) {
  *Appended = 0;
  const UINT8* Original = static_cast<const UINT8*>(FindConfigurationTable(&gEfiHobListGuid));
  if (Original == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Kept = HobListLength(Original);
  UINTN Added = 0;
  for (const PLATFORM_ENTRY_HEADER* Entry = FirstPlatformEntry(View); Entry != nullptr;
       Entry = NextPlatformEntry(View, Entry)) {
    if (Entry->Kind == PLATFORM_ENTRY_HOB) {
      Added += PlatformEntryPayloadSize(Entry);
    }
  }
  // Kept leaves out the old end record, so one header is added for the new one: 256 bytes kept and
  // HOBs of 24 and 32 give 256 + 56 + 8 = 320.
  UINTN Total = Kept + Added + sizeof(EFI_HOB_GENERIC_HEADER);
  // Where each appended HOB starts in the copy, for the records that point into them.
  VOID* Offsets = nullptr;
  // The extra element keeps the request above zero bytes when the description has no HOB entries.
  EFI_STATUS Status =
      gBS->AllocatePool(EfiBootServicesData, (View->HobCount + 1) * sizeof(UINTN), &Offsets);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN* HobOffsets = static_cast<UINTN*>(Offsets);
  VOID* Buffer = nullptr;
  Status = gBS->AllocatePool(EfiBootServicesData, Total, &Buffer);
  if (EFI_ERROR(Status)) {
    gBS->FreePool(Offsets);
    return Status;
  }
  UINT8* Copy = static_cast<UINT8*>(Buffer);
  CopyMem(Copy, Original, Kept);
  UINTN At = Kept;
  UINTN Hob = 0;
  for (const PLATFORM_ENTRY_HEADER* Entry = FirstPlatformEntry(View); Entry != nullptr;
       Entry = NextPlatformEntry(View, Entry)) {
    if (Entry->Kind == PLATFORM_ENTRY_HOB) {
      // Slots count HOB entries alone, so an entry of another kind in between does not shift the
      // index that a record uses.
      HobOffsets[Hob++] = At;
      CopyMem(Copy + At, PlatformEntryPayload(Entry), PlatformEntryPayloadSize(Entry));
      At += PlatformEntryPayloadSize(Entry);
    }
  }
  EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  CopyMem(Copy + At, &End, sizeof(End));
  // The hand-off record at the head of the list names where the list ends.
  auto* Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(Copy);
  // The copied field still holds an address in the original list, so it is pointed at the new end
  // record.
  if (Kept >= sizeof(*Handoff) && Handoff->Header.HobType == EFI_HOB_TYPE_HANDOFF) {
    Handoff->EfiEndOfHobList = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Copy + At);
  }

  // The records: each in its own pool buffer, its address written into its HOB.
  for (const PLATFORM_ENTRY_HEADER* Entry = FirstPlatformEntry(View); Entry != nullptr;
       Entry = NextPlatformEntry(View, Entry)) {
    if (Entry->Kind != PLATFORM_ENTRY_HOB_RECORD) {
      continue;
    }
    PLATFORM_HOB_RECORD Record;
    CopyMem(&Record, PlatformEntryPayload(Entry), sizeof(Record));
    UINTN Size = PlatformEntryPayloadSize(Entry) - sizeof(Record);
    VOID* Placed = nullptr;
    // An empty record still gets a byte of pool, so its HOB receives a real address.
    Status = gBS->AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, &Placed);
    PlatformPrint("Platform: place the record of HOB %d (%d bytes): %r\n", Record.HobIndex,
                  static_cast<UINT32>(Size), Status);
    if (EFI_ERROR(Status)) {
      continue;
    }
    CopyMem(Placed, PlatformEntryPayload(Entry) + sizeof(Record), Size);
    // Offset counts from the start of the HOB, its header included: HobIndex 1 and Offset 24 write
    // eight bytes at HobOffsets[1] + 24.
    WriteUnaligned64(Copy + HobOffsets[Record.HobIndex] + Record.Offset,
                     reinterpret_cast<UINT64>(Placed));
  }
  gBS->FreePool(Offsets);

  // The table entry refers to this buffer itself, so it stays allocated on success.
  Status = gBS->InstallConfigurationTable(&gEfiHobListGuid, Copy);
  if (EFI_ERROR(Status)) {
    gBS->FreePool(Buffer);
    return Status;
  }
  *Appended = Hob;
  return EFI_SUCCESS;
}
