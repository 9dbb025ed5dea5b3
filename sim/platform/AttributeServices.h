// The platform attribute services of the other firmware driver, as the profile describes
// them: PLATFORM_ATTRIBUTE_PROTOCOL (an attribute store), ATTRIBUTE_DEFAULT_PROTOCOL, the
// PM protocol's WYL values, PLATFORM_INFO_PROTOCOL and PLATFORM_NAMESPACE_MAP_PROTOCOL.
// Every call is counted in the firmware's ledger under the member's name and logged, and
// shown to the boot's service-call observer (sim/ServiceCallObserver.h) when it has one.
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
#include "sim/platform/AttributeStore.h"
#include "sim/profile/AttributeProfile.h"

namespace sim {

// The services these drivers provide, in the order of their protocols' members.
enum class AttributeService {
  GetAttribute,
  SetAttribute,
  GetDefault,
  GetWylValue,
  GetPlatformInfo,
  GetStaticOverrides
};
// The member's name ("GetAttribute"), by which the firmware counts the calls and a report
// shows them.
const char* AttributeServiceName(AttributeService service);
// The services that read what the platform holds for an attribute (all but SetAttribute).
constexpr bool ReadsAttribute(AttributeService service) {
  return service == AttributeService::GetAttribute || service == AttributeService::GetDefault ||
         service == AttributeService::GetWylValue;
}

// One call into these services, as the log keeps it.
struct AttributeCall {
  AttributeService service;
  std::u16string name; // the attribute, when the call names one
  std::uint16_t size;  // the size argument as passed in (capacity or length)
  EFI_STATUS status;
  std::uint64_t number = 0; // among this boot's calls to these services, from 1
  bool injected = false;    // failed by the profile's [faults] table
  // Orders these calls with the PCD calls (sim/BootContext.h).
  std::uint64_t serial = NextServiceCallSerial();
};

class AttributeServices {
public:
  using Call = AttributeCall;

  // Installs the services the profile leaves present into firmware. The profile is read
  // where it stands (the boot owns it) and must outlive the services.
  // The services answer the driver's calls from the current boot's (sim/BootContext.h).
  AttributeServices(Firmware& firmware, const AttributeServicesProfile& profile);
  AttributeServices(const AttributeServices&) = delete;
  AttributeServices& operator=(const AttributeServices&) = delete;

  // The attribute store as it stands (SetAttribute writes into it).
  using Value = AttributeStore::Value;
  AttributeStore& store() { return store_; }
  const AttributeStore& store() const { return store_; }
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
  AttributeStore store_;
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

} // namespace sim
