// Word-at-a-time helpers shared by the Kit's memory routines and the compiler's memcpy
// and memset: byte heads and tails around a loop of machine words, with the destination
// aligned and the source read through a type that may sit at any address.
#pragma once

#include "Uefi/UefiBaseType.h"

// Keeps the compiler from recognising these loops as a copy or a fill and replacing them
// with a call to memcpy or memset, which would be a call to themselves.
#if defined(__clang__)
#define KIT_NO_BUILTIN __attribute__((no_builtin))
#else
#define KIT_NO_BUILTIN __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif

namespace kit {

constexpr UINTN WORD_SIZE = sizeof(UINT64);

// A word, and the pieces of a head or tail, at any address; they may alias any object.
typedef UINT64 __attribute__((aligned(1), may_alias)) UNALIGNED_WORD;
typedef UINT32 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT32;
typedef UINT16 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT16;

// From this length on the destination is aligned before the word loop; shorter copies and
// fills move words wherever the destination lies.
constexpr UINTN ALIGNING_MINIMUM = 8 * WORD_SIZE;

inline UINT64 Load8(const UINT8* From) {
  return *reinterpret_cast<const UNALIGNED_WORD*>(From);
}
inline void Store8(UINT8* To, UINT64 Word) {
  *reinterpret_cast<UNALIGNED_WORD*>(To) = Word;
}

// Up to SMALL_COPY_MAXIMUM bytes: the words at the start and the words at the end, which
// overlap in the middle when the length is not a whole number of them. Everything is
// read before anything is written, so any overlap of the ranges is safe, and the length
// takes one or two branches instead of a loop.
constexpr UINTN SMALL_COPY_MAXIMUM = 8 * WORD_SIZE;
inline void CopySmall(UINT8* To, const UINT8* From, UINTN Length) {
  if (Length >= 2 * WORD_SIZE) {
    if (Length > 4 * WORD_SIZE) {
      const UINT64 A = Load8(From), B = Load8(From + 8), C = Load8(From + 16), D = Load8(From + 24);
      const UINT8* Tail = From + Length - 32;
      const UINT64 E = Load8(Tail), F = Load8(Tail + 8), G = Load8(Tail + 16), H = Load8(Tail + 24);
      Store8(To, A);
      Store8(To + 8, B);
      Store8(To + 16, C);
      Store8(To + 24, D);
      UINT8* End = To + Length - 32;
      Store8(End, E);
      Store8(End + 8, F);
      Store8(End + 16, G);
      Store8(End + 24, H);
    } else {
      const UINT64 A = Load8(From), B = Load8(From + 8);
      const UINT64 C = Load8(From + Length - 16), D = Load8(From + Length - 8);
      Store8(To, A);
      Store8(To + 8, B);
      Store8(To + Length - 16, C);
      Store8(To + Length - 8, D);
    }
  } else if (Length >= WORD_SIZE) {
    const UINT64 A = Load8(From), B = Load8(From + Length - 8);
    Store8(To, A);
    Store8(To + Length - 8, B);
  } else if (Length >= 4) {
    const UINT32 A = *reinterpret_cast<const UNALIGNED_UINT32*>(From);
    const UINT32 B = *reinterpret_cast<const UNALIGNED_UINT32*>(From + Length - 4);
    *reinterpret_cast<UNALIGNED_UINT32*>(To) = A;
    *reinterpret_cast<UNALIGNED_UINT32*>(To + Length - 4) = B;
  } else if (Length != 0) {
    // 1 to 3 bytes: the first, the middle and the last (some of them the same byte).
    const UINT8 A = From[0], B = From[Length / 2], C = From[Length - 1];
    To[0] = A;
    To[Length / 2] = B;
    To[Length - 1] = C;
  }
}

// In the firmware calling convention, like CopyMem and its kin: their calls to these save
// no registers on the way.
VOID EFIAPI CopyForward(UINT8* To, const UINT8* From, UINTN Length);
VOID EFIAPI CopyBackward(UINT8* To, const UINT8* From, UINTN Length);
VOID EFIAPI Fill(UINT8* To, UINTN Length, UINT8 Value);
INTN EFIAPI Compare(const UINT8* Left, const UINT8* Right, UINTN Length);

} // namespace kit
