/*
 * Converts between the simulator's host strings and the forms firmware uses: GUIDs, status codes
 * and UTF-16 text. Sprintf does the formatting for GuidText, StatusText and Visible. DecodeUtf8
 * holds the validity rules for UTF-8 input, and Utf8ToUtf16 builds on it to replace bad bytes and
 * go on, while Utf16ToUtf8 gives up at the first bad unit. The functions share no mutable state.
 */
#include "sim/Text.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace sim {

// Formatted into a stack buffer first: most texts fit, and are then formatted once.
std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets the copy and args stays fresh for
  // a second pass.
  va_copy(copy, args);
  char fitting[256];
  const int length = std::vsnprintf(fitting, sizeof fitting, format, copy);
  va_end(copy);
  std::string text;
  // length leaves out the terminating NUL, so 255 characters still fit and 256 take the second
  // pass. An empty result or a formatting error (negative length) returns an empty string.
  if (length > 0 && static_cast<size_t>(length) < sizeof fitting) {
    text.assign(fitting, static_cast<size_t>(length));
  } else if (length > 0) {
    text.resize(static_cast<size_t>(length));
    // The extra byte is for the NUL, which lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

std::string GuidText(const EFI_GUID& g) {
  return Sprintf("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                 g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                 g.Data4[7]);
}

bool ParseGuid(const std::string& text, EFI_GUID* guid) {
  unsigned d1, d2, d3, b[8];
  char tail;
  // Eleven fields must convert and nothing may follow them: a character left over goes to tail,
  // makes the count 12 and has the text refused. On failure *guid is untouched.
  if (text.size() != 36 ||
      std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0],
                  &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &tail) != 11) {
    return false;
  }
  guid->Data1 = d1;
  guid->Data2 = static_cast<UINT16>(d2);
  guid->Data3 = static_cast<UINT16>(d3);
  for (int i = 0; i < 8; i++) {
    guid->Data4[i] = static_cast<UINT8>(b[i]);
  }
  return true;
}

std::string StatusText(EFI_STATUS status) {
  // Indexed by the error code without its top bit, so order matters; the null entries hold the
  // places of codes 29 and 30, which print as numbers.
  static const char* const kErrors[] = {"Success",
                                        "Load Error",
                                        "Invalid Parameter",
                                        "Unsupported",
                                        "Bad Buffer Size",
                                        "Buffer Too Small",
                                        "Not Ready",
                                        "Device Error",
                                        "Write Protected",
                                        "Out of Resources",
                                        "Volume Corrupt",
                                        "Volume Full",
                                        "No Media",
                                        "Media changed",
                                        "Not Found",
                                        "Access Denied",
                                        "No Response",
                                        "No mapping",
                                        "Time out",
                                        "Not started",
                                        "Already started",
                                        "Aborted",
                                        "ICMP Error",
                                        "TFTP Error",
                                        "Protocol Error",
                                        "Incompatible Version",
                                        "Security Violation",
                                        "CRC Error",
                                        "End of Media",
                                        nullptr,
                                        nullptr,
                                        "End of File",
                                        "Invalid Language",
                                        "Compromised Data"};
  if (status == EFI_SUCCESS) {
    return "Success";
  }
  if (EFI_ERROR(status)) {
    // MAX_BIT marks an error; with it cleared, MAX_BIT | 14 becomes index 14, "Not Found". A
    // warning such as 1 skips the table and prints as 0x1.
    std::uint64_t code = status & ~MAX_BIT;
    if (code < sizeof(kErrors) / sizeof(kErrors[0]) && kErrors[code] != nullptr) {
      return kErrors[code];
    }
  }
  return Sprintf("0x%llX", static_cast<unsigned long long>(status));
}

namespace {
// The code point of the sequence at text[at] and its length; 0 when it is not UTF-8.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t* point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    *point = lead;
    return 1;
  }
  // A lead of 0x80 to 0xBF is a continuation byte and gets length 0. 0xC0 and 0xC1 pass here and
  // are refused below as overlong.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) {
    return 0;
  }
  // The shift leaves the lead's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; i++) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length: C0 80 decodes to 0, below
  // 0x80, and is refused.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *point = value;
  return length;
}
} // namespace

// Appends to *out without clearing it, and carries on after an error so that the whole text is
// converted.
std::size_t Utf8ToUtf16(std::string_view text, std::u16string* out) {
  std::size_t firstError = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = 0;
    std::size_t length = DecodeUtf8(text, at, &point);
    if (length == 0) {
      if (firstError == std::string_view::npos) {
        firstError = at;
      }
      point = 0xFFFD;
      // Skipping a single byte lets decoding pick up again at the next valid lead; a cut-off E2 82
      // therefore yields two U+FFFD.
      length = 1;
    }
    if (point >= 0x10000) {
      // The 20 bits above 0x10000 are split ten and ten: U+1F600 leaves 0xF600, giving D83D and
      // DE00.
      out->push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(point));
    }
    at += length;
  }
  return firstError;
}

std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  Utf8ToUtf16(text, &out);
  return out;
}

std::string FromUtf16(const char16_t* text) {
  std::size_t length = 0;
  // A null pointer counts as an empty text.
  while (text != nullptr && text[length] != 0) {
    length++;
  }
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; i++) {
    // One output character per unit, so a surrogate pair becomes two question marks.
    out[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i++) {
    char32_t point = text[i];
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // Moves i onto the low surrogate so the loop does not see it again: D83D DE00 gives 0x10000
      // + 0xF400 + 0x200 = 0x1F600.
      point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (point >= 0xD800 && point < 0xE000) {
      // A low surrogate on its own, or a high one without a low one after it, discards what was
      // converted so far.
      return std::nullopt;
    }
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      // Four, six and six bits: 0x20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return out;
}

std::string Listed(const std::vector<std::string>& items, const char* last) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); i++) {
    // The first item is tested before the last, so a single item gets no separator.
    text += (i == 0 ? "" : i + 1 == items.size() ? std::string(" ") + last + " " : ", ") + items[i];
  }
  return text;
}

std::string HexText(const std::uint8_t* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; i++) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string Visible(const std::string& text) {
  std::string shown;
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be escaped
    // too; this way UTF-8 text passes through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7F ? Sprintf("\\x%02X", byte) : std::string(1, c);
  }
  return shown;
}

} // namespace sim
