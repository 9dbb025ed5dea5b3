// Reading a whole input file (a profile, a table) with the system's reason on failure.
#pragma once

#include <filesystem>
#include <string>

namespace sim {

// Reads path into bytes. On failure returns false and sets reason to the system's text
// ("No such file or directory", "Permission denied", "Is a directory", ...).
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& reason);

} // namespace sim
