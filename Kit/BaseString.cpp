// Length, size and comparison of NUL-terminated ASCII and UTF-16 strings.
#include "Library/BaseLib.h"

namespace {

// Counts characters, not bytes, and leaves the terminator out. Nothing bounds the scan, so String
// must be non-null and terminated.
template <typename Char>
UINTN Length(const Char* String) {
  UINTN Count = 0;
  while (String[Count] != 0) {
    Count++;
  }
  return Count;
}

// A string that is a prefix of the other sorts first: "ab" against "abc" gives 0 - 99 = -99.
template <typename Char>
INTN Compare(const Char* First, const Char* Second) {
  while (*First != 0 && *First == *Second) {
    First++;
    Second++;
  }
  return static_cast<INTN>(*First) - static_cast<INTN>(*Second);
}

} // namespace

extern "C" {

UINTN EFIAPI StrLen(const CHAR16* String) {
  return Length(String);
}
UINTN EFIAPI StrSize(const CHAR16* String) {
  // In bytes, terminator included: two characters give (2 + 1) * 2 = 6.
  return (Length(String) + 1) * sizeof(CHAR16);
}
INTN EFIAPI StrCmp(const CHAR16* FirstString, const CHAR16* SecondString) {
  return Compare(FirstString, SecondString);
}
UINTN EFIAPI AsciiStrLen(const CHAR8* String) {
  return Length(String);
}
UINTN EFIAPI AsciiStrSize(const CHAR8* String) {
  return Length(String) + 1;
}
INTN EFIAPI AsciiStrCmp(const CHAR8* FirstString, const CHAR8* SecondString) {
  // Compared as unsigned bytes, so 0x80 and above sort after ASCII even where CHAR8 is signed.
  return Compare(reinterpret_cast<const UINT8*>(FirstString),
                 reinterpret_cast<const UINT8*>(SecondString));
}
}
