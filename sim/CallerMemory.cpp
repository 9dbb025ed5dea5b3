#include "sim/CallerMemory.h"

#include <cstring>
#include <new>
#include <sys/mman.h>

namespace sim {

namespace {
constexpr std::size_t kPage = 4096;
}

CallerMemory::~CallerMemory() {
  for (const Slot& slot : slots_) {
    munmap(slot.base, (slot.pages + 1) * kPage);
  }
}

void* CallerMemory::Place(const void* bytes, std::size_t size, std::size_t alignment,
                          std::string label, std::string note) {
  const std::size_t pages = size == 0 ? 1 : (size + kPage - 1) / kPage;
  Slot* slot = nullptr;
  for (Slot& candidate : slots_) {
    if (!candidate.used && candidate.pages == pages) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) {
    void* memory = mmap(nullptr, (pages + 1) * kPage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      throw std::bad_alloc();
    }
    auto* base = static_cast<std::uint8_t*>(memory);
    mprotect(base + pages * kPage, kPage, PROT_NONE);
    slots_.push_back({base, pages, false});
    slot = &slots_.back();
  }
  slot->used = true;
  std::uintptr_t guard = reinterpret_cast<std::uintptr_t>(slot->base) + pages * kPage;
  std::uintptr_t begin = (guard - size) & ~(std::uintptr_t{alignment} - 1);
  if (size != 0) {
    std::memcpy(reinterpret_cast<void*>(begin), bytes, size);
  }
  regions_.push_back({begin, size, std::move(label), std::move(note)});
  return reinterpret_cast<void*>(begin);
}

void CallerMemory::ReleaseAll() {
  for (Slot& slot : slots_) {
    slot.used = false;
  }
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
