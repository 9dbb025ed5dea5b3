#include "firmware/PlatformConsumer.h"

namespace {

constexpr CHAR8 mKey[] = "consumer=";

// The load options as characters: little-endian pairs of bytes, read one by one since the
// buffer need not be aligned.
struct OPTION_TEXT {
  const UINT8* Bytes;
  UINTN Length; // characters before the first NUL
  CHAR16 At(UINTN Index) const {
    return static_cast<CHAR16>(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8));
  }
};

BOOLEAN IsSpace(CHAR16 C) {
  return C == u' ' || C == u'\t';
}

// Whether the characters [Start, End) are the ASCII text Word.
BOOLEAN WordIs(const OPTION_TEXT& Text, UINTN Start, UINTN End, const CHAR8* Word) {
  UINTN Index = 0;
  for (; Word[Index] != '\0'; ++Index) {
    if (Start + Index >= End || Text.At(Start + Index) != static_cast<CHAR16>(Word[Index])) {
      return FALSE;
    }
  }
  return Start + Index == End;
}

} // namespace

PLATFORM_CONSUMER_CHOICE ChoosePlatformConsumer(const VOID* LoadOptions, UINT32 LoadOptionsSize,
                                                BOOLEAN XenOnVolume) {
  const PLATFORM_CONSUMER Volume = XenOnVolume ? PlatformConsumerXen : PlatformConsumerLinux;
  OPTION_TEXT Text{static_cast<const UINT8*>(LoadOptions), 0};
  const UINTN Characters = LoadOptions == nullptr ? 0 : LoadOptionsSize / 2;
  while (Text.Length < Characters && Text.At(Text.Length) != 0) {
    ++Text.Length;
  }
  constexpr UINTN KeyLength = sizeof(mKey) - 1;
  for (UINTN Start = 0; Start < Text.Length;) {
    if (IsSpace(Text.At(Start))) {
      ++Start;
      continue;
    }
    UINTN End = Start;
    while (End < Text.Length && !IsSpace(Text.At(End))) {
      ++End;
    }
    if (End - Start >= KeyLength && WordIs(Text, Start, Start + KeyLength, mKey)) {
      const UINTN Value = Start + KeyLength;
      if (WordIs(Text, Value, End, "xen")) {
        return {PlatformConsumerXen, PlatformConsumerFromLoadOption};
      }
      if (WordIs(Text, Value, End, "linux")) {
        return {PlatformConsumerLinux, PlatformConsumerFromLoadOption};
      }
      return {Volume, PlatformConsumerBadLoadOption};
    }
    Start = End;
  }
  return {Volume, PlatformConsumerFromVolume};
}
