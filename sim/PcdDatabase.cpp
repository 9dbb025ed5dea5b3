#include "sim/PcdDatabase.h"

#include <cstring>

#include "sim/BootContext.h"
#include "sim/BoundedLog.h"
#include "sim/DriverMemory.h"
#include "sim/Firmware.h"
#include "sim/ServiceCallObserver.h"

namespace sim {

namespace {
EFI_STATUS EFIAPI UnsupportedSlot() {
  return EFI_UNSUPPORTED;
}
void* Unsupported() {
  return reinterpret_cast<void*>(&UnsupportedSlot);
}
} // namespace

const char* PcdServiceName(PcdService service) {
  static constexpr const char* kNames[] = {"Get8",    "Get16",   "Get32",        "Get64",
                                           "GetBool", "Set8",    "Set16",        "Set32",
                                           "Set64",   "SetBool", "TokenGetBool", "TokenSetBool"};
  return kNames[static_cast<std::size_t>(service)];
}

PcdDatabase& PcdDatabase::Self() {
  return CurrentPart<&BootContext::pcds>("a PCD service");
}

struct PcdCalls {
  static UINT8 EFIAPI Get8(const EFI_GUID* g, UINTN t) {
    return static_cast<UINT8>(PcdDatabase::Self().Get(PcdService::Get8, g, t));
  }
  static UINT16 EFIAPI Get16(const EFI_GUID* g, UINTN t) {
    return static_cast<UINT16>(PcdDatabase::Self().Get(PcdService::Get16, g, t));
  }
  static UINT32 EFIAPI Get32(const EFI_GUID* g, UINTN t) {
    return static_cast<UINT32>(PcdDatabase::Self().Get(PcdService::Get32, g, t));
  }
  static UINT64 EFIAPI Get64(const EFI_GUID* g, UINTN t) {
    return PcdDatabase::Self().Get(PcdService::Get64, g, t);
  }
  static BOOLEAN EFIAPI GetBool(const EFI_GUID* g, UINTN t) {
    return PcdDatabase::Self().Get(PcdService::GetBool, g, t) != 0 ? TRUE : FALSE;
  }
  static EFI_STATUS EFIAPI Set8(const EFI_GUID* g, UINTN t, UINT8 v) {
    return PcdDatabase::Self().Set(PcdService::Set8, g, t, v);
  }
  static EFI_STATUS EFIAPI Set16(const EFI_GUID* g, UINTN t, UINT16 v) {
    return PcdDatabase::Self().Set(PcdService::Set16, g, t, v);
  }
  static EFI_STATUS EFIAPI Set32(const EFI_GUID* g, UINTN t, UINT32 v) {
    return PcdDatabase::Self().Set(PcdService::Set32, g, t, v);
  }
  static EFI_STATUS EFIAPI Set64(const EFI_GUID* g, UINTN t, UINT64 v) {
    return PcdDatabase::Self().Set(PcdService::Set64, g, t, v);
  }
  static EFI_STATUS EFIAPI SetBool(const EFI_GUID* g, UINTN t, BOOLEAN v) {
    return PcdDatabase::Self().Set(PcdService::SetBool, g, t, v != 0);
  }
  static BOOLEAN EFIAPI TokenGetBool(UINTN t) {
    return PcdDatabase::Self().Get(PcdService::TokenGetBool, nullptr, t) != 0 ? TRUE : FALSE;
  }
  static EFI_STATUS EFIAPI TokenSetBool(UINTN t, BOOLEAN v) {
    return PcdDatabase::Self().Set(PcdService::TokenSetBool, nullptr, t, v != 0);
  }
};

PcdDatabase::PcdDatabase() {
  void** slots = reinterpret_cast<void**>(&pi_.protocol);
  for (size_t i = 0; i < sizeof(pi_.protocol) / sizeof(void*); i++) {
    slots[i] = Unsupported();
  }
  pi_.protocol.Get8 = ServiceEntry<&PcdCalls::Get8>::Call;
  pi_.protocol.Get16 = ServiceEntry<&PcdCalls::Get16>::Call;
  pi_.protocol.Get32 = ServiceEntry<&PcdCalls::Get32>::Call;
  pi_.protocol.Get64 = ServiceEntry<&PcdCalls::Get64>::Call;
  pi_.protocol.GetBool = ServiceEntry<&PcdCalls::GetBool>::Call;
  pi_.protocol.Set8 = ServiceEntry<&PcdCalls::Set8>::Call;
  pi_.protocol.Set16 = ServiceEntry<&PcdCalls::Set16>::Call;
  pi_.protocol.Set32 = ServiceEntry<&PcdCalls::Set32>::Call;
  pi_.protocol.Set64 = ServiceEntry<&PcdCalls::Set64>::Call;
  pi_.protocol.SetBool = ServiceEntry<&PcdCalls::SetBool>::Call;
  pi_.owner = this;
  slots = reinterpret_cast<void**>(&token_.protocol);
  for (size_t i = 0; i < sizeof(token_.protocol) / sizeof(void*); i++) {
    slots[i] = Unsupported();
  }
  token_.protocol.GetBool = ServiceEntry<&PcdCalls::TokenGetBool>::Call;
  token_.protocol.SetBool = ServiceEntry<&PcdCalls::TokenSetBool>::Call;
  token_.owner = this;
}

// Defining a PCD again replaces its type and value in place and keeps a failure set by FailSets.
// The value is stored as given; only Set cuts it to the type. Adding an entry can move the others,
// so a pointer from Find must not be held across this call.
void PcdDatabase::Define(const EFI_GUID& space, std::uint64_t token, Type type,
                         std::uint64_t value) {
  if (Entry* entry = Find(&space, token)) {
    entry->type = type;
    entry->value = value;
    return;
  }
  entries_.push_back({space, token, type, value, std::nullopt});
}

// A null space finds the PCD by its token number alone (token numbers are unique here).
PcdDatabase::Entry* PcdDatabase::Find(const EFI_GUID* space, std::uint64_t token) {
  for (Entry& entry : entries_) {
    if (entry.token == token && (space == nullptr || entry.space == *space)) {
      return &entry;
    }
  }
  return nullptr;
}

// Unlike Get, this leaves no trace in the log and tells an undefined PCD (no value) from one that
// holds 0.
std::optional<std::uint64_t> PcdDatabase::Value(const EFI_GUID& space, std::uint64_t token) const {
  for (const Entry& entry : entries_) {
    if (entry.token == token && entry.space == space) {
      return entry.value;
    }
  }
  return std::nullopt;
}

void PcdDatabase::FailSets(const EFI_GUID& space, std::uint64_t token, EFI_STATUS status) {
  // The PCD has to be defined first: for an unknown one nothing is remembered.
  if (Entry* entry = Find(&space, token)) {
    entry->failSet = status;
  }
}

// The token space the driver passes, copied in; false when it cannot be read.
bool PcdDatabase::CopySpace(PcdService service, const EFI_GUID* space,
                            std::optional<EFI_GUID>* copy) {
  if (space == nullptr) {
    return true;
  }
  copy->emplace();
  return DriverMemory::Current().Read(
      space, &**copy, [&] { return std::string(PcdServiceName(service)) + "'s Guid"; });
}

void PcdDatabase::Log(const Call& call) {
  log_.push_back(call);
  ObserveServiceCall(call);
  KeepRecent(log_);
}

std::uint64_t PcdDatabase::Get(PcdService service, const EFI_GUID* space, std::uint64_t token) {
  std::optional<EFI_GUID> named;
  if (!CopySpace(service, space, &named)) {
    return 0;
  }
  Entry* entry = Find(named ? &*named : nullptr, token);
  if (entry == nullptr) {
    Log({service, named, token, 0, EFI_NOT_FOUND, NextServiceCallSerial()});
    return 0;
  }
  Log({service, named, token, entry->value, EFI_SUCCESS, NextServiceCallSerial()});
  return entry->value;
}

EFI_STATUS PcdDatabase::Set(PcdService service, const EFI_GUID* space, std::uint64_t token,
                            std::uint64_t value) {
  std::optional<EFI_GUID> named;
  if (!CopySpace(service, space, &named)) {
    return EFI_INVALID_PARAMETER;
  }
  Entry* entry = Find(named ? &*named : nullptr, token);
  if (entry == nullptr) {
    Log({service, named, token, value, EFI_NOT_FOUND, NextServiceCallSerial()});
    return EFI_NOT_FOUND;
  }
  entry->writes++;
  if (entry->failSet) {
    entry->failedWrites++;
    entry->lastFailure = *entry->failSet;
    Log({service, named, token, value, *entry->failSet, NextServiceCallSerial()});
    return *entry->failSet;
  }
  Log({service, named, token, value, EFI_SUCCESS, NextServiceCallSerial()});
  switch (entry->type) {
  case Type::U8:
    value &= 0xFF;
    break;
  case Type::U16:
    value &= 0xFFFF;
    break;
  case Type::U32:
    value &= 0xFFFFFFFF;
    break;
  case Type::Bool:
    value = value != 0;
    break;
  case Type::U64:
    break;
  }
  entry->value = value;
  writes_.push_back({entry->space, token, value});
  KeepRecent(writes_);
  return EFI_SUCCESS;
}

} // namespace sim
