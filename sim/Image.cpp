#include "sim/Image.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/FaultTrap.h"
#include "sim/ImageCheck.h"
#include "sim/Sanitizer.h"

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

// The image's globals sit between the sanitizer's red zones, which no checked copy may
// touch; this one copies the bytes without looking (segments start page-aligned).
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
void CopyUnchecked(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  std::size_t i = 0;
  if (reinterpret_cast<std::uintptr_t>(to) % 8 == 0 &&
      reinterpret_cast<std::uintptr_t>(from) % 8 == 0) {
    auto* out = reinterpret_cast<volatile std::uint64_t*>(to);
    const auto* in = reinterpret_cast<const std::uint64_t*>(from);
    for (; i + 8 <= size; i += 8) {
      out[i / 8] = in[i / 8];
    }
  }
  volatile std::uint8_t* out = to;
  for (; i < size; i++) {
    out[i] = from[i];
  }
}

struct SegmentSearch {
  ElfW(Addr) base;
  std::vector<std::pair<std::uint8_t*, std::size_t>> writable;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code; // [begin, end)
};

int FindWritableSegments(dl_phdr_info* info, size_t, void* context) {
  auto* search = static_cast<SegmentSearch*>(context);
  if (info->dlpi_addr != search->base) {
    return 0;
  }
  // The loader makes the start of the data (the relocated read-only part) read-only.
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t relroEnd = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_GNU_RELRO) {
      relroEnd = (info->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(page - 1);
    }
  }
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0) {
      std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
      search->code.emplace_back(start, start + header.p_memsz);
    }
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) == 0) {
      continue;
    }
    std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
    std::uintptr_t end = start + header.p_memsz;
    if (relroEnd > start) {
      start = relroEnd < end ? relroEnd : end;
    }
    if (end > start) {
      search->writable.emplace_back(reinterpret_cast<std::uint8_t*>(start), end - start);
    }
  }
  return 1;
}

} // namespace

// DMARSIM_IMAGE, else the image beside the executable (as the build leaves them), else the
// one installed with it: PREFIX/lib/dmarsim/ beside PREFIX/bin/.
std::filesystem::path Image::DefaultPath() {
  if (const char* configured = std::getenv("DMARSIM_IMAGE")) {
    return configured;
  }
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto beside = self.parent_path() / "DmaRemapDxe.so";
  const auto installed = self.parent_path().parent_path() / "lib" / "dmarsim" / "DmaRemapDxe.so";
  return !std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)
             ? installed
             : beside;
}

// dlopen shares one instance per file (matched by name or by the file itself), and one
// that could not be unloaded would come back with its globals as they were left. So the
// image file itself is loaded when no instance of it is loaded; otherwise (two images side
// by side) the kernel copies the file into an anonymous in-memory file of its own, and that
// is loaded. No file is written or removed per boot. The copy's descriptor stays open while
// the image is loaded, so a debugger or symbolizer can still read it by its name.
Image::Image(const std::filesystem::path& path) : path_(path) {
  CheckImage(path); // before any of its code can run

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
    throw ImageError("cannot load driver image " + path.string() + ": " + error);
  }
  SnapshotSegments();
}

// The in-memory copy's name; a descriptor number whose earlier copy is still loaded is
// skipped, since the loader would match the name.
std::string Image::LoadableCopy(const std::filesystem::path& path) {
  fd_ = MemoryFile(path);
  for (;;) {
    if (fd_ < 0) {
      throw ImageError("cannot copy driver image " + path.string() + ": " + std::strerror(errno));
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

// Under the sanitizers an image stays loaded, and its in-memory copy open, until exit:
// reports made later (leaks at exit included) still name the driver's functions and lines.
Image::~Image() {
  for (const auto& range : code_) {
    RemoveImageCode(range.first);
  }
  if constexpr (sanitizer::kAddress) {
    return;
  }
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
  if (fd_ >= 0) {
    close(fd_);
  }
}

void Image::SnapshotSegments() {
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    return;
  }
  SegmentSearch search{map->l_addr, {}, {}};
  dl_iterate_phdr(FindWritableSegments, &search);
  code_ = search.code;
  for (const auto& [begin, end] : code_) {
    AddImageCode(begin, end);
  }
  for (const auto& [address, size] : search.writable) {
    Segment segment{address, std::vector<std::uint8_t>(size)};
    CopyUnchecked(segment.loaded.data(), address, size);
    segments_.push_back(std::move(segment));
  }
}

std::vector<std::uint8_t> Image::Data() const {
  std::size_t size = 0;
  for (const Segment& segment : segments_) {
    size += segment.loaded.size();
  }
  std::vector<std::uint8_t> bytes(size);
  std::size_t at = 0;
  for (const Segment& segment : segments_) {
    CopyUnchecked(bytes.data() + at, segment.address, segment.loaded.size());
    at += segment.loaded.size();
  }
  return bytes;
}

void Image::Restore(const std::vector<std::uint8_t>& data) {
  std::size_t at = 0;
  for (const Segment& segment : segments_) {
    const std::size_t size = std::min(segment.loaded.size(), data.size() - at);
    CopyUnchecked(segment.address, data.data() + at, size);
    at += size;
  }
}

std::uint8_t* Image::DataAddress(std::size_t index) const {
  for (const Segment& segment : segments_) {
    if (index < segment.loaded.size()) {
      return segment.address + index;
    }
    index -= segment.loaded.size();
  }
  return nullptr;
}

void Image::Reset() {
  for (Segment& segment : segments_) {
    CopyUnchecked(segment.address, segment.loaded.data(), segment.loaded.size());
  }
}

void* Image::Lookup(const char* name) const {
  return dlsym(handle_, name);
}

EFI_IMAGE_ENTRY_POINT Image::EntryPoint() const {
  auto entry = Symbol<EFI_IMAGE_ENTRY_POINT>("_ModuleEntryPoint");
  if (entry == nullptr) {
    throw ImageError("driver image has no _ModuleEntryPoint: " + path_.string());
  }
  return entry;
}

} // namespace sim
