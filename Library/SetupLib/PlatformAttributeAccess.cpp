// Access to the platform attribute services of another driver.
#include "Library/SetupLib/PlatformAttributeAccess.h"

#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteImageLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/PlatformAttribute.h"

namespace {

// IsAttributeValue reads into a local buffer of this size.
constexpr UINT16 ATTRIBUTE_VALUE_BUFFER_SIZE = 62;
// GetAttributeString's first read.
constexpr UINT16 ATTRIBUTE_STRING_FIRST_READ_SIZE = 32;
// The largest value SetAttributeString writes, NUL included.
constexpr UINTN ATTRIBUTE_STRING_MAX_SIZE = 1024;

// Locates a protocol into *Cached unless it is known already; FALSE when it is not there.
template <typename T>
BOOLEAN LocateOnce(const EFI_GUID* Guid, T** Cached) {
  if (*Cached == nullptr &&
      EFI_ERROR(gBS->LocateProtocol(Guid, nullptr, reinterpret_cast<VOID**>(Cached)))) {
    *Cached = nullptr;
  }
  return *Cached != nullptr;
}

} // namespace

extern "C" {

// Kept once found by IsAttributeValue and IsAttributeDefaultValue; the other operations
// locate afresh at each call.
PLATFORM_ATTRIBUTE_PROTOCOL* mPlatformAttributeProtocol;
ATTRIBUTE_DEFAULT_PROTOCOL* mAttributeDefaultProtocol;
// The platform identifier; 0 until known.
UINT16 mPlatformId;

BOOLEAN EFIAPI IsAttributeValue(const CHAR16* Name, const CHAR16* Expected) {
  if (Name == nullptr || Expected == nullptr) {
    return FALSE;
  }
  if (!LocateOnce(&gPlatformAttributeProtocolGuid, &mPlatformAttributeProtocol)) {
    return FALSE;
  }
  UINT16 Buffer[ATTRIBUTE_VALUE_BUFFER_SIZE / sizeof(UINT16)] = {};
  UINT16 Size = ATTRIBUTE_VALUE_BUFFER_SIZE;
  EFI_STATUS Status = mPlatformAttributeProtocol->GetAttribute(
      mPlatformAttributeProtocol, &gPlatformAttributeNamespaceGuid, Name, nullptr, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  // A size beyond the buffer cannot be compared and never matches.
  const UINTN ExpectedSize = StrSize(Expected);
  return Size == ExpectedSize && Size <= sizeof(Buffer) &&
         CompareMem(Buffer, Expected, ExpectedSize) == 0;
}

BOOLEAN EFIAPI IsAttributeDefaultValue(const CHAR16* Name, const CHAR16* Expected) {
  if (Name == nullptr || Expected == nullptr) {
    return FALSE;
  }
  if (!LocateOnce(&gAttributeDefaultProtocolGuid, &mAttributeDefaultProtocol)) {
    return FALSE;
  }
  UINT16 Size = 0;
  ScopedPool<VOID> Value;
  EFI_STATUS Status = mAttributeDefaultProtocol->GetDefault(
      mAttributeDefaultProtocol, &gPlatformAttributeNamespaceGuid, Name, &Size, Value.Out());
  // A delivered buffer is released on every path, by the scoped pool.
  if (EFI_ERROR(Status) || !Value) {
    return FALSE;
  }
  const UINTN ExpectedSize = StrSize(Expected);
  return Size == ExpectedSize && CompareMem(Value.Get(), Expected, ExpectedSize) == 0;
}

EFI_STATUS EFIAPI GetAttributeRaw(const CHAR16* Name, VOID* Buffer, UINT16* Size) {
  if (Name == nullptr || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PLATFORM_ATTRIBUTE_PROTOCOL* Protocol = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gPlatformAttributeProtocolGuid, nullptr,
                                          reinterpret_cast<VOID**>(&Protocol));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Protocol->GetAttribute(Protocol, &gPlatformAttributeNamespaceGuid, Name, nullptr, Size,
                                  Buffer);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetAttributeString(const CHAR16* Name, CHAR16** Value) {
  if (Name == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = nullptr;
  UINT16 Capacity = ATTRIBUTE_STRING_FIRST_READ_SIZE;
  ScopedPool<UINT8> Read(static_cast<UINT8*>(AllocateZeroPool(Capacity)));
  if (!Read) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT16 Size = Capacity;
  EFI_STATUS Status = GetAttributeRaw(Name, Read.Get(), &Size);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Read again at the size the service reported (a size of 0 still gets a buffer).
    Capacity = Size;
    Read.Reset(); // the first buffer goes back before the second is taken
    Read.Reset(static_cast<UINT8*>(AllocateZeroPool(Capacity != 0 ? Capacity : 1)));
    if (!Read) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = GetAttributeRaw(Name, Read.Get(), &Size);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Whatever size the service reports, copy no more than the read buffer holds; the copy
  // has room for the NUL code unit at Length / 2 even when Length is odd.
  const UINTN Length = Size <= Capacity ? Size : Capacity;
  CHAR16* Copy = static_cast<CHAR16*>(AllocateZeroPool(Length + sizeof(CHAR16)));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Copy, Read.Get(), Length);
  Copy[Length / 2] = 0;
  *Value = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttributeRaw(const CHAR16* Name, const VOID* Data, UINT16 Size) {
  if (Name == nullptr || Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PLATFORM_ATTRIBUTE_PROTOCOL* Protocol = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gPlatformAttributeProtocolGuid, nullptr,
                                          reinterpret_cast<VOID**>(&Protocol));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Protocol->SetAttribute(Protocol, &gPlatformAttributeNamespaceGuid, Name,
                                  PLATFORM_ATTRIBUTE_SET_ATTRIBUTES, Size, Data);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttributeString(const CHAR16* Name, const CHAR16* Value) {
  if (Name == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Size = StrSize(Value);
  if (Size > ATTRIBUTE_STRING_MAX_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  return SetAttributeRaw(Name, Value, static_cast<UINT16>(Size));
}

BOOLEAN EFIAPI IsPmDefaultAttributeValueActive(const CHAR16* Name, const CHAR16* Expected) {
  if (Name == nullptr || Expected == nullptr) {
    return FALSE;
  }
  PLATFORM_PM_PROTOCOL* Protocol = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gPlatformPmProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Protocol));
  if (EFI_ERROR(Status) || Protocol == nullptr) {
    return FALSE;
  }
  UINT16 Ignored = 0;
  CHAR16* Value = nullptr;
  Status = Protocol->GetWylValue(Protocol, Name, &Ignored, &Value);
  BOOLEAN Active = !EFI_ERROR(Status) && Value != nullptr && StrCmp(Value, Expected) == 0;
  if (Active) {
    DEBUG((DEBUG_INFO, "%a(): PM Protocol found expected value in WYL data for %s.\n",
           "IsPmDefaultAttributeValueActive", Name));
  }
  if (Value != nullptr) {
    gBS->FreePool(Value);
  }
  return Active;
}

EFI_STATUS EFIAPI GetPlatformMap(PLATFORM_MAP_ENTRY** Map, UINT32* Count) {
  if (Map == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (mPlatformId == 0) {
    // Missing protocol or record: the unknown identifier, kept for good. A record whose
    // identifier is 0 leaves it unknown, so the next call asks again.
    UINT16 PlatformId = PLATFORM_ID_UNKNOWN;
    PLATFORM_INFO_PROTOCOL* Info = nullptr;
    EFI_STATUS Status =
        gBS->LocateProtocol(&gPlatformInfoProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Info));
    if (!EFI_ERROR(Status) && Info != nullptr) {
      PLATFORM_INFO_RECORD* Record = nullptr;
      Info->GetPlatformInfo(&Record);
      if (Record != nullptr) {
        PlatformId = ReadLe<UINT16>(reinterpret_cast<UINT8*>(Record) +
                                    OFFSET_OF(PLATFORM_INFO_RECORD, PlatformId));
      }
    }
    mPlatformId = PlatformId;
  }
  PLATFORM_NAMESPACE_MAP_PROTOCOL* Protocol = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gPlatformNamespaceMapProtocolGuid, nullptr,
                                          reinterpret_cast<VOID**>(&Protocol));
  if (!EFI_ERROR(Status)) {
    Status = Protocol->GetStaticOverrides(Protocol, mPlatformId, Map, Count);
  }
  DEBUG((DEBUG_VERBOSE, "Get Platform Namespace Map static overrides for 0x%X, %r.\n", mPlatformId,
         Status));
  return Status;
}
}
