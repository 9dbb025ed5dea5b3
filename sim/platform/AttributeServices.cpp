/*
 * Answers the driver's calls to five platform protocols from the profile and from a store of
 * attribute values. The protocol members are static functions, so they reach the current boot's
 * instance through S(). A call is numbered by Injected, which may fail it; otherwise the service
 * applies the profile's failure, checks arguments, moves data through DriverMemory and reports its
 * status through Log. A call whose driver memory cannot be read or written returns
 * EFI_INVALID_PARAMETER with no log entry. The constructor fills the records and tables before it
 * installs them, because the driver is given pointers into this object.
 */
#include "sim/platform/AttributeServices.h"

#include <algorithm>
#include <cstring>

#include "sim/BootContext.h"
#include "sim/BoundedLog.h"
#include "sim/DriverMemory.h"
#include "sim/ServiceCallObserver.h"
#include "sim/Text.h"
#include "sim/profile/SetupNames.h"

namespace sim {

namespace {

// Indexed by the value of AttributeService, so the order must match the enum: GetWylValue is 3 and
// selects the fourth name. The constructor fills callCounts_ in this same order.
constexpr const char* kServiceNames[] = {"GetAttribute", "SetAttribute",    "GetDefault",
                                         "GetWylValue",  "GetPlatformInfo", "GetStaticOverrides"};

// A null name becomes an empty string, so in the log it looks the same as an empty name.
std::u16string Name(const CHAR16* name) {
  return name == nullptr ? std::u16string()
                         : std::u16string(reinterpret_cast<const char16_t*>(name));
}

// The name the driver passes, copied in (the calls and their log read the copy); false
// when it cannot be read. A null name stays null.
bool CopyName(const CHAR16* name, std::u16string* copy, const CHAR16** copied,
              const char* service) {
  *copied = nullptr;
  // Null is not refused here, so that the service can still number and log the call before it
  // rejects the name.
  if (name == nullptr) {
    return true;
  }
  if (!DriverMemory::Current().ReadString(name, copy,
                                          [&] { return std::string(service) + "'s Name"; })) {
    return false;
  }
  *copied = copy->c_str();
  // The pointer now leads into the caller's string, which must stay alive and unchanged for as
  // long as the name is used.
  return true;
}

// "GetAttribute(\"Name\")'s Buffer": a parameter of a call that names an attribute.
std::string Parameter(const char* service, const CHAR16* name, const char* parameter) {
  // The services build this text only after they have rejected a null name.
  return Sprintf("%s(\"%s\")'s %s", service, FromUtf16(name).c_str(), parameter);
}

// A GUID the driver passes, copied in; false when it cannot be read.
bool CopySpace(const EFI_GUID* space, EFI_GUID* copy, const char* service) {
  // A null space also gives true and leaves the copy unset, so callers must test space before they
  // compare the copy.
  return space == nullptr || DriverMemory::Current().Read(space, copy, [&] {
    return std::string(service) + "'s Namespace";
  });
}

// A copy in pool memory allocated through the firmware, so the ledger sees it.
void* PoolCopy(const void* data, std::size_t size) {
  // The buffer passes to the driver once its address is written out; until then the service that
  // asked for it must free it.
  VOID* buffer = nullptr;
  // Null tells GetDefault and GetWylValue that the allocation failed, which they report as
  // EFI_OUT_OF_RESOURCES.
  if (EFI_ERROR(Firmware::Current().AllocatePool(EfiBootServicesData, size, &buffer))) {
    return nullptr;
  }
  if (size != 0) { // an empty value has no bytes (and may have no address) to copy
    std::memcpy(buffer, data, size);
  }
  return buffer;
}
} // namespace

// Nested in the class so that these static functions, whose addresses go into the protocol
// records, can use its private members.
struct AttributeServices::Calls {
  static AttributeServices& S() {
    // The instance comes from the current boot; the This argument is not read by the services.
    return CurrentPart<&BootContext::attributes>("a platform attribute service");
  }

