#include "sim/Image.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdexcept>
#include <unistd.h>

#include "sim/Sanitizer.h"

namespace sim {

namespace {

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
  SnapshotSegments();
}

void Image::SnapshotSegments() {
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    return;
  }
  SegmentSearch search{map->l_addr, {}};
  dl_iterate_phdr(FindWritableSegments, &search);
  for (const auto& [address, size] : search.writable) {
    Segment segment{address, std::vector<std::uint8_t>(size)};
    CopyUnchecked(segment.loaded.data(), address, size);
    segments_.push_back(std::move(segment));
  }
}

void Image::Reset() {
  for (Segment& segment : segments_) {
    CopyUnchecked(segment.address, segment.loaded.data(), segment.loaded.size());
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
