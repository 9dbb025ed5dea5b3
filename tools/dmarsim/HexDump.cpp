/*
 * Prints each 16-byte line with its offset, hex bytes and ASCII column, and folds runs of equal
 * lines.
 */
#include "tools/dmarsim/HexDump.h"

#include <algorithm>
#include <cstring>

#include "sim/Text.h"

namespace dmarsim {

void HexDump(const std::vector<std::uint8_t>& bytes, std::uint64_t base, std::ostream& out) {
  bool squeezing = false;
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    const std::size_t count = std::min<std::size_t>(16, bytes.size() - line);
    // A short last line is always printed. Of 48 zero bytes from base 0, the first line shows, one
    // "*" covers the rest, and 00000030 ends the dump.
    if (line >= 16 && count == 16 && std::memcmp(&bytes[line], &bytes[line - 16], 16) == 0) {
      if (!squeezing) {
        out << "*\n";
        squeezing = true;
      }
      continue;
    }
    squeezing = false;
    std::string text = sim::Sprintf("%08llx ", static_cast<unsigned long long>(base + line));
    std::string ascii;
    for (std::size_t i = 0; i < 16; i++) {
      text += i == 8 ? "  " : " ";
      if (i < count) {
        const std::uint8_t byte = bytes[line + i];
        text += sim::Sprintf("%02x", byte);
        ascii += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
      } else {
        // Blanks for absent bytes keep the ASCII column in place.
        text += "  ";
      }
    }
    out << text << "  |" << ascii << "|\n";
  }
  // Empty input prints just this line.
  out << sim::Sprintf("%08llx\n", static_cast<unsigned long long>(base + bytes.size()));
}

} // namespace dmarsim