  // Records a call's outcome and returns the status unchanged, so a service can log and return in
  // one statement. Injected must have run first for the same call, because the entry takes its
  // number from callSerial_.
  static EFI_STATUS Log(AttributeService service, const CHAR16* name, std::uint16_t size,
                        EFI_STATUS status) {
    ++*S().callCounts_[static_cast<std::size_t>(service)];
    Call call{service, Name(name), size, status};
    call.number = S().callSerial_;
    // Only successful writes count. The search keeps a name from being listed twice, and it has to
    // come before the entry is moved into the log below.
    if (service == AttributeService::SetAttribute && status == EFI_SUCCESS &&
        std::find(S().written_.begin(), S().written_.end(), call.name) == S().written_.end()) {
      S().written_.push_back(call.name);
    }
    S().log_.push_back(std::move(call));
    // The observer gets the entry before KeepRecent trims the log.
    ObserveServiceCall(S().log_.back());
    KeepRecent(S().log_);
    return status;
  }

  // Numbers the call; true (with the call logged as failed) when the profile fails it.
  static bool Injected(AttributeService service, const CHAR16* name, std::uint16_t size) {
    // Must run once per call, before the service's own checks, because it advances the count that
    // the profile's fault numbers refer to. A call refused earlier for an unreadable name uses up
    // no number; one refused later leaves a gap in the logged numbers.
    AttributeServices& s = S();
    // Incremented before use, so numbering starts at 1: with 3 in failCalls_, the third numbered
    // call fails.
    std::uint64_t serial = ++s.callSerial_;
    if (s.failCalls_.count(serial) == 0) {
      return false;
    }
    Log(service, name, size, s.profile_.failCallStatus);
    // Log has just appended this call, so the last entry is the one to mark.
    s.log_.back().injected = true;
    // This copy stays when the log is trimmed or cleared.
    s.injected_.push_back(s.log_.back());
    return true;
  }

  // Looks the name up in the store and copies the value out, or reports the length needed. With a
  // 4-byte value and a Size of 2, it writes 4 to Size, leaves Buffer alone and returns
  // EFI_BUFFER_TOO_SMALL.
  static EFI_STATUS EFIAPI GetAttribute(PLATFORM_ATTRIBUTE_PROTOCOL* This, const EFI_GUID* space,
                                        const CHAR16* driverName, UINT32* attributes, UINT16* size,
                                        VOID* buffer) {
    AttributeServices& s = S();
    DriverMemory& driver = DriverMemory::Current();
    std::u16string copy;
    const CHAR16* name;
    std::uint16_t capacity = 0;
    // Name and size are read before the fault check so that an injected failure is logged with
    // both. With a null size, capacity stays 0.
    if (!CopyName(driverName, &copy, &name, "GetAttribute") ||
        (size != nullptr && !driver.Read(size, &capacity, "GetAttribute's Size"))) {
      return EFI_INVALID_PARAMETER;
    }
    if (Injected(AttributeService::GetAttribute, name, capacity)) {
      return s.profile_.failCallStatus;
    }
    // This status comes ahead of the argument checks, so the driver gets it even for null
    // arguments.
    if (s.profile_.attributes.fail) {
      return Log(AttributeService::GetAttribute, name, capacity, *s.profile_.attributes.fail);
    }
    EFI_GUID spaceGuid;
    if (!CopySpace(space, &spaceGuid, "GetAttribute")) {
      return EFI_INVALID_PARAMETER;
    }
    // The null test on space comes first in the chain because spaceGuid is unset when space is
    // null.
    if (space == nullptr || name == nullptr || size == nullptr ||
        !(spaceGuid == gPlatformAttributeNamespaceGuid)) {
      return Log(AttributeService::GetAttribute, name, capacity,
                 space == nullptr || name == nullptr || size == nullptr ? EFI_INVALID_PARAMETER
                                                                        : EFI_NOT_FOUND);
    }
    std::u16string key = Name(name);
    // An error set for a name takes precedence over the store, whether or not the store holds a
    // value.
    if (auto error = s.profile_.errors.find(key); error != s.profile_.errors.end()) {
      return Log(AttributeService::GetAttribute, name, capacity, error->second);
    }
    // Points into the store rather than at a copy, so the store must not change before the value
    // has been written out.
    const Value* value = s.store_.Find(key);
    if (value == nullptr) {
      return Log(AttributeService::GetAttribute, name, capacity, EFI_NOT_FOUND);
    }
    const std::size_t length = value->size();
    auto sizeParameter = [&] { return Parameter("GetAttribute", name, "Size"); };
    // A null buffer is answered this way at any capacity, even for an empty value, so a driver can
    // ask for the length first.
    if (length > capacity || buffer == nullptr) {
      if (!driver.Write(size, static_cast<UINT16>(length), sizeParameter)) {
        return EFI_INVALID_PARAMETER;
      }
      return Log(AttributeService::GetAttribute, name, capacity, EFI_BUFFER_TOO_SMALL);
    }
    // The bytes go out before Size, so Size still holds the driver's capacity if the buffer cannot
    // be written.
    if (!driver.Write(buffer, value->data(), length,
                      [&] { return Parameter("GetAttribute", name, "Buffer"); })) {
      return EFI_INVALID_PARAMETER;
    }
    // The profile can make Size disagree with the data: a 4-byte value with a reported size of 2
    // still has 4 bytes written, but Size becomes 2. The override applies only on this success
    // path.
    auto reported = s.profile_.reportedSizes.find(key);
    if (!driver.Write(size,
                      reported != s.profile_.reportedSizes.end() ? reported->second
                                                                 : static_cast<UINT16>(length),
                      sizeParameter)) {
      return EFI_INVALID_PARAMETER;
    }
    // The log keeps the capacity passed in, not the length returned.
    return Log(AttributeService::GetAttribute, name, capacity, EFI_SUCCESS);
  }

