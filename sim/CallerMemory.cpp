#include "sim/CallerMemory.h"

#include <cstring>
#include <new>
#include <sys/mman.h>

namespace sim {

namespace {
constexpr std::size_t kPage = 4096;

// Guarded mappings outlive the boots that use them: the spare ones, by size, so a boot
// after the first maps nothing.
struct SparePool {
  std::vector<std::pair<std::uint8_t*, std::size_t>> slots; // base, accessible pages
  ~SparePool() {
    for (auto [base, pages] : slots) {
      munmap(base, (pages + 1) * kPage);
    }
  }
};
SparePool gSpare;
} // namespace

CallerMemory::~CallerMemory() {
  ReleaseAll();
}

void* CallerMemory::Place(const void* bytes, std::size_t size, std::size_t alignment,
                          std::string label, std::string note) {
  const std::size_t pages = size == 0 ? 1 : (size + kPage - 1) / kPage;
  std::uint8_t* base = nullptr;
  for (std::size_t i = 0; i < gSpare.slots.size(); i++) {
    if (gSpare.slots[i].second == pages) {
      base = gSpare.slots[i].first;
      gSpare.slots.erase(gSpare.slots.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (base == nullptr) {
    void* memory = mmap(nullptr, (pages + 1) * kPage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      throw std::bad_alloc();
    }
    base = static_cast<std::uint8_t*>(memory);
    mprotect(base + pages * kPage, kPage, PROT_NONE);
  }
  slots_.push_back({base, pages});
  std::uintptr_t guard = reinterpret_cast<std::uintptr_t>(base) + pages * kPage;
  std::uintptr_t begin = (guard - size) & ~(std::uintptr_t{alignment} - 1);
  if (size != 0) {
    std::memcpy(reinterpret_cast<void*>(begin), bytes, size);
  }
  regions_.push_back({begin, size, std::move(label), std::move(note)});
  return reinterpret_cast<void*>(begin);
}

void CallerMemory::ReleaseAll() {
  for (const Slot& slot : slots_) {
    gSpare.slots.emplace_back(slot.base, slot.pages);
  }
  slots_.clear();
  regions_.clear();
}

const CallerMemory::Region* CallerMemory::Before(std::uintptr_t address) const {
  for (const Region& region : regions_) {
    std::uintptr_t end = region.begin + region.size;
    std::uintptr_t guard = (end + kPage - 1) & ~std::uintptr_t{kPage - 1};
    if (address >= end && address < guard + kPage) {
      return &region;
    }
  }
  return nullptr;
}

} // namespace sim
