#include "sim/Image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

std::string FdPath(int fd) {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

// An anonymous in-memory file holding a copy of the image file, copied by the kernel (the
// bytes never pass through this process); -1 with errno set when it cannot be made.
int MemoryFile(const std::filesystem::path& path) {
  int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    return -1;
  }
  struct stat status {};
  int fd = fstat(source, &status) == 0 ? memfd_create("DmaRemapDxe.so", MFD_CLOEXEC) : -1;
  for (off_t done = 0; fd >= 0 && done < status.st_size;) {
    ssize_t copied = sendfile(fd, source, &done, static_cast<std::size_t>(status.st_size - done));
    if (copied < 0 && errno == EINTR) {
      continue;
    }
    if (copied <= 0) {
      close(fd);
      fd = -1;
    }
  }
  const int error = errno;
  close(source);
  errno = error;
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

// dlopen shares one instance per file (matched by name or by the file itself), and one
// that could not be unloaded would come back with its globals as they were left. So the
// image file itself is loaded when no instance of it is loaded; otherwise (two images side
// by side) the kernel copies the file into an anonymous in-memory file of its own, and that
// is loaded. No file is written or removed per boot. The copy's descriptor stays open while
// the image is loaded, so a debugger or symbolizer can still read it by its name.
Image::Image(const std::filesystem::path& path) : path_(path) {
  if (!std::filesystem::exists(path)) {
    throw std::runtime_error("driver image not found: " + path.string());
  }
  std::string name = std::filesystem::absolute(path).string();
  if (void* loaded = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD); loaded != nullptr) {
    dlclose(loaded);
    name = LoadableCopy(path);
  }
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    std::string error = dlerror();
    if (fd_ >= 0) {
      close(fd_);
    }
    throw std::runtime_error("cannot load driver image " + path.string() + ": " + error);
  }
}

// The in-memory copy's name; a descriptor number whose earlier copy is still loaded is
// skipped, since the loader would match the name.
std::string Image::LoadableCopy(const std::filesystem::path& path) {
  fd_ = MemoryFile(path);
  for (;;) {
    if (fd_ < 0) {
      throw std::runtime_error("cannot copy driver image " + path.string() + ": " +
                               std::strerror(errno));
    }
    std::string name = FdPath(fd_);
    void* lingering = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lingering == nullptr) {
      return name;
    }
    dlclose(lingering);
    int other = fcntl(fd_, F_DUPFD_CLOEXEC, fd_ + 1);
    close(fd_);
    fd_ = other;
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