  // Stores the driver's bytes under the name, replacing any earlier value. The attributes argument
  // is neither checked nor kept.
  static EFI_STATUS EFIAPI SetAttribute(PLATFORM_ATTRIBUTE_PROTOCOL* This, const EFI_GUID* space,
                                        const CHAR16* driverName, UINT32 attributes, UINT16 size,
                                        const VOID* data) {
    AttributeServices& s = S();
    std::u16string copy;
    const CHAR16* name;
    if (!CopyName(driverName, &copy, &name, "SetAttribute")) {
      return EFI_INVALID_PARAMETER;
    }
    if (Injected(AttributeService::SetAttribute, name, size)) {
      return s.profile_.failCallStatus;
    }
    // When both failures are set, failSet decides; attributes.fail covers GetAttribute as well.
    if (s.profile_.attributes.fail || s.profile_.failSet) {
      return Log(AttributeService::SetAttribute, name, size,
                 s.profile_.failSet ? *s.profile_.failSet : *s.profile_.attributes.fail);
    }
    EFI_GUID spaceGuid;
    if (!CopySpace(space, &spaceGuid, "SetAttribute")) {
      return EFI_INVALID_PARAMETER;
    }
    // Null data is accepted with size 0. A foreign namespace gives EFI_INVALID_PARAMETER here,
    // while GetAttribute answers EFI_NOT_FOUND.
    if (space == nullptr || name == nullptr || (data == nullptr && size != 0) ||
        !(spaceGuid == gPlatformAttributeNamespaceGuid)) {
      return Log(AttributeService::SetAttribute, name, size, EFI_INVALID_PARAMETER);
    }
    std::vector<std::uint8_t> bytes;
    // The data is read in full before the store is touched, so a failed read leaves the old value
    // in place.
    if (!DriverMemory::Current().ReadBytes(
            data, size, &bytes, [&] { return Parameter("SetAttribute", name, "Data"); })) {
      return EFI_INVALID_PARAMETER;
    }
    // A size of 0 stores an empty value; it does not erase the attribute.
    s.store_.SetBytes(Name(name), std::move(bytes));
    return Log(AttributeService::SetAttribute, name, size, EFI_SUCCESS);
  }

