/*
 * Places copies of caller objects so that each ends at an inaccessible page, and later tells which
 * object a faulting address lies just behind. Place takes a slot from a process-wide pool of
 * spares or maps a new one, and records both the slot and the object's region. ReleaseAll returns
 * the slots to the pool and forgets the regions, so Before can name an object only until then.
 */
#include "sim/CallerMemory.h"

#include <cstring>
#include <map>
#include <sys/mman.h>

#include "sim/profile/ProfileTable.h"

namespace sim {

namespace {
constexpr std::size_t kPage = 4096;

// Guarded mappings outlive the boots that use them: the spare ones, by their count of
// accessible pages, so a boot after the first maps nothing.
struct SparePool {
  std::map<std::size_t, std::vector<std::uint8_t*>> slots;
  ~SparePool() {
    for (const auto& [pages, bases] : slots) {
      for (std::uint8_t* base : bases) {
        // The count leaves out the guard page, so one is added to unmap the whole slot.
        munmap(base, (pages + 1) * kPage);
      }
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
  // Rounds up to whole pages: 4096 bytes take one page and 4097 take two. An empty object still
  // gets a page, so that it has a guard.
  const std::size_t pages = size == 0 ? 1 : (size + kPage - 1) / kPage;
  std::uint8_t* base = nullptr;
  if (auto spare = gSpare.slots.find(pages);
      spare != gSpare.slots.end() && !spare->second.empty()) {
    // A spare still has its guard page protected, but also its old contents: bytes in front of the
    // new object may be left from an earlier one.
    base = spare->second.back();
    spare->second.pop_back();
  } else {
    void* memory = mmap(nullptr, (pages + 1) * kPage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED &&
        mprotect(static_cast<std::uint8_t*>(memory) + pages * kPage, kPage, PROT_NONE) != 0) {
      munmap(memory, (pages + 1) * kPage);
      memory = MAP_FAILED;
    }
    if (memory == MAP_FAILED) {
      // An object without its guard could be read past unseen: none is handed over.
      throw ProfileError("cannot hand over " + label +
                         " with a guard page after it: the host refused another mapping "
                         "(its limit is vm.max_map_count)");
    }
    base = static_cast<std::uint8_t*>(memory);
  }
  slots_.push_back({base, pages});
  std::uintptr_t guard = reinterpret_cast<std::uintptr_t>(base) + pages * kPage;
  // The object is placed back from the guard: 24 bytes aligned to 8 begin at guard - 24 and end
  // exactly at it. An empty object begins at the guard itself, so reading even one byte through
  // its pointer faults.
  std::uintptr_t begin = (guard - size) & ~(std::uintptr_t{alignment} - 1);
  if (size != 0) {
    std::memcpy(reinterpret_cast<void*>(begin), bytes, size);
  }
  regions_.push_back({begin, size, std::move(label), std::move(note)});
  return reinterpret_cast<void*>(begin);
}

void CallerMemory::ReleaseAll() {
  for (const Slot& slot : slots_) {
    gSpare.slots[slot.pages].push_back(slot.base);
  }
  slots_.clear();
  regions_.clear();
}

const CallerMemory::Region* CallerMemory::Before(std::uintptr_t address) const {
  for (const Region& region : regions_) {
    std::uintptr_t end = region.begin + region.size;
    // For an object flush with its guard, end is already a page boundary and stays as it is: an
    // end of 0x5000 matches addresses 0x5000 to 0x5FFF.
    std::uintptr_t guard = (end + kPage - 1) & ~std::uintptr_t{kPage - 1};
    if (address >= end && address < guard + kPage) {
      return &region;
    }
  }
  return nullptr;
}

} // namespace sim
