// Builds a HOB list the way the earlier boot phase leaves it: the hand-off record,
// GUID extension records, and the end-of-list record, in one buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Pi/PiHob.h"

namespace sim {

class HobBuilder {
public:
  // Adds a GUID HOB whose data holds these bytes (the record is padded to 8 bytes).
  void AddGuid(const EFI_GUID& name, std::span<const std::uint8_t> data);
  // Adds a GUID HOB of `size` zero bytes of data and returns that data, to be filled in
  // before the next record is added.
  std::span<std::uint8_t> AddGuid(const EFI_GUID& name, std::size_t size);
  // Adds a record of any type with this body after the generic header (for odd lists).
  void AddRaw(std::uint16_t type, std::span<const std::uint8_t> body);
  // Adds these bytes as they stand, whatever length their header claims (for broken lists).
  void AddBytes(std::span<const std::uint8_t> bytes);
  // The finished list; its address stays valid for the builder's lifetime.
  void* Build();
  std::size_t Size() const { return list_.size(); }
  // The records added so far (without the hand-off and end-of-list records), in order.
  const std::vector<std::vector<std::uint8_t>>& Records() const { return records_; }

private:
  std::vector<std::vector<std::uint8_t>> records_;
  std::vector<std::uint8_t> list_;
};

} // namespace sim
