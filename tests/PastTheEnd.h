// A value planted just past a table (read-only or not) while it lives, so that a read beyond the
// table's last entry finds something that tells. The bytes there are restored after. The
// sanitizer build plants nothing: its guard after the table already reports such a read.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "sim/Sanitizer.h"

namespace test {

// The protection of the mapping that holds Address, from the process's own map.
inline int ProtectionAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::uintptr_t begin = 0, end = 0;
  char dash = 0;
  std::string perms, rest;
  while (maps >> std::hex >> begin >> dash >> end >> perms && std::getline(maps, rest)) {
    if (begin <= at && at < end) {
      return (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
             (perms[2] == 'x' ? PROT_EXEC : 0);
    }
  }
  return PROT_READ;
}

template <typename T>
class PlantedPastTheEnd {
public:
  PlantedPastTheEnd(const void* end, const T& value)
      : at_(static_cast<std::uint8_t*>(const_cast<void*>(end))) {
    if (sim::sanitizer::kAddress) {
      return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    first_ = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at_) & ~(page - 1));
    length_ = reinterpret_cast<std::uintptr_t>(at_ + sizeof(T)) -
              reinterpret_cast<std::uintptr_t>(first_);
    protection_ = ProtectionAt(at_);
    EXPECT_EQ(mprotect(first_, length_, protection_ | PROT_WRITE), 0);
    std::memcpy(saved_, at_, sizeof(T));
    std::memcpy(at_, &value, sizeof(T));
  }
  ~PlantedPastTheEnd() {
    if (first_ == nullptr) {
      return;
    }
    std::memcpy(at_, saved_, sizeof(T));
    mprotect(first_, length_, protection_);
  }
  PlantedPastTheEnd(const PlantedPastTheEnd&) = delete;
  PlantedPastTheEnd& operator=(const PlantedPastTheEnd&) = delete;

private:
  std::uint8_t* at_;
  void* first_ = nullptr;
  std::size_t length_ = 0;
  int protection_ = PROT_READ;
  std::uint8_t saved_[sizeof(T)] = {};
};

} // namespace test
