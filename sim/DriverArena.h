// The memory a boot's driver allocates (pool and pages), mapped for the boot apart from the
// simulator's own heap. Every block ends against an inaccessible guard page: a pool
// block's end, rounded up to the pool's 8-byte alignment, is flush against it, and pages
// have it after their last page. So a write past a block faults at its first byte instead
// of reaching other memory, and a copy the simulator makes for the driver can be checked
// against the block it starts in. Under the address sanitizer the slack before the guard
// and the freed blocks are poisoned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace sim {

class DriverArena {
public:
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kPoolAlignment = 8;
  // All the driver may hold at once; more fails as a firmware out of memory would.
  static constexpr std::size_t kLimit = std::size_t{1} << 30;

  DriverArena() = default;
  ~DriverArena();
  DriverArena(const DriverArena&) = delete;
  DriverArena& operator=(const DriverArena&) = delete;

  // A block of size bytes: a pool block ends at its guard (rounded up to kPoolAlignment),
  // pages start on a page and have the guard after the last one; below4G puts the block
  // below 4 GiB. Null when it cannot be had: a size whose arithmetic overflows, the limit
  // above, or a mapping (guard included) the host refuses.
  void* Allocate(std::size_t size, bool pages, bool below4G);
  // Gives back a block Allocate returned: it becomes inaccessible (a use after the free
  // faults) and its pages wait for a block of the same shape.
  void Free(void* block);

private:
  struct Chunk {
    std::uint8_t* base;
    std::size_t size; // reserved bytes, all inaccessible until handed out
    std::size_t used;
    bool low;
  };
  struct Held {
    std::uint8_t* base; // the slot's first accessible page
    std::size_t pages;  // accessible pages; the guard follows
    bool low;
  };
  // A fresh slot of pages accessible pages and a guard, or null.
  std::uint8_t* NewSlot(std::size_t pages, bool low);

  std::vector<Chunk> chunks_;
  std::size_t reserved_ = 0; // bytes of all chunks
  // Freed slots by shape (accessible pages, below 4 GiB), for reuse.
  std::map<std::pair<std::size_t, bool>, std::vector<std::uint8_t*>> spare_;
  std::map<const void*, Held> held_; // by the address handed out
  std::size_t heldBytes_ = 0;        // accessible bytes of the held blocks
};

} // namespace sim
