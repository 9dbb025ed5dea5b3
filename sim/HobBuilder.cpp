#include "sim/HobBuilder.h"

#include <cstring>

namespace sim {

namespace {
std::vector<std::uint8_t> Record(std::uint16_t type, std::span<const std::uint8_t> body) {
  std::size_t length = (sizeof(EFI_HOB_GENERIC_HEADER) + body.size() + 7) & ~std::size_t{7};
  std::vector<std::uint8_t> bytes(length, 0);
  EFI_HOB_GENERIC_HEADER header = {type, static_cast<UINT16>(length), 0};
  std::memcpy(bytes.data(), &header, sizeof(header));
  if (!body.empty()) { // an empty body has no storage to copy from
    std::memcpy(bytes.data() + sizeof(header), body.data(), body.size());
  }
  return bytes;
}
} // namespace

void HobBuilder::AddGuid(const EFI_GUID& name, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> body(sizeof(EFI_GUID) + data.size());
  std::memcpy(body.data(), &name, sizeof(name));
  if (!data.empty()) {
    std::memcpy(body.data() + sizeof(name), data.data(), data.size());
  }
  records_.push_back(Record(EFI_HOB_TYPE_GUID_EXTENSION, body));
}

void HobBuilder::AddRaw(std::uint16_t type, std::span<const std::uint8_t> body) {
  records_.push_back(Record(type, body));
}

void HobBuilder::AddBytes(std::span<const std::uint8_t> bytes) {
  records_.emplace_back(bytes.begin(), bytes.end());
}

void* HobBuilder::Build() {
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  std::vector<std::uint8_t> handoffBody(sizeof(handoff) - sizeof(EFI_HOB_GENERIC_HEADER));
  handoff.Version = 9;
  std::memcpy(handoffBody.data(), reinterpret_cast<std::uint8_t*>(&handoff) + 8,
              handoffBody.size());
  list_ = Record(EFI_HOB_TYPE_HANDOFF, handoffBody);
  for (const auto& record : records_) {
    list_.insert(list_.end(), record.begin(), record.end());
  }
  auto end = Record(EFI_HOB_TYPE_END_OF_HOB_LIST, {});
  list_.insert(list_.end(), end.begin(), end.end());
  return list_.data();
}

} // namespace sim
