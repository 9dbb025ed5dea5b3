/*
 * Lookups into a finished record that return a default (nothing, an empty name or null) when there
 * is no match, so a report can ask without checking first.
 */
#include "sim/BootRecord.h"

#include <algorithm>

#include "sim/Guid.h"

namespace sim {

std::optional<std::uint64_t> BootRecord::Pcd(const EFI_GUID& space, std::uint64_t token) const {
  for (const PcdDatabase::Entry& entry : pcds) {
    if (entry.space == space && entry.token == token) {
      return entry.value;
    }
  }
  return std::nullopt;
}

const std::string& BootRecord::DeviceName(std::uint16_t id) const {
  // Static, so the reference returned for an unknown device outlives the call.
  static const std::string kNone;
  // Ids count from 1: id 1 is deviceNames[0], and id 0 means no device.
  return id == 0 || id > deviceNames.size() ? kNone : deviceNames[id - 1];
}

const AttributeServices::Value* BootRecord::Stored(const std::u16string& name) const {
  // The binary search relies on store being in ascending order of name.
  auto at = std::lower_bound(
      store.begin(), store.end(), name,
      [](const auto& entry, const std::u16string& wanted) { return entry.first < wanted; });
  return at != store.end() && at->first == name ? &at->second : nullptr;
}

} // namespace sim
