// The platform attribute services of the other firmware driver, as the profile describes
// them: PLATFORM_ATTRIBUTE_PROTOCOL (an attribute store), ATTRIBUTE_DEFAULT_PROTOCOL, the
// PM protocol's WYL values, PLATFORM_INFO_PROTOCOL and PLATFORM_NAMESPACE_MAP_PROTOCOL.
// Every call is counted in the firmware's ledger under the member's name and logged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Protocol/PlatformAttribute.h"
#include "Protocol/PlatformNamespaceMap.h"
#include "sim/BootContext.h"
#include "sim/Firmware.h"
#include "sim/PcdDatabase.h"
#include "sim/profile/AttributeProfile.h"

namespace sim {

class AttributeServices {
public:
  struct Call {
    std::string service; // "GetAttribute", "SetAttribute", "GetDefault", ...
    std::u16string name; // the attribute, when the call names one
    std::uint16_t size;  // the size argument as passed in (capacity or length)
    EFI_STATUS status;
    std::uint64_t number = 0; // among this boot's calls to these services, from 1
    bool injected = false;    // failed by the profile's [faults] table
    // Orders these calls with the PCD calls (sim/BootContext.h).
    std::uint64_t serial = NextServiceCallSerial();
  };

  // Installs the services the profile leaves present into firmware. The profile is read
  // where it stands (the boot owns it) and must outlive the services.
  // The services answer the driver's calls from the current boot's (sim/BootContext.h).
  AttributeServices(Firmware& firmware, const AttributeServicesProfile& profile);
  AttributeServices(const AttributeServices&) = delete;
  AttributeServices& operator=(const AttributeServices&) = delete;

  // The attribute store as it stands (SetAttribute writes into it): the profile's values,
  // read in place, under the changes made since the boot began.
  using Value = std::vector<std::uint8_t>;
  const Value* Find(const std::u16string& name) const;
  std::size_t StoreSize() const;
  // Calls each(name, value) for every stored attribute, in name order.
  template <typename Each>
  void ForEachStored(Each&& each) const;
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
  // The most recent calls (sim/BoundedLog.h), in order; each knows its number.
  const std::vector<Call>& Log() const { return log_; }
  // Calls made so far (what a [faults] fail_service_calls number counts).
  std::uint64_t CallCount() const { return callSerial_; }
  // The calls the profile's faults failed, in order.
  const std::vector<Call>& Injected() const { return injected_; }
  // Every later call goes through unfailed by the profile's numbered faults.
  void ClearCallFaults() { failCalls_.clear(); }
  void ClearLog() {
    log_.clear();
    written_.clear();
  }
  // Platform identifiers that GetStaticOverrides was given.
  const std::vector<std::uint16_t>& MapRequests() const { return mapRequests_; }
  // Attributes written through SetAttribute, each once, in the order first written.
  std::vector<std::u16string> Written() const;

private:
  struct Calls;
  Firmware& firmware_;
  std::vector<unsigned*> callCounts_; // the firmware's count of each service, by service
  const AttributeServicesProfile& profile_;
  std::set<std::uint64_t> failCalls_; // the profile's, until ClearCallFaults
  // The store's changes over profile_.values, by name; none: erased.
  std::map<std::u16string, std::optional<Value>> changes_;
  // What BeginUndo's recording kept: each changed name with the value it had (none: absent).
  void Keep(const std::u16string& name);
  bool recording_ = false;
  std::vector<std::pair<std::u16string, std::optional<Value>>> undo_;
  std::vector<Call> log_;
  std::vector<std::u16string> written_;
  std::uint64_t callSerial_ = 0;
  std::vector<Call> injected_;
  std::vector<std::uint16_t> mapRequests_;
  PLATFORM_INFO_RECORD record_{};
  std::vector<std::vector<PLATFORM_MAP_ROW>> mapRows_;
  std::vector<PLATFORM_MAP_ENTRY> map_;

  PLATFORM_ATTRIBUTE_PROTOCOL attribute_{};
  ATTRIBUTE_DEFAULT_PROTOCOL default_{};
  PLATFORM_PM_PROTOCOL pm_{};
  PLATFORM_INFO_PROTOCOL info_{};
  PLATFORM_NAMESPACE_MAP_PROTOCOL namespaceMap_{};
};

template <typename Each>
void AttributeServices::ForEachStored(Each&& each) const {
  const auto& base = profile_.values;
  auto from = base.begin();
  for (const auto& [name, change] : changes_) {
    for (; from != base.end() && from->first < name; ++from) {
      each(from->first, from->second);
    }
    if (from != base.end() && from->first == name) {
      ++from;
    }
    if (change) {
      each(name, *change);
    }
  }
  for (; from != base.end(); ++from) {
    each(from->first, from->second);
  }
}

// The PCDs the overlay reads and writes, with the simulator's defaults (policy 1, the
// RAID flags and the model number 0, the Booleans false), then the profile's own PCD
// definitions.
void DefineOverlayPcds(PcdDatabase& pcds, const AttributeServicesProfile& profile);

} // namespace sim
