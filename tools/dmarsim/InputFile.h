// A command's input file ("-": standard input), read whole or refused with the reason.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dmarsim {

// Throws InputError "cannot read PATH: reason" (what names the input, as "table").
std::string ReadInputFile(const std::string& path, const std::string& what);

inline std::span<const std::uint8_t> AsBytes(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

} // namespace dmarsim
