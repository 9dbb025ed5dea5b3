// Little-endian fields at any alignment inside byte images (DMAR bytes, setup
// structures, host-data blocks): read and written as bytes, never through casts.
#pragma once

#include "Uefi/UefiBaseType.h"

// The field's bytes are moved as one block, which the compiler makes a single unaligned
// load or store; both targets are little-endian, so the block is the field's value.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

template <typename T>
inline T ReadLe(const VOID* Address) {
  T Value;
  __builtin_memcpy(&Value, Address, sizeof(T));
  return Value;
}

template <typename T>
inline VOID WriteLe(VOID* Address, T Value) {
  __builtin_memcpy(Address, &Value, sizeof(T));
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
// The low Size bytes (1 to 8) at Address, as a little-endian value.
inline UINT64 ReadLeBytes(const VOID* Address, UINTN Size) {
  const auto* Bytes = static_cast<const UINT8*>(Address);
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Size && Index < 8; Index++) {
    Value |= static_cast<UINT64>(Bytes[Index]) << (8 * Index);
  }
  return Value;
}
