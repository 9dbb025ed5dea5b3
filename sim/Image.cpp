#include "sim/Image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

// The image file's bytes, read once per process (and again only when the file changes).
const std::vector<char>& ImageBytes(const std::filesystem::path& path) {
  struct Cached {
    std::filesystem::file_time_type written;
    std::uintmax_t size = 0;
    std::vector<char> bytes;
  };
  static std::mutex lock;
  static std::map<std::filesystem::path, Cached> cache;
  std::lock_guard<std::mutex> guard(lock);
  const auto written = std::filesystem::last_write_time(path);
  const auto size = std::filesystem::file_size(path);
  Cached& entry = cache[path];
  if (entry.bytes.empty() || entry.written != written || entry.size != size) {
    std::ifstream file(path, std::ios::binary);
    entry.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    entry.written = written;
    entry.size = size;
  }
  return entry.bytes;
}

std::string FdPath(int fd) {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

// An anonymous in-memory file holding the bytes; -1 when it cannot be made.
int MemoryFile(const std::vector<char>& bytes) {
  int fd = memfd_create("DmaRemapDxe.so", MFD_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(written);
  }
  return fd;
}

} // namespace

std::filesystem::path Image::DefaultPath() {
  if (const char* configured = std::getenv("DMARSIM_IMAGE")) {
    return configured;
  }
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "DmaRemapDxe.so";
}

// dlopen shares one instance per file, so every load goes through a file of its own: an
// in-memory copy, with no file system work per boot. The descriptor stays open while the
// image is loaded, so a debugger or symbolizer can still read the file by its name.
Image::Image(const std::filesystem::path& path) : path_(path) {
  if (!std::filesystem::exists(path)) {
    throw std::runtime_error("driver image not found: " + path.string());
  }
  fd_ = MemoryFile(ImageBytes(path));
  if (fd_ < 0) {
    throw std::runtime_error("cannot copy driver image " + path.string() + ": " +
                             std::strerror(errno));
  }
  // The loader also matches images by name: a descriptor number whose earlier image is
  // still loaded (one that could not be unloaded) would hand back that image, globals and
  // all. Such a number is skipped.
  for (std::string name = FdPath(fd_);; name = FdPath(fd_)) {
    void* lingering = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lingering == nullptr) {
      break;
    }
    dlclose(lingering);
    int other = fcntl(fd_, F_DUPFD_CLOEXEC, fd_ + 1);
    close(fd_);
    fd_ = other;
    if (fd_ < 0) {
      throw std::runtime_error("cannot copy driver image " + path.string() + ": " +
                               std::strerror(errno));
    }
  }
  handle_ = dlopen(FdPath(fd_).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    std::string error = dlerror();
    close(fd_);
    throw std::runtime_error("cannot load driver image " + path.string() + ": " + error);
  }
}

Image::~Image() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
  if (fd_ >= 0) {
    close(fd_);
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
