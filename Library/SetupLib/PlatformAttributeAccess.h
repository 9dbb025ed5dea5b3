// Access to the platform attribute services of another driver: attribute values and
// defaults, the PM protocol's WYL values, and the platform's static overrides.
#pragma once

#include "Library/BaseLib.h"
#include "Library/SetupLib/SetupStructures.h"

// The 16-bit identifier used when the platform information is not available.
constexpr UINT16 PLATFORM_ID_UNKNOWN = 0xFFFF;

extern "C" {
// True when the attribute's current value (or its default) equals Expected.
BOOLEAN EFIAPI IsAttributeValue(const CHAR16* Name, const CHAR16* Expected);
BOOLEAN EFIAPI IsAttributeDefaultValue(const CHAR16* Name, const CHAR16* Expected);
// Size: capacity on entry, bytes delivered on return.
EFI_STATUS EFIAPI GetAttributeRaw(const CHAR16* Name, VOID* Buffer, UINT16* Size);
// On success *Value is a new NUL-terminated pool copy that the caller frees.
EFI_STATUS EFIAPI GetAttributeString(const CHAR16* Name, CHAR16** Value);
EFI_STATUS EFIAPI SetAttributeRaw(const CHAR16* Name, const VOID* Data, UINT16 Size);
EFI_STATUS EFIAPI SetAttributeString(const CHAR16* Name, const CHAR16* Value);
BOOLEAN EFIAPI IsPmDefaultAttributeValueActive(const CHAR16* Name, const CHAR16* Expected);
EFI_STATUS EFIAPI GetPlatformMap(PLATFORM_MAP_ENTRY** Map, UINT32* Count);
}

// True when a value read from the attribute services is present and equals Expected
// (whole and case-sensitive).
inline BOOLEAN IsString(const CHAR16* Value, const CHAR16* Expected) {
  return Value != nullptr && StrCmp(Value, Expected) == 0;
}
