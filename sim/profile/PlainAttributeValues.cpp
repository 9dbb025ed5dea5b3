#include "sim/profile/PlainAttributeValues.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr std::string_view kHeader = "[attributes.values]";
// The attribute services give a value's size in 16 bits; a longer value is the TOML
// parser's to refuse, with its line.
constexpr std::size_t kLargestValue = 0xFFFF;

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

bool IsPrintable(char c) {
  return c >= 0x20 && c < 0x7F;
}

bool IsBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// One line of the text (without its LF) and a position in it.
struct Cursor {
  std::string_view line;
  std::size_t at = 0;

  bool AtEnd() const { return at == line.size(); }
  char Peek() const { return AtEnd() ? '\0' : line[at]; }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(line[at])) {
      at++;
    }
  }
  // Nothing more than spaces and a comment of printable text.
  bool EndsPlainly() {
    SkipSpace();
    if (AtEnd()) {
      return true;
    }
    if (line[at] != '#') {
      return false;
    }
    for (at++; !AtEnd(); at++) {
      if (!IsPrintable(line[at]) && line[at] != '\t') {
        return false;
      }
    }
    return true;
  }
};

// A byte written as 0 to 255 in decimal without leading zeros, or as 0x and hex digits.
bool ReadByte(Cursor& cursor, std::uint8_t& byte) {
  unsigned value = 0;
  std::size_t digits = 0;
  if (cursor.line.substr(cursor.at, 2) == "0x") {
    cursor.at += 2;
    for (int digit; (digit = HexDigit(cursor.Peek())) >= 0 && value <= 0xFF; cursor.at++) {
      value = value * 16 + static_cast<unsigned>(digit);
      digits++;
    }
  } else {
    for (; cursor.Peek() >= '0' && cursor.Peek() <= '9' && value <= 0xFF; cursor.at++) {
      if (digits == 1 && value == 0) {
        return false; // a leading zero
      }
      value = value * 10 + static_cast<unsigned>(cursor.Peek() - '0');
      digits++;
    }
  }
  byte = static_cast<std::uint8_t>(value);
  return digits > 0 && value <= 0xFF;
}

// "text" of printable ASCII without escapes: its characters.
bool ReadString(Cursor& cursor, std::string_view& chars) {
  const std::size_t from = ++cursor.at;
  while (!cursor.AtEnd() && cursor.line[cursor.at] != '"') {
    const char c = cursor.line[cursor.at];
    if (!IsPrintable(c) || c == '\\') {
      return false;
    }
    cursor.at++;
  }
  if (cursor.AtEnd()) {
    return false;
  }
  chars = cursor.line.substr(from, cursor.at - from);
  cursor.at++;
  // Stored as UTF-16 with its NUL.
  return 2 * chars.size() + 2 <= kLargestValue;
}

// [byte, byte, ...] on one line, without a trailing comma: appended to bytes.
bool ReadByteList(Cursor& cursor, std::vector<std::uint8_t>& bytes) {
  const std::size_t from = bytes.size();
  cursor.at++;
  cursor.SkipSpace();
  if (cursor.Peek() == ']') {
    cursor.at++;
    return true;
  }
  for (;;) {
    std::uint8_t byte = 0;
    if (!ReadByte(cursor, byte) || bytes.size() - from == kLargestValue) {
      return false;
    }
    bytes.push_back(byte);
    cursor.SkipSpace();
    if (cursor.Peek() == ']') {
      cursor.at++;
      return true;
    }
    if (cursor.Peek() != ',') {
      return false;
    }
    cursor.at++;
    cursor.SkipSpace();
  }
}

// One entry as read, its value still in the text (a string) or in the list bytes; small,
// as a file may hold many thousand.
struct Entry {
  const char* key;   // ASCII, so its UTF-16 sorts the same
  const char* chars; // a string's characters; none: a list
  std::uint32_t keyLength, length;
  std::uint32_t listFrom;

  std::string_view Key() const { return {key, keyLength}; }
};

// The key's first 8 bytes, big-endian (ordered as the keys are, up to ties).
std::uint64_t OrderOf(std::string_view key) {
  std::uint64_t order = 0;
  if (key.size() >= 8) {
    std::memcpy(&order, key.data(), 8);
    return __builtin_bswap64(order);
  }
  for (std::size_t i = 0; i < 8; i++) {
    order = order << 8 | (i < key.size() ? static_cast<std::uint8_t>(key[i]) : 0);
  }
  return order;
}

// Key = value, then the end of the line.
bool ReadEntry(Cursor& cursor, Entry& entry, std::vector<std::uint8_t>& lists) {
  const std::size_t from = cursor.at;
  while (!cursor.AtEnd() && IsBareKeyChar(cursor.line[cursor.at])) {
    cursor.at++;
  }
  if (cursor.at == from) {
    return false;
  }
  entry.key = cursor.line.data() + from;
  entry.keyLength = static_cast<std::uint32_t>(cursor.at - from);
  cursor.SkipSpace();
  if (cursor.Peek() != '=') {
    return false;
  }
  cursor.at++;
  cursor.SkipSpace();
  const char opening = cursor.Peek();
  std::string_view chars;
  entry.listFrom = static_cast<std::uint32_t>(lists.size());
  const bool read = opening == '"'   ? ReadString(cursor, chars)
                    : opening == '[' ? ReadByteList(cursor, lists)
                                     : false;
  entry.chars = opening == '"' ? chars.data() : nullptr;
  entry.length =
      static_cast<std::uint32_t>(opening == '"' ? chars.size() : lists.size() - entry.listFrom);
  return read && cursor.EndsPlainly();
}

