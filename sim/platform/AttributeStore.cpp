/*
 * Keeps changes by name over a base map that it only reads. A change without a value marks an
 * erased name, so a lookup must try the changes first.
 */
#include "sim/platform/AttributeStore.h"

namespace sim {

void AttributeStore::SetValue(const std::u16string& name, const std::u16string& value) {
  std::vector<std::uint8_t> bytes;
  // Low byte first, then a two-byte terminator: "A" is stored as 41 00 00 00.
  for (char16_t unit : value) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  SetBytes(name, std::move(bytes));
}

const AttributeStore::Value* AttributeStore::Find(const std::u16string& name) const {
  if (auto change = changes_.find(name); change != changes_.end()) {
    return change->second ? &*change->second : nullptr;
  }
  auto value = base_->find(name);
  return value == base_->end() ? nullptr : &value->second;
}

std::size_t AttributeStore::StoreSize() const {
  std::size_t size = base_->size();
  for (const auto& [name, change] : changes_) {
    // Replacing a base value leaves the count alone; only added or erased names alter it.
    const bool inBase = base_->count(name) != 0;
    if (change && !inBase) {
      size++;
    } else if (!change && inBase) {
      size--;
    }
  }
  return size;
}

void AttributeStore::SetBytes(const std::u16string& name, Value bytes) {
  changes_[name] = std::move(bytes);
}

void AttributeStore::Erase(const std::u16string& name) {
  changes_[name] = std::nullopt;
}

} // namespace sim
