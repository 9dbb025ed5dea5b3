/*
 * Collects records as byte vectors in the order they are added, then joins them into one
 * contiguous list between a handoff record and an end marker. The list is a copy, so records
 * changed or added after Build appear only once it is called again.
 */
#include "sim/HobBuilder.h"

#include <cstring>

namespace sim {

namespace {
// A record of this type with room for a body of bodySize zero bytes after its header.
std::vector<std::uint8_t> Record(std::uint16_t type, std::size_t bodySize) {
  // Rounds the whole record up to a multiple of 8, so the next header starts aligned. A 20-byte
  // body gives 8 + 20 + 7 = 35, rounded down to 32, which leaves 4 zero bytes of padding.
  std::size_t length = (sizeof(EFI_HOB_GENERIC_HEADER) + bodySize + 7) & ~std::size_t{7};
  std::vector<std::uint8_t> bytes(length, 0);
  EFI_HOB_GENERIC_HEADER header = {type, static_cast<UINT16>(length), 0};
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

std::vector<std::uint8_t> Record(std::uint16_t type, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> bytes = Record(type, body.size());
  if (!body.empty()) { // an empty body has no storage to copy from
    std::memcpy(bytes.data() + sizeof(EFI_HOB_GENERIC_HEADER), body.data(), body.size());
  }
  return bytes;
}
} // namespace

void HobBuilder::AddGuid(const EFI_GUID& name, std::span<const std::uint8_t> data) {
  std::span<std::uint8_t> room = AddGuid(name, data.size());
  if (!data.empty()) {
    std::memcpy(room.data(), data.data(), data.size());
  }
}

std::span<std::uint8_t> HobBuilder::AddGuid(const EFI_GUID& name, std::size_t size) {
  std::vector<std::uint8_t>& record =
      records_.emplace_back(Record(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_GUID) + size));
  const std::size_t nameAt = sizeof(EFI_HOB_GENERIC_HEADER);
  std::memcpy(record.data() + nameAt, &name, sizeof(name));
  // The span covers just the data after the name, without the padding, and points into the stored
  // record so the caller can fill it in place.
  return {record.data() + nameAt + sizeof(name), size};
}

void HobBuilder::AddRaw(std::uint16_t type, std::span<const std::uint8_t> body) {
  records_.push_back(Record(type, body));
}

void HobBuilder::AddBytes(std::span<const std::uint8_t> bytes) {
  // These bytes go in as they are, so the caller supplies the header, length and padding.
  records_.emplace_back(bytes.begin(), bytes.end());
}

void* HobBuilder::Build() {
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  std::vector<std::uint8_t> handoffBody(sizeof(handoff) - sizeof(EFI_HOB_GENERIC_HEADER));
  handoff.Version = 9;
  // Skips the 8-byte header of the structure, since Record writes its own with the type and
  // length.
  std::memcpy(handoffBody.data(), reinterpret_cast<std::uint8_t*>(&handoff) + 8,
              handoffBody.size());
  list_ = Record(EFI_HOB_TYPE_HANDOFF, handoffBody);
  std::size_t size = list_.size() + sizeof(EFI_HOB_GENERIC_HEADER);
  for (const auto& record : records_) {
    size += record.size();
  }
  list_.reserve(size);
  for (const auto& record : records_) {
    list_.insert(list_.end(), record.begin(), record.end());
  }
  auto end = Record(EFI_HOB_TYPE_END_OF_HOB_LIST, std::size_t{0});
  list_.insert(list_.end(), end.begin(), end.end());
  // The builder owns this memory, and the next Build replaces it.
  return list_.data();
}

} // namespace sim
