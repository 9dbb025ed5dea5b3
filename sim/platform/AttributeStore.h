// The attribute store behind the platform attribute services: the profile's values, read
// where they stand, under the changes made since the boot began (SetAttribute, and the
// harness's own changes).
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
  explicit AttributeStore(const std::map<std::u16string, Value>& base) : base_(base) {}

  const Value* Find(const std::u16string& name) const;
  std::size_t StoreSize() const;
  // Calls each(name, value) for every stored attribute, in name order.
  template <typename Each>
  void ForEachStored(Each&& each) const;
  // A string is stored as UTF-16 with its terminator.
  void SetValue(const std::u16string& name, const std::u16string& value);
  void SetBytes(const std::u16string& name, Value bytes);
  void Erase(const std::u16string& name);
  // From BeginUndo on, each change to the store keeps the value it replaced, so that Undo
  // can put the store back as it was at BeginUndo (at the cost of the changes, not of the
  // store). Undo ends the recording; so does a second BeginUndo, which starts it again.
  void BeginUndo() {
    undo_.clear();
    recording_ = true;
  }
  void Undo();

private:
  // Keeps name's value for Undo while recording.
  void Keep(const std::u16string& name);

  const std::map<std::u16string, Value>& base_;
  // The changes over base_, by name; none: erased.
  std::map<std::u16string, std::optional<Value>> changes_;
  bool recording_ = false;
  std::vector<std::pair<std::u16string, std::optional<Value>>> undo_;
};

template <typename Each>
void AttributeStore::ForEachStored(Each&& each) const {
  auto from = base_.begin();
  for (const auto& [name, change] : changes_) {
    for (; from != base_.end() && from->first < name; ++from) {
      each(from->first, from->second);
    }
    if (from != base_.end() && from->first == name) {
      ++from;
    }
    if (change) {
      each(name, *change);
    }
  }
  for (; from != base_.end(); ++from) {
    each(from->first, from->second);
  }
}

} // namespace sim
