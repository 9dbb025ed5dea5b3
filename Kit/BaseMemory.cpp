// Memory copy, fill and compare, and the GUID helpers.
#include "Library/BaseMemoryLib.h"

extern "C" {

VOID* EFIAPI CopyMem(VOID* DestinationBuffer, const VOID* SourceBuffer, UINTN Length) {
  auto* Destination = static_cast<UINT8*>(DestinationBuffer);
  const auto* Source = static_cast<const UINT8*>(SourceBuffer);
  if (Destination == Source || Length == 0) {
    return DestinationBuffer;
  }
  // Overlapping ranges are copied in the direction that keeps the source intact.
  if (Destination < Source || Destination >= Source + Length) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Destination[Index] = Source[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      Destination[Index - 1] = Source[Index - 1];
    }
  }
  return DestinationBuffer;
}

VOID* EFIAPI SetMem(VOID* Buffer, UINTN Length, UINT8 Value) {
  auto* Bytes = static_cast<volatile UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID* EFIAPI ZeroMem(VOID* Buffer, UINTN Length) {
  return SetMem(Buffer, Length, 0);
}

INTN EFIAPI CompareMem(const VOID* DestinationBuffer, const VOID* SourceBuffer, UINTN Length) {
  const auto* Left = static_cast<const UINT8*>(DestinationBuffer);
  const auto* Right = static_cast<const UINT8*>(SourceBuffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return static_cast<INTN>(Left[Index]) - static_cast<INTN>(Right[Index]);
    }
  }
  return 0;
}

BOOLEAN EFIAPI CompareGuid(const EFI_GUID* Guid1, const EFI_GUID* Guid2) {
  return CompareMem(Guid1, Guid2, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}

EFI_GUID* EFIAPI CopyGuid(EFI_GUID* DestinationGuid, const EFI_GUID* SourceGuid) {
  CopyMem(DestinationGuid, SourceGuid, sizeof(EFI_GUID));
  return DestinationGuid;
}
}
