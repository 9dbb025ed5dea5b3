#include "sim/DriverArena.h"

#include <algorithm>
#include <sys/mman.h>

#include "sim/Sanitizer.h"

#ifdef SIM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace sim {

namespace {

// Address space reserved at a time (inaccessible until handed out), and in all.
constexpr std::size_t kChunk = std::size_t{256} << 20;
constexpr std::size_t kLowChunk = std::size_t{16} << 20;
constexpr std::size_t kReservedLimit = std::size_t{64} << 30;
// Freed slots larger than this give their memory back to the host at once.
constexpr std::size_t kKeptTouched = 64 * 1024;

void Poison(const void* address, std::size_t size) {
#ifdef SIM_ADDRESS_SANITIZER
  __asan_poison_memory_region(address, size);
#else
  (void)address;
  (void)size;
#endif
}

void Unpoison(const void* address, std::size_t size) {
#ifdef SIM_ADDRESS_SANITIZER
  __asan_unpoison_memory_region(address, size);
#else
  (void)address;
  (void)size;
#endif
}

} // namespace

DriverArena::~DriverArena() {
  for (const Chunk& chunk : chunks_) {
    Unpoison(chunk.base, chunk.size);
    munmap(chunk.base, chunk.size);
  }
}

std::uint8_t* DriverArena::NewSlot(std::size_t pages, bool low) {
  const std::size_t bytes = (pages + 1) * kPage;
  Chunk* chunk = nullptr;
  for (Chunk& candidate : chunks_) {
    if (candidate.low == low && candidate.size - candidate.used >= bytes) {
      chunk = &candidate;
      break;
    }
  }
  if (chunk == nullptr) {
    const std::size_t size = std::max(bytes, low ? kLowChunk : kChunk);
    if (reserved_ + size > kReservedLimit) {
      return nullptr;
    }
    // MAP_32BIT: the host's way to get memory below 4 GiB (below 2 GiB, in fact).
    void* base = mmap(nullptr, size, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (low ? MAP_32BIT : 0), -1, 0);
    if (base == MAP_FAILED) {
      return nullptr;
    }
    reserved_ += size;
    chunks_.push_back({static_cast<std::uint8_t*>(base), size, 0, low});
    chunk = &chunks_.back();
  }
  std::uint8_t* slot = chunk->base + chunk->used;
  // The guard page after the slot stays as reserved: inaccessible.
  if (mprotect(slot, pages * kPage, PROT_READ | PROT_WRITE) != 0) {
    return nullptr;
  }
  chunk->used += bytes;
  return slot;
}

void* DriverArena::Allocate(std::size_t size, bool pages, bool below4G) {
  const std::size_t granule = pages ? kPage : kPoolAlignment;
  if (size > kLimit) {
    return nullptr;
  }
  // A zero-byte pool block still has an address of its own.
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + granule - 1) / granule * granule;
  const std::size_t count = (rounded + kPage - 1) / kPage;
  if (heldBytes_ + count * kPage > kLimit) {
    return nullptr;
  }
  std::uint8_t* base = nullptr;
  auto spare = spare_.find({count, below4G});
  if (spare != spare_.end() && !spare->second.empty() &&
      mprotect(spare->second.back(), count * kPage, PROT_READ | PROT_WRITE) == 0) {
    base = spare->second.back();
    spare->second.pop_back();
  } else {
    base = NewSlot(count, below4G);
    if (base == nullptr) {
      return nullptr;
    }
  }
  std::uint8_t* block = base + count * kPage - rounded;
  Unpoison(base, count * kPage);
  Poison(base, static_cast<std::size_t>(block - base));
  Poison(block + size, rounded - size);
  held_[block] = {base, count, below4G};
  heldBytes_ += count * kPage;
  return block;
}

void DriverArena::Free(void* block) {
  auto held = held_.find(block);
  if (held == held_.end()) {
    return;
  }
  const Held slot = held->second;
  held_.erase(held);
  heldBytes_ -= slot.pages * kPage;
  // Inaccessible again, so a use after the free faults; a large one's memory goes back.
  if (slot.pages * kPage > kKeptTouched) {
    madvise(slot.base, slot.pages * kPage, MADV_DONTNEED);
  }
  Poison(slot.base, slot.pages * kPage);
  if (mprotect(slot.base, slot.pages * kPage, PROT_NONE) == 0) {
    spare_[{slot.pages, slot.low}].push_back(slot.base);
  }
}

} // namespace sim
