// Memory copy, fill and compare, and the GUID helpers. The loops move a machine word at a
// time between short heads and tails; for longer ranges the destination is aligned first.
// Words and pieces go through types that may sit at any address, so nothing here relies
// on the processor tolerating unaligned access.
#include "Library/BaseMemoryLib.h"
#include "MemoryWords.h"

namespace kit {

namespace {
inline UINTN Misalignment(const void* Address) {
  return reinterpret_cast<UINTN>(Address) & (WORD_SIZE - 1);
}

// Move 2, 4 or 8 bytes, each read whole before it is written. (Plain functions: a type's
// alignment attribute would not survive as a template argument.)
inline void Move2(UINT8* To, const UINT8* From) {
  *reinterpret_cast<UNALIGNED_UINT16*>(To) = *reinterpret_cast<const UNALIGNED_UINT16*>(From);
}
inline void Move4(UINT8* To, const UINT8* From) {
  *reinterpret_cast<UNALIGNED_UINT32*>(To) = *reinterpret_cast<const UNALIGNED_UINT32*>(From);
}
inline void Move8(UINT8* To, const UINT8* From) {
  *reinterpret_cast<UNALIGNED_WORD*>(To) = *reinterpret_cast<const UNALIGNED_WORD*>(From);
}
} // namespace

// Safe for overlap when To is below From: each group of words is read before it is
// written, and every write lands below what is still to be read. The head and the tail are
// at most one 4-, one 2- and one 1-byte piece each.
KIT_NO_BUILTIN VOID EFIAPI CopyForward(UINT8* To, const UINT8* From, UINTN Length) {
  if (Length <= SMALL_COPY_MAXIMUM) {
    CopySmall(To, From, Length);
    return;
  }
  if (Length >= ALIGNING_MINIMUM) {
    const UINTN Head = (WORD_SIZE - Misalignment(To)) & (WORD_SIZE - 1);
    if ((Head & 1) != 0) {
      *To++ = *From++;
    }
    if ((Head & 2) != 0) {
      Move2(To, From);
      To += 2;
      From += 2;
    }
    if ((Head & 4) != 0) {
      Move4(To, From);
      To += 4;
      From += 4;
    }
    Length -= Head;
  }
  for (; Length >= 4 * WORD_SIZE; Length -= 4 * WORD_SIZE) {
    const auto* Source = reinterpret_cast<const UNALIGNED_WORD*>(From);
    UINT64 A = Source[0], B = Source[1], C = Source[2], D = Source[3];
    auto* Destination = reinterpret_cast<UNALIGNED_WORD*>(To);
    Destination[0] = A;
    Destination[1] = B;
    Destination[2] = C;
    Destination[3] = D;
    To += 4 * WORD_SIZE;
    From += 4 * WORD_SIZE;
  }
  for (; Length >= WORD_SIZE; Length -= WORD_SIZE) {
    Move8(To, From);
    To += WORD_SIZE;
    From += WORD_SIZE;
  }
  if ((Length & 4) != 0) {
    Move4(To, From);
    To += 4;
    From += 4;
  }
  if ((Length & 2) != 0) {
    Move2(To, From);
    To += 2;
    From += 2;
  }
  if ((Length & 1) != 0) {
    *To = *From;
  }
}

// Safe for overlap when To is above From: copies from the end down, the mirror image of
// CopyForward.
KIT_NO_BUILTIN VOID EFIAPI CopyBackward(UINT8* To, const UINT8* From, UINTN Length) {
  if (Length <= SMALL_COPY_MAXIMUM) {
    CopySmall(To, From, Length);
    return;
  }
  To += Length;
  From += Length;
  if (Length >= ALIGNING_MINIMUM) {
    const UINTN Tail = Misalignment(To);
    if ((Tail & 1) != 0) {
      *--To = *--From;
    }
    if ((Tail & 2) != 0) {
      To -= 2;
      From -= 2;
      Move2(To, From);
    }
    if ((Tail & 4) != 0) {
      To -= 4;
      From -= 4;
      Move4(To, From);
    }
    Length -= Tail;
  }
  for (; Length >= 4 * WORD_SIZE; Length -= 4 * WORD_SIZE) {
    To -= 4 * WORD_SIZE;
    From -= 4 * WORD_SIZE;
    const auto* Source = reinterpret_cast<const UNALIGNED_WORD*>(From);
    UINT64 A = Source[0], B = Source[1], C = Source[2], D = Source[3];
    auto* Destination = reinterpret_cast<UNALIGNED_WORD*>(To);
    Destination[3] = D;
    Destination[2] = C;
    Destination[1] = B;
    Destination[0] = A;
  }
  for (; Length >= WORD_SIZE; Length -= WORD_SIZE) {
    To -= WORD_SIZE;
    From -= WORD_SIZE;
    Move8(To, From);
  }
  if ((Length & 4) != 0) {
    To -= 4;
    From -= 4;
    Move4(To, From);
  }
  if ((Length & 2) != 0) {
    To -= 2;
    From -= 2;
    Move2(To, From);
  }
  if ((Length & 1) != 0) {
    *--To = *--From;
  }
}

KIT_NO_BUILTIN VOID EFIAPI Fill(UINT8* To, UINTN Length, UINT8 Value) {
  const UINT64 Pattern = Value * 0x0101010101010101ULL;
  if (Length >= ALIGNING_MINIMUM) {
    const UINTN Head = (WORD_SIZE - Misalignment(To)) & (WORD_SIZE - 1);
    if ((Head & 1) != 0) {
      *To++ = Value;
    }
    if ((Head & 2) != 0) {
      *reinterpret_cast<UNALIGNED_UINT16*>(To) = static_cast<UINT16>(Pattern);
      To += 2;
    }
    if ((Head & 4) != 0) {
      *reinterpret_cast<UNALIGNED_UINT32*>(To) = static_cast<UINT32>(Pattern);
      To += 4;
    }
    Length -= Head;
  }
  for (; Length >= 4 * WORD_SIZE; Length -= 4 * WORD_SIZE) {
    auto* Destination = reinterpret_cast<UNALIGNED_WORD*>(To);
    Destination[0] = Pattern;
    Destination[1] = Pattern;
    Destination[2] = Pattern;
    Destination[3] = Pattern;
    To += 4 * WORD_SIZE;
  }
  for (; Length >= WORD_SIZE; Length -= WORD_SIZE) {
    *reinterpret_cast<UNALIGNED_WORD*>(To) = Pattern;
    To += WORD_SIZE;
  }
  if ((Length & 4) != 0) {
    *reinterpret_cast<UNALIGNED_UINT32*>(To) = static_cast<UINT32>(Pattern);
    To += 4;
  }
  if ((Length & 2) != 0) {
    *reinterpret_cast<UNALIGNED_UINT16*>(To) = static_cast<UINT16>(Pattern);
    To += 2;
  }
  if ((Length & 1) != 0) {
    *To = Value;
  }
}

// The difference of the first pair of bytes that differ, 0 when none does. Whole words are
// compared until one differs; its bytes are then compared one by one.
KIT_NO_BUILTIN INTN EFIAPI Compare(const UINT8* Left, const UINT8* Right, UINTN Length) {
  for (; Length >= WORD_SIZE; Length -= WORD_SIZE) {
    if (*reinterpret_cast<const UNALIGNED_WORD*>(Left) !=
        *reinterpret_cast<const UNALIGNED_WORD*>(Right)) {
      break;
    }
    Left += WORD_SIZE;
    Right += WORD_SIZE;
  }
  for (; Length > 0; Length--) {
    if (*Left != *Right) {
      return static_cast<INTN>(*Left) - static_cast<INTN>(*Right);
    }
    Left++;
    Right++;
  }
  return 0;
}

} // namespace kit

