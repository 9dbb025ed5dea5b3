// The four memory routines a compiler may call on its own for block copies and fills.
// Written as plain byte loops; the build keeps the compiler from turning them back into
// calls to themselves.
#include "Uefi/UefiBaseType.h"

typedef decltype(sizeof(0)) KIT_SIZE;

extern "C" {

void* memcpy(void* Destination, const void* Source, KIT_SIZE Count) {
  auto* To = static_cast<volatile UINT8*>(Destination);
  const auto* From = static_cast<const UINT8*>(Source);
  for (KIT_SIZE Index = 0; Index < Count; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

void* memmove(void* Destination, const void* Source, KIT_SIZE Count) {
  auto* To = static_cast<volatile UINT8*>(Destination);
  const auto* From = static_cast<const UINT8*>(Source);
  if (To < From) {
    for (KIT_SIZE Index = 0; Index < Count; Index++) {
      To[Index] = From[Index];
    }
  } else {
    for (KIT_SIZE Index = Count; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

void* memset(void* Destination, int Value, KIT_SIZE Count) {
  auto* To = static_cast<volatile UINT8*>(Destination);
  for (KIT_SIZE Index = 0; Index < Count; Index++) {
    To[Index] = static_cast<UINT8>(Value);
  }
  return Destination;
}

int memcmp(const void* Left, const void* Right, KIT_SIZE Count) {
  const auto* A = static_cast<const UINT8*>(Left);
  const auto* B = static_cast<const UINT8*>(Right);
  for (KIT_SIZE Index = 0; Index < Count; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] - B[Index];
    }
  }
  return 0;
}
}
