// A private copy of the driver's host image, loaded the way firmware loads a driver:
// its globals start as a loader leaves them, and two images can run side by side.
#pragma once

#include <filesystem>
#include <string>

#include "Uefi/UefiSystemTable.h"

namespace sim {

class Image {
public:
  // DmaRemapDxe.so beside the running executable, unless DMARSIM_IMAGE says otherwise.
  static std::filesystem::path DefaultPath();

  explicit Image(const std::filesystem::path& path = DefaultPath());
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  void* Lookup(const char* name) const; // null when absent
  template <typename T>
  T Symbol(const char* name) const {
    return reinterpret_cast<T>(Lookup(name));
  }
  EFI_IMAGE_ENTRY_POINT EntryPoint() const;
  const std::filesystem::path& Path() const { return path_; }

private:
  std::string LoadableCopy(const std::filesystem::path& path);

  std::filesystem::path path_;
  void* handle_ = nullptr;
  int fd_ = -1; // the in-memory copy the image was loaded from
};

} // namespace sim
