#include "sim/Firmware.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "sim/BoundedLog.h"
#include "sim/DriverMemory.h"

namespace sim {

namespace {

// Pool memory is filled with this pattern, so a buffer used as if it were zeroed shows.
constexpr std::uint8_t kPoolFill = 0xAF;

} // namespace

// Memory.

bool Firmware::NextAllocationFails(std::size_t size, bool pages, EFI_MEMORY_TYPE type) {
  // The serial advances for refused requests as well, so numbering does not shift when a fault is
  // injected: refusing number 5 leaves the next request as number 6.
  ++allocationSerial_;
  bool fails = failAllocations_.count(allocationSerial_) != 0;
  if (fails) {
    refused_.push_back({allocationSerial_, nullptr, size, pages, type});
  }
  return fails;
}

EFI_STATUS Firmware::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (buffer == nullptr || type >= EfiMaxMemoryType || type == EfiConventionalMemory) {
    return EFI_INVALID_PARAMETER;
  }
  DriverMemory& driver = DriverMemory::Current();
  if (!driver.Write(buffer, nullptr, "AllocatePool's Buffer")) {
    return EFI_INVALID_PARAMETER;
  }
  if (NextAllocationFails(size, false, type)) {
    return EFI_OUT_OF_RESOURCES;
  }
  void* memory = arena_.Allocate(size, false, false);
  if (memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(memory, kPoolFill, size);
  ledger_[memory] = {allocationSerial_, memory, size, false, type};
  Remember(ledger_[memory]);
  if (!driver.Write(buffer, memory, "AllocatePool's Buffer")) {
    FreePool(memory);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

void Firmware::Remember(const Allocation& allocation) {
  history_.push_back(allocation);
  // Trimming waits until the log is twice what the last trim kept, or twice the limit if that is
  // larger. Without the floor, a boot holding many old allocations would rescan them on each new
  // one.
  if (history_.size() <= 2 * std::max(kLogLimit, historyFloor_)) {
    return;
  }
  // The recent ones stay, and the older ones still held.
  const auto recent = history_.end() - static_cast<std::ptrdiff_t>(kLogLimit);
  auto kept = std::remove_if(history_.begin(), recent, [&](const Allocation& old) {
    auto held = ledger_.find(old.address);
    // An address can be reused after a release, so the serial decides whether the ledger entry is
    // this allocation or a later one.
    return held == ledger_.end() || held->second.serial != old.serial;
  });
  history_.erase(kept, recent);
  historyFloor_ = history_.size();
}

EFI_STATUS Firmware::FreePool(VOID* buffer) {
  auto it = ledger_.find(buffer);
  if (buffer == nullptr || it == ledger_.end() || it->second.pages) {
    return EFI_INVALID_PARAMETER;
  }
  arena_.Free(buffer);
  ledger_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                   EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || type >= MaxAllocateType || memoryType >= EfiMaxMemoryType ||
      pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (type == AllocateAddress) {
    return EFI_NOT_FOUND; // fixed addresses are not offered on the host
  }
  if (pages > DriverArena::kLimit / EFI_PAGE_SIZE) {
    return EFI_OUT_OF_RESOURCES; // more than the arena holds, or a size that would wrap
  }
  if (NextAllocationFails(pages * EFI_PAGE_SIZE, true, memoryType)) {
    return EFI_OUT_OF_RESOURCES;
  }
  DriverMemory& driver = DriverMemory::Current();
  EFI_PHYSICAL_ADDRESS limit = ~0ULL;
  if (type == AllocateMaxAddress && !driver.Read(memory, &limit, "AllocatePages's Memory")) {
    return EFI_INVALID_PARAMETER;
  }
  const std::size_t size = pages * EFI_PAGE_SIZE;
  void* address = arena_.Allocate(size, true, limit <= 0xFFFFFFFFULL);
  if (address == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (reinterpret_cast<EFI_PHYSICAL_ADDRESS>(address) + size - 1 > limit) {
    arena_.Free(address);
    return EFI_NOT_FOUND;
  }
  ledger_[address] = {allocationSerial_, address, size, true, memoryType};
  Remember(ledger_[address]);
  if (!driver.Write(memory, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(address),
                    "AllocatePages's Memory")) {
    FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(address), pages);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto it = ledger_.find(reinterpret_cast<void*>(memory));
  if (it == ledger_.end() || !it->second.pages || it->second.size != pages * EFI_PAGE_SIZE) {
    return EFI_NOT_FOUND;
  }
  arena_.Free(reinterpret_cast<void*>(memory));
  ledger_.erase(it);
  return EFI_SUCCESS;
}

const Allocation* Firmware::AllocationAt(const void* address) const {
  auto after = ledger_.upper_bound(address);
  if (after == ledger_.begin()) {
    return nullptr;
  }
  const Allocation& allocation = std::prev(after)->second;
  const auto* begin = static_cast<const std::uint8_t*>(allocation.address);
  const auto* at = static_cast<const std::uint8_t*>(address);
  return at < begin + std::max<std::size_t>(allocation.size, 1) ? &allocation : nullptr;
}

std::vector<Allocation> Firmware::Outstanding() const {
  std::vector<Allocation> list;
  for (const auto& [address, allocation] : ledger_) {
    list.push_back(allocation);
  }
  // The ledger is ordered by address, so sorting by serial restores allocation order.
  std::sort(list.begin(), list.end(),
            [](const Allocation& a, const Allocation& b) { return a.serial < b.serial; });
  return list;
}

} // namespace sim
