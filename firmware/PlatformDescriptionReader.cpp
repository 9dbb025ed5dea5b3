/*
 * Checks a whole platform description once, then lets callers walk its entries without further
 * bounds checks. CheckPlatformDescription fills the view on success only, and FirstPlatformEntry
 * and NextPlatformEntry rely on the sizes it has verified. The view points into the caller's
 * bytes, so these must stay in place and unchanged while the view or an entry from it is in use.
 */
#include "firmware/PlatformDescriptionReader.h"

#include "Library/BaseMemoryLib.h"
#include "Pi/PiHob.h"

namespace {

// The HOB lengths of the entries, to check the records that point into them.
constexpr UINT32 MAX_CHECKED_HOBS = 256;

// Walks the variable part in order: each scope record, its aligned path, then the label. Every
// step is checked before At advances, so At never exceeds Size and the unsigned Size - At cannot
// wrap.
BOOLEAN RemapFits(const UINT8* Payload, UINT32 Size) {
  if (Size < sizeof(PLATFORM_REMAP)) {
    return FALSE;
  }
  PLATFORM_REMAP Remap;
  CopyMem(&Remap, Payload, sizeof(Remap));
  UINT32 At = sizeof(PLATFORM_REMAP);
  for (UINT32 Index = 0; Index < Remap.ScopeEntries; Index++) {
    if (Size - At < sizeof(PLATFORM_SCOPE)) {
      return FALSE;
    }
    PLATFORM_SCOPE Scope;
    CopyMem(&Scope, Payload + At, sizeof(Scope));
    At += sizeof(PLATFORM_SCOPE);
    UINT32 Path = PLATFORM_ALIGN8(Scope.PathLength);
    if (Size - At < Path) {
      return FALSE;
    }
    At += Path;
  }
  // Bytes may remain after the label, since entry sizes are multiples of 8.
  return Size - At >= Remap.LabelLength;
}

} // namespace

EFI_STATUS CheckPlatformDescription(const UINT8* Bytes, UINTN Size,
                                    PLATFORM_DESCRIPTION_VIEW* View) {
  PLATFORM_DESCRIPTION_HEADER Header;
  if (Bytes == nullptr || Size < sizeof(Header)) {
    return EFI_VOLUME_CORRUPTED;
  }
  CopyMem(&Header, Bytes, sizeof(Header));
  // The file may be longer than TotalSize; the bytes beyond it are ignored.
  if (Header.Signature != PLATFORM_DESCRIPTION_SIGNATURE || Header.HeaderSize != sizeof(Header) ||
      Header.TotalSize > Size || Header.TotalSize < sizeof(Header)) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Header.Version != PLATFORM_DESCRIPTION_VERSION) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  UINT32 HobLengths[MAX_CHECKED_HOBS];
  UINT32 Hobs = 0;
  UINT32 Entries = 0;
  for (UINT32 At = sizeof(Header); At < Header.TotalSize; Entries++) {
    PLATFORM_ENTRY_HEADER Entry;
    if (Header.TotalSize - At < sizeof(Entry)) {
      return EFI_VOLUME_CORRUPTED;
    }
    CopyMem(&Entry, Bytes + At, sizeof(Entry));
    // A size no smaller than the header guarantees that the loop advances. Comparing with the
    // bytes left, rather than adding to At, avoids overflow.
    if (Entry.Size < sizeof(Entry) || Entry.Size % 8 != 0 || Entry.Size > Header.TotalSize - At) {
      return EFI_VOLUME_CORRUPTED;
    }
    const UINT8* Payload = Bytes + At + sizeof(Entry);
    UINT32 PayloadSize = Entry.Size - static_cast<UINT32>(sizeof(Entry));
    switch (Entry.Kind) {
    case PLATFORM_ENTRY_HOB: {
      EFI_HOB_GENERIC_HEADER Hob;
      // Refuses a 257th HOB, which would not fit in HobLengths.
      if (PayloadSize < sizeof(Hob) || Hobs == MAX_CHECKED_HOBS) {
        return EFI_VOLUME_CORRUPTED;
      }
      CopyMem(&Hob, Payload, sizeof(Hob));
      // An end-of-list HOB inside the description would cut the HOB list short once appended.
      if (Hob.HobLength != PayloadSize || Hob.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
        return EFI_VOLUME_CORRUPTED;
      }
      HobLengths[Hobs++] = PayloadSize;
      break;
    }
    case PLATFORM_ENTRY_HOB_RECORD: {
      PLATFORM_HOB_RECORD Record;
      if (PayloadSize < sizeof(Record)) {
        return EFI_VOLUME_CORRUPTED;
      }
      CopyMem(&Record, Payload, sizeof(Record));
      // A record can only refer to a HOB that comes before it. Its 8-byte field must lie inside
      // that HOB: a length of 24 allows offsets 0, 8 and 16. The subtraction cannot wrap, because
      // an accepted HOB holds at least its 8-byte generic header.
      if (Record.HobIndex >= Hobs || Record.Offset % 8 != 0 ||
          Record.Offset > HobLengths[Record.HobIndex] - sizeof(UINT64)) {
        return EFI_VOLUME_CORRUPTED;
      }
      break;
    }
    case PLATFORM_ENTRY_PROTOCOL:
      // InstallPlatformProtocols subtracts the GUID size from the payload size, so a shorter
      // payload would wrap there. A payload of exactly 16 bytes is an empty interface.
      if (PayloadSize < sizeof(EFI_GUID)) {
        return EFI_VOLUME_CORRUPTED;
      }
      break;
    case PLATFORM_ENTRY_REMAP:
      if (!RemapFits(Payload, PayloadSize)) {
        return EFI_VOLUME_CORRUPTED;
      }
      break;
    default:
      return EFI_VOLUME_CORRUPTED;
    }
    At += Entry.Size;
  }
  if (Entries != Header.EntryCount) {
    return EFI_VOLUME_CORRUPTED;
  }
  View->Bytes = Bytes;
  View->Size = Header.TotalSize;
  View->EntryCount = Entries;
  View->HobCount = Hobs;
  return EFI_SUCCESS;
}

const PLATFORM_ENTRY_HEADER* FirstPlatformEntry(const PLATFORM_DESCRIPTION_VIEW* View) {
  // A zero-initialized view ends here too, giving no entries.
  if (View->Size <= sizeof(PLATFORM_DESCRIPTION_HEADER)) {
    return nullptr;
  }
  return reinterpret_cast<const PLATFORM_ENTRY_HEADER*>(View->Bytes +
                                                        sizeof(PLATFORM_DESCRIPTION_HEADER));
}

const PLATFORM_ENTRY_HEADER* NextPlatformEntry(const PLATFORM_DESCRIPTION_VIEW* View,
                                               const PLATFORM_ENTRY_HEADER* Entry) {
  // Entry must come from this same view, as its offset is measured from View->Bytes. The walk ends
  // at the checked TotalSize, not at the end of the file.
  UINTN Next =
      static_cast<UINTN>(reinterpret_cast<const UINT8*>(Entry) - View->Bytes) + Entry->Size;
  if (Next >= View->Size) {
    return nullptr;
  }
  return reinterpret_cast<const PLATFORM_ENTRY_HEADER*>(View->Bytes + Next);
}
