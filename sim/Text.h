// Small text helpers for host code (the compiler's library has no std::format).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Uefi/UefiBaseType.h"

namespace sim {

std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Registry form, e.g. 4E873773-8391-4E47-B7F4-CAFBDCC4B204.
std::string GuidText(const EFI_GUID& guid);
bool ParseGuid(const std::string& text, EFI_GUID* guid);
// The standard name of a status, or its value in hexadecimal.
std::string StatusText(EFI_STATUS status);
// UTF-8 to UTF-16, code points above U+FFFF as surrogate pairs. Returns the byte offset of
// the first sequence that is not UTF-8 (a stray or missing continuation byte, an overlong
// form, an encoded surrogate, a code point above U+10FFFF), or npos; such a sequence is
// stored as U+FFFD.
std::size_t Utf8ToUtf16(std::string_view text, std::u16string* out);
// The same, for text known to be UTF-8.
std::u16string ToUtf16(const std::string& text);
// Two lowercase hex digits per byte.
std::string HexText(const std::uint8_t* bytes, std::size_t size);
// The text with control characters (below 0x20, and 0x7F) written as \x1B, so that a
// name or label from a profile cannot drive the terminal it is printed on.
std::string Visible(const std::string& text);
std::string FromUtf16(const char16_t* text);
// "A", "A and B", "A, B and C" (or another word for "and").
std::string Listed(const std::vector<std::string>& items, const char* last = "and");
// UTF-16 to UTF-8, or none when the units are not UTF-16 (a surrogate without its pair).
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

} // namespace sim
