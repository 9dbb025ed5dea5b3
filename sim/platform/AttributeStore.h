// The attribute store behind the platform attribute services: the profile's values, read
// where they stand, under the changes made since the boot began (SetAttribute, and the
// harness's own changes). A copy is a store of its own over the same values, so a store
// assigned from an earlier copy stands as it did then.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class AttributeStore {
public:
  using Value = std::vector<std::uint8_t>;
  // base must outlive the store.
  explicit AttributeStore(const std::map<std::u16string, Value>& base) : base_(&base) {}

  const Value* Find(const std::u16string& name) const;
  std::size_t StoreSize() const;
  // Calls each(name, value) for every stored attribute, in name order.
  template <typename Each>
  void ForEachStored(Each&& each) const;
  // A string is stored as UTF-16 with its terminator.
  void SetValue(const std::u16string& name, const std::u16string& value);
  void SetBytes(const std::u16string& name, Value bytes);
  void Erase(const std::u16string& name);

private:
  const std::map<std::u16string, Value>* base_;
  // The changes over *base_, by name; none: erased.
  std::map<std::u16string, std::optional<Value>> changes_;
};

template <typename Each>
void AttributeStore::ForEachStored(Each&& each) const {
  auto from = base_->begin();
  for (const auto& [name, change] : changes_) {
    for (; from != base_->end() && from->first < name; ++from) {
      each(from->first, from->second);
    }
    if (from != base_->end() && from->first == name) {
      ++from;
    }
    if (change) {
      each(name, *change);
    }
  }
  for (; from != base_->end(); ++from) {
    each(from->first, from->second);
  }
}

} // namespace sim
