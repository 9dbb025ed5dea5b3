// What an image must be before any of its code runs: an ELF shared object that imports
// nothing (it reaches the firmware only through the services it is handed and the bridge)
// and has no constructors of its own to run at load (driver code has none). In the
// sanitizer build the image imports that runtime's symbols and runs its constructors.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim {

// A driver image that is missing or that the loader refuses (dmarsim exits 66).
class ImageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Throws ImageError naming what is wrong with the image file: unreadable, not an ELF
// shared object, libraries it needs, the symbols it imports, its constructors.
void CheckImage(const std::filesystem::path& path);

} // namespace sim