// The value as the attribute services store it.
std::vector<std::uint8_t> BytesOf(const Entry& entry, const std::vector<std::uint8_t>& lists) {
  if (entry.chars == nullptr) {
    const auto from = lists.begin() + entry.listFrom;
    return {from, from + entry.length};
  }
  std::vector<std::uint8_t> bytes(2 * std::size_t{entry.length} + 2);
  for (std::size_t i = 0; i < entry.length; i++) {
    bytes[2 * i] = static_cast<std::uint8_t>(entry.chars[i]);
  }
  return bytes;
}

// The entries' indices in the order of their keys: a radix sort on the keys' first 8
// bytes (linear, whatever order the file gives), then each run of equal first bytes
// sorted on the whole key.
std::vector<std::uint32_t> SortedOrder(const std::vector<Entry>& entries) {
  const std::size_t count = entries.size();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order(count), spare(count);
  for (std::size_t i = 0; i < count; i++) {
    order[i] = {OrderOf(entries[i].Key()), static_cast<std::uint32_t>(i)};
  }
  for (unsigned shift = 0; shift < 64; shift += 8) {
    std::size_t starts[257] = {};
    for (const auto& item : order) {
      starts[((item.first >> shift) & 0xFF) + 1]++;
    }
    if (starts[((order.empty() ? 0 : order[0].first >> shift) & 0xFF) + 1] == count) {
      continue; // every key has the same byte here
    }
    for (std::size_t digit = 1; digit < 257; digit++) {
      starts[digit] += starts[digit - 1];
    }
    for (const auto& item : order) {
      spare[starts[(item.first >> shift) & 0xFF]++] = item;
    }
    order.swap(spare);
  }
  for (std::size_t from = 0, to; from < count; from = to) {
    for (to = from + 1; to < count && order[to].first == order[from].first; to++) {
    }
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(from),
              order.begin() + static_cast<std::ptrdiff_t>(to), [&](const auto& a, const auto& b) {
                return entries[a.second].Key() < entries[b.second].Key();
              });
  }
  std::vector<std::uint32_t> indices(count);
  for (std::size_t i = 0; i < count; i++) {
    indices[i] = order[i].second;
  }
  return indices;
}

bool IsHeader(std::string_view line) {
  Cursor cursor{line};
  cursor.SkipSpace();
  if (line.substr(cursor.at, kHeader.size()) != kHeader) {
    return false;
  }
  cursor.at += kHeader.size();
  return cursor.EndsPlainly();
}

// The line that starts at `at`, without its LF.
std::string_view LineAt(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// Where the line after the one at `at` starts (the text's size after the last line).
std::size_t NextLine(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end + 1;
}

} // namespace

std::optional<PlainAttributeValues> ReadPlainAttributeValues(std::string_view text) {
  if (text.size() > UINT32_MAX) {
    return std::nullopt; // an entry keeps its sizes in 32 bits
  }
  // The header, on a line of its own. A multi-line string before it could hold the lines
  // that look like the table, so then the file is the TOML parser's.
  std::size_t at = 0;
  for (;; at = NextLine(text, at)) {
    if (at == text.size()) {
      return std::nullopt;
    }
    const std::string_view line = LineAt(text, at);
    if (line.find("\"\"\"") != std::string_view::npos ||
        line.find("'''") != std::string_view::npos) {
      return std::nullopt;
    }
    if (IsHeader(line)) {
      break;
    }
  }
  const std::size_t bodyStart = NextLine(text, at);
  std::vector<Entry> entries; // room for every line to the end: grown, it would be copied
  std::size_t lineCount = 0;
  for (at = bodyStart; at < text.size(); at = NextLine(text, at)) {
    lineCount++;
  }
  entries.reserve(lineCount);
  std::vector<std::uint8_t> lists; // the bytes of every list, one after another
  std::size_t lines = 0;
  at = bodyStart;
  for (std::size_t next; at < text.size(); at = next, lines++) {
    Cursor cursor{LineAt(text, at)};
    next = std::min(text.size(), at + cursor.line.size() + 1);
    cursor.SkipSpace();
    if (cursor.Peek() == '[') {
      break; // the next table
    }
    if (cursor.AtEnd() || cursor.Peek() == '#') {
      if (!cursor.EndsPlainly()) {
        return std::nullopt;
      }
      continue;
    }
    if (!ReadEntry(cursor, entries.emplace_back(), lists)) {
      return std::nullopt;
    }
  }
  // Sorted first, the entries go into the map each at its end, and a duplicate key is
  // found next to its first.
  const std::vector<std::uint32_t> order = SortedOrder(entries);
  PlainAttributeValues plain;
  const Entry* previous = nullptr;
  for (std::uint32_t index : order) {
    const Entry& entry = entries[index];
    const std::string_view key = entry.Key();
    if (previous != nullptr && key == previous->Key()) {
      return std::nullopt;
    }
    plain.values.emplace_hint(plain.values.end(), std::u16string(key.begin(), key.end()),
                              BytesOf(entry, lists));
    previous = &entry;
  }
  // Each blanked line keeps its LF, so that the lines after the table keep their numbers;
  // a table that ends the file needs none.
  plain.rest.reserve(bodyStart + lines + (text.size() - at));
  plain.rest.append(text.substr(0, bodyStart));
  if (at < text.size()) {
    plain.rest.append(lines, '\n');
    plain.rest.append(text.substr(at));
  }
  return plain;
}

} // namespace sim
