// Memory that a simulated caller (a platform driver) hands the driver: records, scope
// arrays and path lists. Each object ends flush against an inaccessible guard page, so a
// read past its end faults at the first byte, and the fault can say whose object it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class CallerMemory {
public:
  struct Region {
    std::uintptr_t begin;
    std::size_t size;
    std::string label; // what the object is, e.g. "the scope array of remap 'stack 0'"
    std::string note;  // why reading past it is the caller's error, when it is
  };

  CallerMemory() = default;
  ~CallerMemory();
  CallerMemory(const CallerMemory&) = delete;
  CallerMemory& operator=(const CallerMemory&) = delete;

  // A copy of the bytes, ending at a guard page (alignment: a power of two the size is a
  // multiple of, so nothing lies between the object and the guard).
  void* Place(const void* bytes, std::size_t size, std::size_t alignment, std::string label,
              std::string note = {});
  template <typename T>
  T* Place(const T& object, std::string label, std::string note = {}) {
    return static_cast<T*>(
        Place(&object, sizeof(T), alignof(T), std::move(label), std::move(note)));
  }
  // The caller is done with everything placed; the pages are kept for the next caller
  // (of any boot).
  void ReleaseAll();

  // The object whose guard page holds the address, or null.
  const Region* Before(std::uintptr_t address) const;

private:
  struct Slot {
    std::uint8_t* base;
    std::size_t pages; // accessible pages; the guard page follows
  };
  std::vector<Slot> slots_;
  std::vector<Region> regions_;
};

} // namespace sim
