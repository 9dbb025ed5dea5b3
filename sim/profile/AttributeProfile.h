// The platform attribute services a profile describes: the attribute store, defaults,
// PM WYL values, the platform information record, the namespace map and the PCDs the
// overlay uses. Each service can be absent or fail with a chosen status.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Uefi/UefiBaseType.h"
#include "sim/Guid.h"
#include "sim/profile/ProfileKeys.h"

namespace sim {

class ProfileTable;

struct AttributeServiceProfile {
  bool present = KeyDefault<bool>(
      "[attributes], [attribute_defaults], [pm], [platform_info], [namespace_map] present");
  std::optional<EFI_STATUS> fail; // every call returns this status

  bool operator==(const AttributeServiceProfile&) const = default;
};

struct NamespaceMapRowProfile {
  std::uint64_t offset = KeyDefault<std::uint64_t>("map row offset");
  // Taken as given, so a profile can describe a faulty row.
  std::uint64_t size = KeyDefault<std::uint64_t>("map row size");
  std::uint64_t value = KeyDefault<std::uint64_t>("map row value");

  bool operator==(const NamespaceMapRowProfile&) const = default;
};

struct PcdProfile {
  EFI_GUID space{};
  std::uint64_t token = KeyDefault<std::uint64_t>("[[pcd]] token");
  std::string type; // "u8", "u16", "u32", "u64" or "bool"
  std::uint64_t value = KeyDefault<std::uint64_t>("[[pcd]] value");
  std::optional<EFI_STATUS> failSet; // every write of the PCD fails with this status

  bool operator==(const PcdProfile&) const = default;
};

struct AttributeServicesProfile {
  // PLATFORM_ATTRIBUTE_PROTOCOL: values by name (strings carry their NUL; numbers are raw
  // bytes), per-attribute read errors, and sizes reported on success instead of the true one.
  AttributeServiceProfile attributes;
  std::optional<EFI_STATUS> failSet;
  std::map<std::u16string, std::vector<std::uint8_t>> values;
  std::map<std::u16string, EFI_STATUS> errors;
  std::map<std::u16string, std::uint16_t> reportedSizes;

  AttributeServiceProfile defaults; // ATTRIBUTE_DEFAULT_PROTOCOL
  std::map<std::u16string, std::vector<std::uint8_t>> defaultValues;

  AttributeServiceProfile pm; // the PM protocol's WYL values
  std::map<std::u16string, std::u16string> wylValues;

  AttributeServiceProfile platformInfo;                             // PLATFORM_INFO_PROTOCOL
  bool platformRecord = KeyDefault<bool>("[platform_info] record"); // false: none delivered
  std::uint16_t platformId = KeyDefault<std::uint16_t>("[platform_info] id");

  AttributeServiceProfile namespaceMap; // PLATFORM_NAMESPACE_MAP_PROTOCOL
  std::vector<std::pair<std::string, std::vector<NamespaceMapRowProfile>>> mapEntries;

  std::vector<PcdProfile> pcds; // defined after the simulator's own defaults

  // Calls to these services are numbered from 1 across all five, in the order made; the
  // calls with these numbers fail with failCallStatus and do nothing else ([faults]).
  std::set<std::uint64_t> failCalls;
  EFI_STATUS failCallStatus = EFI_DEVICE_ERROR;

  bool operator==(const AttributeServicesProfile&) const = default;
};

// Reads [attributes], [attribute_defaults], [pm], [platform_info], [namespace_map] and
// [[pcd]] of the profile's root table.
void ParseAttributeServices(ProfileTable& root, AttributeServicesProfile& out);

// A stored value as text: a string when it is NUL-terminated UTF-16, else hex bytes.
std::string AttributeValueText(const std::vector<std::uint8_t>& bytes);
// A stored value that is a string (UTF-16 ending in its only NUL) as UTF-8, or none.
std::optional<std::string> AttributeString(const std::vector<std::uint8_t>& bytes);

} // namespace sim
