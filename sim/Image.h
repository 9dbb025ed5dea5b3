// A private copy of the driver's host image, loaded the way firmware loads a driver:
// its globals start as a loader leaves them, and two images can run side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Uefi/UefiSystemTable.h"

namespace sim {

class Image {
public:
  // DmaRemapDxe.so beside the running executable, or in ../lib/dmarsim/ from it (an
  // installed tool), unless DMARSIM_IMAGE says otherwise.
  static std::filesystem::path DefaultPath();

  // Throws ImageError when the file is missing or refused (sim/ImageCheck.h).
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
  // Puts the image's writable data (its globals) back as the loader left them, so one
  // loaded copy can serve many boots as if each had loaded it afresh.
  void Reset();
  // The image's writable data as it stands, segment after segment, and the address of the
  // byte at an index of that copy (for callers that compare the globals before and after).
  std::vector<std::uint8_t> Data() const;
  // Puts back writable data that Data() returned.
  void Restore(const std::vector<std::uint8_t>& data);
  std::uint8_t* DataAddress(std::size_t index) const;
  const std::filesystem::path& Path() const { return path_; }

private:
  struct Segment {
    std::uint8_t* address;
    std::vector<std::uint8_t> loaded; // the bytes as the loader left them
  };
  void SnapshotSegments();
  std::string LoadableCopy(const std::filesystem::path& path);

  std::filesystem::path path_;
  void* handle_ = nullptr;
  int fd_ = -1; // the in-memory copy the image was loaded from
  std::vector<Segment> segments_;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code_; // executable, [begin, end)
};

} // namespace sim