  // Returns a pool copy of the profile's default. It does not consult the store, so SetAttribute
  // has no effect on the result.
  static EFI_STATUS EFIAPI GetDefault(ATTRIBUTE_DEFAULT_PROTOCOL* This, const EFI_GUID* space,
                                      const CHAR16* driverName, UINT16* size, VOID** value) {
    AttributeServices& s = S();
    DriverMemory& driver = DriverMemory::Current();
    std::u16string copy;
    const CHAR16* name;
    if (!CopyName(driverName, &copy, &name, "GetDefault")) {
      return EFI_INVALID_PARAMETER;
    }
    if (Injected(AttributeService::GetDefault, name, 0)) {
      return s.profile_.failCallStatus;
    }
    if (s.profile_.defaults.fail) {
      return Log(AttributeService::GetDefault, name, 0, *s.profile_.defaults.fail);
    }
    if (space == nullptr || name == nullptr || size == nullptr || value == nullptr) {
      return Log(AttributeService::GetDefault, name, 0, EFI_INVALID_PARAMETER);
    }
    EFI_GUID spaceGuid;
    if (!CopySpace(space, &spaceGuid, "GetDefault")) {
      return EFI_INVALID_PARAMETER;
    }
    auto found = s.profile_.defaultValues.find(Name(name));
    if (!(spaceGuid == gPlatformAttributeNamespaceGuid) ||
        found == s.profile_.defaultValues.end()) {
      return Log(AttributeService::GetDefault, name, 0, EFI_NOT_FOUND);
    }
    // May be null here; the failure is reported only after Value has been written.
    void* pool = PoolCopy(found->second.data(), found->second.size());
    const auto length = static_cast<UINT16>(found->second.size());
    // Value is written even when the allocation failed, so the driver's pointer becomes null. Size
    // is written only when there is a buffer.
    if (!driver.Write(value, pool, [&] { return Parameter("GetDefault", name, "Value"); }) ||
        (pool != nullptr &&
         !driver.Write(size, length, [&] { return Parameter("GetDefault", name, "Size"); }))) {
      // The driver is told the call failed, so the buffer is released here instead of leaking.
      if (pool != nullptr) {
        s.firmware_.FreePool(pool);
      }
      return EFI_INVALID_PARAMETER;
    }
    if (pool == nullptr) {
      return Log(AttributeService::GetDefault, name, 0, EFI_OUT_OF_RESOURCES);
    }
    return Log(AttributeService::GetDefault, name, length, EFI_SUCCESS);
  }

  // Returns a pool copy of a string from the profile. This member takes no namespace, and out may
  // be null.
  static EFI_STATUS EFIAPI GetWylValue(PLATFORM_PM_PROTOCOL* This, const CHAR16* driverName,
                                       UINT16* out, CHAR16** value) {
    AttributeServices& s = S();
    DriverMemory& driver = DriverMemory::Current();
    std::u16string copy;
    const CHAR16* name;
    if (!CopyName(driverName, &copy, &name, "GetWylValue")) {
      return EFI_INVALID_PARAMETER;
    }
    if (Injected(AttributeService::GetWylValue, name, 0)) {
      return s.profile_.failCallStatus;
    }
    if (s.profile_.pm.fail) {
      return Log(AttributeService::GetWylValue, name, 0, *s.profile_.pm.fail);
    }
    if (name == nullptr || value == nullptr) {
      return Log(AttributeService::GetWylValue, name, 0, EFI_INVALID_PARAMETER);
    }
    auto found = s.profile_.wylValues.find(Name(name));
    if (found == s.profile_.wylValues.end()) {
      return Log(AttributeService::GetWylValue, name, 0, EFI_NOT_FOUND);
    }
    // The terminator is copied too: a two-character string takes (2 + 1) * 2 = 6 bytes.
    void* pool = PoolCopy(found->second.c_str(), (found->second.size() + 1) * sizeof(CHAR16));
    // Unlike GetDefault's Size, out is set to 0 even when the allocation failed and Value receives
    // null.
    if (!driver.Write(value, static_cast<CHAR16*>(pool),
                      [&] { return Parameter("GetWylValue", name, "Value"); }) ||
        (out != nullptr &&
         !driver.Write(out, 0, [&] { return Parameter("GetWylValue", name, "Out"); }))) {
      if (pool != nullptr) {
        s.firmware_.FreePool(pool);
      }
      return EFI_INVALID_PARAMETER;
    }
    return Log(AttributeService::GetWylValue, name, 0,
               pool != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES);
  }

  // Hands out the address of record_ itself, so the record is valid only while these services
  // exist.
  static EFI_STATUS EFIAPI GetPlatformInfo(PLATFORM_INFO_RECORD** record) {
    AttributeServices& s = S();
    if (Injected(AttributeService::GetPlatformInfo, nullptr, 0)) {
      return s.profile_.failCallStatus;
    }
    // The pointer is written before platformInfo.fail is applied, so a failing call can still
    // deliver a record. With a null record or no platformRecord, nothing is written and the status
    // is unaffected.
    if (record != nullptr && s.profile_.platformRecord &&
        !DriverMemory::Current().Write(record, &s.record_, "GetPlatformInfo's Record")) {
      return EFI_INVALID_PARAMETER;
    }
    return Log(AttributeService::GetPlatformInfo, nullptr, 0,
               s.profile_.platformInfo.fail.value_or(EFI_SUCCESS));
  }

