// Bytes as `hexdump -C` shows them: 16 a line with an ASCII column, a line equal to the
// one before it squeezed into "*", and the end offset on the last line.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace dmarsim {

// Offsets count from base (the first byte's offset in what it was read from).
void HexDump(const std::vector<std::uint8_t>& bytes, std::uint64_t base, std::ostream& out);

} // namespace dmarsim
