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

// In the firmware calling convention, like CopyMem and its kin: their calls to these save
// no registers on the way.
VOID EFIAPI CopyForward(UINT8* To, const UINT8* From, UINTN Length);
VOID EFIAPI CopyBackward(UINT8* To, const UINT8* From, UINTN Length);
VOID EFIAPI Fill(UINT8* To, UINTN Length, UINT8 Value);
INTN EFIAPI Compare(const UINT8* Left, const UINT8* Right, UINTN Length);

} // namespace kit