  static EFI_STATUS EFIAPI GetStaticOverrides(PLATFORM_NAMESPACE_MAP_PROTOCOL* This,
                                              UINT16 platformId, PLATFORM_MAP_ENTRY** map,
                                              UINT32* count) {
    AttributeServices& s = S();
    // Noted before the fault check, so the list includes requests that then fail. The identifier
    // does not affect which map is returned.
    s.mapRequests_.push_back(platformId);
    if (Injected(AttributeService::GetStaticOverrides, nullptr, 0)) {
      return s.profile_.failCallStatus;
    }
    if (s.profile_.namespaceMap.fail) {
      return Log(AttributeService::GetStaticOverrides, nullptr, 0, *s.profile_.namespaceMap.fail);
    }
    if (map == nullptr || count == nullptr) {
      return Log(AttributeService::GetStaticOverrides, nullptr, 0, EFI_INVALID_PARAMETER);
    }
    DriverMemory& driver = DriverMemory::Current();
    // An empty map is given as a null pointer with a count of 0. Otherwise the driver reads map_
    // in place.
    if (!driver.Write(map, s.map_.empty() ? nullptr : s.map_.data(), "GetStaticOverrides's Map") ||
        !driver.Write(count, static_cast<UINT32>(s.map_.size()), "GetStaticOverrides's Count")) {
      return EFI_INVALID_PARAMETER;
    }
    return Log(AttributeService::GetStaticOverrides, nullptr, 0, EFI_SUCCESS);
  }
};

const char* AttributeServiceName(AttributeService service) {
  return kServiceNames[static_cast<std::size_t>(service)];
}

AttributeServices::AttributeServices(Firmware& firmware, const AttributeServicesProfile& profile)
    : firmware_(firmware), profile_(profile), failCalls_(profile.failCalls),
      store_(profile.values) {
  // Keeps the address of each firmware counter, so Log can count a call by index without looking
  // up its name.
  for (const char* service : kServiceNames) {
    callCounts_.push_back(&firmware_.CallCounter(service));
  }
  record_.PlatformId = profile_.platformId;
  // The rows are all built before the next loop takes their addresses, so mapRows_ no longer grows
  // while map_ points into it.
  for (const auto& [structure, rows] : profile_.mapEntries) {
    std::vector<PLATFORM_MAP_ROW> mapRows;
    for (const auto& row : rows) {
      mapRows.push_back({row.offset, row.size, row.value});
    }
    mapRows_.push_back(std::move(mapRows));
  }
  // Both loops follow the profile's order, so mapRows_[i] belongs to mapEntries[i].
  for (std::size_t i = 0; i < profile_.mapEntries.size(); i++) {
    map_.push_back({FindSetupStructureInfo(profile_.mapEntries[i].first)->guid,
                    mapRows_[i].empty() ? nullptr : mapRows_[i].data(), mapRows_[i].size()});
  }

  attribute_.GetAttribute = ServiceEntry<&Calls::GetAttribute>::Call;
  attribute_.SetAttribute = ServiceEntry<&Calls::SetAttribute>::Call;
  default_.GetDefault = ServiceEntry<&Calls::GetDefault>::Call;
  pm_.GetWylValue = ServiceEntry<&Calls::GetWylValue>::Call;
  info_.GetPlatformInfo = ServiceEntry<&Calls::GetPlatformInfo>::Call;
  namespaceMap_.GetStaticOverrides = ServiceEntry<&Calls::GetStaticOverrides>::Call;

  // The handle starts null for each protocol, so none is added to a handle left from the one
  // before.
  auto install = [&](bool present, const EFI_GUID& guid, void* interface) {
    if (present) {
      EFI_HANDLE handle = nullptr;
      firmware_.Install(&handle, guid, interface);
    }
  };
  // The firmware receives the addresses of members, so this object must stay where it is while
  // they are installed.
  install(profile_.attributes.present, gPlatformAttributeProtocolGuid, &attribute_);
  install(profile_.defaults.present, gAttributeDefaultProtocolGuid, &default_);
  install(profile_.pm.present, gPlatformPmProtocolGuid, &pm_);
  install(profile_.platformInfo.present, gPlatformInfoProtocolGuid, &info_);
  install(profile_.namespaceMap.present, gPlatformNamespaceMapProtocolGuid, &namespaceMap_);
}

// Returns a copy, which a later ClearLog does not empty.
std::vector<std::u16string> AttributeServices::Written() const {
  return written_;
}

} // namespace sim
