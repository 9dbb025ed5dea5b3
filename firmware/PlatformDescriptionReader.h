// Checks a platform description read from the volume and walks its entries.
#pragma once

#include "Platform/PlatformDescription.h"

struct PLATFORM_DESCRIPTION_VIEW {
  const UINT8* Bytes;
  UINT32 Size; // TotalSize of the header
  UINT32 EntryCount;
  UINT32 HobCount; // entries of kind PLATFORM_ENTRY_HOB
};

// EFI_VOLUME_CORRUPTED when the header, an entry's size or a payload does not fit the
// format; EFI_INCOMPATIBLE_VERSION for another version.
EFI_STATUS CheckPlatformDescription(const UINT8* Bytes, UINTN Size,
                                    PLATFORM_DESCRIPTION_VIEW* View);

// Entries in file order; null after the last.
const PLATFORM_ENTRY_HEADER* FirstPlatformEntry(const PLATFORM_DESCRIPTION_VIEW* View);
const PLATFORM_ENTRY_HEADER* NextPlatformEntry(const PLATFORM_DESCRIPTION_VIEW* View,
                                               const PLATFORM_ENTRY_HEADER* Entry);

inline const UINT8* PlatformEntryPayload(const PLATFORM_ENTRY_HEADER* Entry) {
  return reinterpret_cast<const UINT8*>(Entry + 1);
}
inline UINT32 PlatformEntryPayloadSize(const PLATFORM_ENTRY_HEADER* Entry) {
  return Entry->Size - static_cast<UINT32>(sizeof(PLATFORM_ENTRY_HEADER));
}
