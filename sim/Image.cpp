#include "sim/Image.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "sim/Sanitizer.h"

namespace sim {

std::filesystem::path Image::DefaultPath() {
  if (const char* configured = std::getenv("DMARSIM_IMAGE")) {
    return configured;
  }
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "DmaRemapDxe.so";
}

Image::Image(const std::filesystem::path& path) : path_(path) {
  if (!std::filesystem::exists(path)) {
    throw std::runtime_error("driver image not found: " + path.string());
  }
  // dlopen shares one instance per file, so every load goes through a fresh copy.
  static std::atomic<unsigned> serial{0};
  auto copy =
      std::filesystem::temp_directory_path() /
      ("dmarsim-image-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".so");
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  std::string loaded = copy;
  if constexpr (sanitizer::kAddress) {
    // Under the sanitizers the copy stays loaded, and readable through a descriptor kept
    // open, until exit: reports made later (leaks at exit included) still name the
    // driver's functions and lines.
    int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      loaded = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    }
  }
  handle_ = dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string error = handle_ == nullptr ? dlerror() : "";
  std::filesystem::remove(copy);
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load driver image " + path.string() + ": " + error);
  }
}

Image::~Image() {
  if (handle_ != nullptr && !sanitizer::kAddress) {
    dlclose(handle_);
  }
}

void* Image::Lookup(const char* name) const {
  return dlsym(handle_, name);
}

EFI_IMAGE_ENTRY_POINT Image::EntryPoint() const {
  auto entry = Symbol<EFI_IMAGE_ENTRY_POINT>("_ModuleEntryPoint");
  if (entry == nullptr) {
    throw std::runtime_error("driver image has no _ModuleEntryPoint: " + path_.string());
  }
  return entry;
}

} // namespace sim