extern "C" {

VOID* EFIAPI CopyMem(VOID* DestinationBuffer, const VOID* SourceBuffer, UINTN Length) {
  auto* Destination = static_cast<UINT8*>(DestinationBuffer);
  const auto* Source = static_cast<const UINT8*>(SourceBuffer);
  if (Length <= kit::SMALL_COPY_MAXIMUM) {
    kit::CopySmall(Destination, Source, Length);
    return DestinationBuffer;
  }
  if (Destination == Source) {
    return DestinationBuffer;
  }
  // Overlapping ranges are copied in the direction that keeps the source intact.
  if (Destination < Source || Destination >= Source + Length) {
    kit::CopyForward(Destination, Source, Length);
  } else {
    kit::CopyBackward(Destination, Source, Length);
  }
  return DestinationBuffer;
}

VOID* EFIAPI SetMem(VOID* Buffer, UINTN Length, UINT8 Value) {
  kit::Fill(static_cast<UINT8*>(Buffer), Length, Value);
  return Buffer;
}

VOID* EFIAPI ZeroMem(VOID* Buffer, UINTN Length) {
  kit::Fill(static_cast<UINT8*>(Buffer), Length, 0);
  return Buffer;
}

INTN EFIAPI CompareMem(const VOID* DestinationBuffer, const VOID* SourceBuffer, UINTN Length) {
  return kit::Compare(static_cast<const UINT8*>(DestinationBuffer),
                      static_cast<const UINT8*>(SourceBuffer), Length);
}

BOOLEAN EFIAPI CompareGuid(const EFI_GUID* Guid1, const EFI_GUID* Guid2) {
  return CompareMem(Guid1, Guid2, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}

EFI_GUID* EFIAPI CopyGuid(EFI_GUID* DestinationGuid, const EFI_GUID* SourceGuid) {
  CopyMem(DestinationGuid, SourceGuid, sizeof(EFI_GUID));
  return DestinationGuid;
}
}
