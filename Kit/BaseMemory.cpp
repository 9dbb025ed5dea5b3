// Memory copy, fill and compare, and the GUID helpers. The loops move a machine word at a
// time between byte heads and tails; the destination is aligned first, the source is read
// wherever it lies.
#include "Library/BaseMemoryLib.h"
#include "MemoryWords.h"

namespace kit {

namespace {
inline UINTN Misalignment(const void* Address) {
  return reinterpret_cast<UINTN>(Address) & (WORD_SIZE - 1);
}
} // namespace

// Safe for overlap when To is below From: each group of words is read before it is written.
KIT_NO_BUILTIN void CopyForward(UINT8* To, const UINT8* From, UINTN Length) {
  if (Length >= WORD_LOOP_MINIMUM) {
    for (UINTN Head = (WORD_SIZE - Misalignment(To)) & (WORD_SIZE - 1); Head > 0; Head--) {
      *To++ = *From++;
      Length--;
    }
    for (; Length >= 4 * WORD_SIZE; Length -= 4 * WORD_SIZE) {
      const auto* Source = reinterpret_cast<const UNALIGNED_WORD*>(From);
      UINT64 A = Source[0], B = Source[1], C = Source[2], D = Source[3];
      auto* Destination = reinterpret_cast<ALIGNED_WORD*>(To);
      Destination[0] = A;
      Destination[1] = B;
      Destination[2] = C;
      Destination[3] = D;
      To += 4 * WORD_SIZE;
      From += 4 * WORD_SIZE;
    }
    for (; Length >= WORD_SIZE; Length -= WORD_SIZE) {
      *reinterpret_cast<ALIGNED_WORD*>(To) = *reinterpret_cast<const UNALIGNED_WORD*>(From);
      To += WORD_SIZE;
      From += WORD_SIZE;
    }
  }
  for (; Length > 0; Length--) {
    *To++ = *From++;
  }
}

// Safe for overlap when To is above From: copies from the end down.
KIT_NO_BUILTIN void CopyBackward(UINT8* To, const UINT8* From, UINTN Length) {
  To += Length;
  From += Length;
  if (Length >= WORD_LOOP_MINIMUM) {
    for (UINTN Tail = Misalignment(To); Tail > 0; Tail--) {
      *--To = *--From;
      Length--;
    }
    for (; Length >= 4 * WORD_SIZE; Length -= 4 * WORD_SIZE) {
      To -= 4 * WORD_SIZE;
      From -= 4 * WORD_SIZE;
      const auto* Source = reinterpret_cast<const UNALIGNED_WORD*>(From);
      UINT64 A = Source[0], B = Source[1], C = Source[2], D = Source[3];
      auto* Destination = reinterpret_cast<ALIGNED_WORD*>(To);
      Destination[3] = D;
      Destination[2] = C;
      Destination[1] = B;
      Destination[0] = A;
    }
    for (; Length >= WORD_SIZE; Length -= WORD_SIZE) {
      To -= WORD_SIZE;
      From -= WORD_SIZE;
      *reinterpret_cast<ALIGNED_WORD*>(To) = *reinterpret_cast<const UNALIGNED_WORD*>(From);
    }
  }
  for (; Length > 0; Length--) {
    *--To = *--From;
  }
}

KIT_NO_BUILTIN void Fill(UINT8* To, UINTN Length, UINT8 Value) {
  if (Length >= WORD_LOOP_MINIMUM) {
    const UINT64 Pattern = Value * 0x0101010101010101ULL;
    for (UINTN Head = (WORD_SIZE - Misalignment(To)) & (WORD_SIZE - 1); Head > 0; Head--) {
      *To++ = Value;
      Length--;
    }
    for (; Length >= 4 * WORD_SIZE; Length -= 4 * WORD_SIZE) {
      auto* Destination = reinterpret_cast<ALIGNED_WORD*>(To);
      Destination[0] = Pattern;
      Destination[1] = Pattern;
      Destination[2] = Pattern;
      Destination[3] = Pattern;
      To += 4 * WORD_SIZE;
    }
    for (; Length >= WORD_SIZE; Length -= WORD_SIZE) {
      *reinterpret_cast<ALIGNED_WORD*>(To) = Pattern;
      To += WORD_SIZE;
    }
  }
  for (; Length > 0; Length--) {
    *To++ = Value;
  }
}

// The difference of the first pair of bytes that differ, 0 when none does. Whole words are
// compared until one differs; its bytes are then compared one by one.
KIT_NO_BUILTIN INTN Compare(const UINT8* Left, const UINT8* Right, UINTN Length) {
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
  if (Destination == Source || Length == 0) {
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
