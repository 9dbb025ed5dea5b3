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

// A word at any address, and an aligned word; both may alias any object.
typedef UINT64 __attribute__((aligned(1), may_alias)) UNALIGNED_WORD;
typedef UINT64 __attribute__((may_alias)) ALIGNED_WORD;

// Below this length the byte loop alone is cheaper than aligning.
constexpr UINTN WORD_LOOP_MINIMUM = 2 * WORD_SIZE;

void CopyForward(UINT8* To, const UINT8* From, UINTN Length);
void CopyBackward(UINT8* To, const UINT8* From, UINTN Length);
void Fill(UINT8* To, UINTN Length, UINT8 Value);
INTN Compare(const UINT8* Left, const UINT8* Right, UINTN Length);

} // namespace kit
