// Reading a whole input file (a profile, a table) with the system's reason on failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace sim {

// Inputs are small; the limit stops a device such as /dev/zero from filling memory.
inline constexpr std::size_t kMaxInputFileSize = 64 << 20;

// Reads path into bytes. On failure returns false and sets reason to the system's text
// ("No such file or directory", "Permission denied", "Is a directory", ...), or says the
// file is larger than limit.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& reason,
                   std::size_t limit = kMaxInputFileSize);

// Like ReadWholeFile for a command's input: "-" reads standard input to its end; any other
// path must name a regular file (a FIFO or a device would block or never end), refused
// before a byte is read.
bool ReadInput(const std::string& path, std::string& bytes, std::string& reason,
               std::size_t limit = kMaxInputFileSize);

} // namespace sim
