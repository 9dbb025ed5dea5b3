// Little-endian fields at any alignment inside byte images (DMAR bytes, setup
// structures, host-data blocks): read and written byte by byte, never through casts.
#pragma once

#include "Uefi/UefiBaseType.h"

template <typename T>
inline T ReadLe(const VOID* Address) {
  const auto* Bytes = static_cast<const UINT8*>(Address);
  T Value = 0;
  for (UINTN Index = sizeof(T); Index > 0; Index--) {
    Value = static_cast<T>((Value << 8) | Bytes[Index - 1]);
  }
  return Value;
}

template <typename T>
inline VOID WriteLe(VOID* Address, T Value) {
  auto* Bytes = static_cast<UINT8*>(Address);
  for (UINTN Index = 0; Index < sizeof(T); Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

inline UINT16 ReadUnaligned16(const VOID* Address) {
  return ReadLe<UINT16>(Address);
}
inline UINT32 ReadUnaligned32(const VOID* Address) {
  return ReadLe<UINT32>(Address);
}
inline UINT64 ReadUnaligned64(const VOID* Address) {
  return ReadLe<UINT64>(Address);
}
inline VOID WriteUnaligned16(VOID* Address, UINT16 Value) {
  WriteLe(Address, Value);
}
inline VOID WriteUnaligned32(VOID* Address, UINT32 Value) {
  WriteLe(Address, Value);
}
inline VOID WriteUnaligned64(VOID* Address, UINT64 Value) {
  WriteLe(Address, Value);
}

// Writes the low Size bytes (1 to 8) of Value at Address.
inline VOID WriteLeBytes(VOID* Address, UINT64 Value, UINTN Size) {
  auto* Bytes = static_cast<UINT8*>(Address);
  for (UINTN Index = 0; Index < Size && Index < 8; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}
