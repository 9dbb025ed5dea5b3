#include "sim/Firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "sim/Text.h"

namespace sim {

bool operator<(const EFI_GUID& a, const EFI_GUID& b) {
  return std::memcmp(&a, &b, 16) < 0;
}
bool operator==(const EFI_GUID& a, const EFI_GUID& b) {
  return std::memcmp(&a, &b, 16) == 0;
}

namespace {

thread_local Firmware* gFirmware = nullptr;

// A marker protocol that every image handle carries.
constexpr EFI_GUID kImageMarker = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Pool memory is filled with this pattern, so a buffer used as if it were zeroed shows.
constexpr std::uint8_t kPoolFill = 0xAF;

Firmware& F() {
  return Firmware::Current();
}

// The service entry points, called by image code through the tables.
struct Services {
  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) {
    F().CountCall("RaiseTPL");
    return F().RaiseTpl(tpl);
  }
  static VOID EFIAPI RestoreTPL(EFI_TPL tpl) {
    F().CountCall("RestoreTPL");
    F().RestoreTpl(tpl);
  }
  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType,
                                         UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
    F().CountCall("AllocatePages");
    return F().AllocatePages(type, memoryType, pages, memory);
  }
  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    F().CountCall("FreePages");
    return F().FreePages(memory, pages);
  }
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    F().CountCall("AllocatePool");
    return F().AllocatePool(type, size, buffer);
  }
  static EFI_STATUS EFIAPI FreePool(VOID* buffer) {
    F().CountCall("FreePool");
    return F().FreePool(buffer);
  }
  static EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                       VOID* context, EFI_EVENT* event) {
    F().CountCall("CreateEvent");
    return F().CreateEvent(type, tpl, function, context, nullptr, event);
  }
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                         const VOID* context, const EFI_GUID* group,
                                         EFI_EVENT* event) {
    F().CountCall("CreateEventEx");
    return F().CreateEvent(type, tpl, function, context, group, event);
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
    F().CountCall("SignalEvent");
    return F().SignalEvent(event);
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
    F().CountCall("CloseEvent");
    return F().CloseEvent(event);
  }
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                    EFI_INTERFACE_TYPE type, VOID* interface) {
    F().CountCall("InstallProtocolInterface");
    if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) {
      return EFI_INVALID_PARAMETER;
    }
    return F().Install(handle, *protocol, interface);
  }
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                      VOID* interface) {
    F().CountCall("UninstallProtocolInterface");
    if (protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return F().Uninstall(handle, *protocol, interface);
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                          VOID** interface) {
    F().CountCall("HandleProtocol");
    return F().HandleProtocol(handle, protocol, interface);
  }
  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                        VOID* key, UINTN* size, EFI_HANDLE* buffer) {
    F().CountCall("LocateHandle");
    return F().LocateHandle(type, protocol, size, buffer);
  }
  static EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
    F().CountCall("InstallConfigurationTable");
    return F().InstallConfigurationTable(guid, table);
  }
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                              VOID* key, UINTN* count, EFI_HANDLE** buffer) {
    F().CountCall("LocateHandleBuffer");
    return F().LocateHandleBuffer(type, protocol, count, buffer);
  }
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* protocol, VOID* registration,
                                          VOID** interface) {
    F().CountCall("LocateProtocol");
    return F().LocateProtocol(protocol, interface);
  }
  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
    F().CountCall("InstallMultipleProtocolInterfaces");
    if (handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<std::pair<const EFI_GUID*, void*>> pairs;
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, handle);
    while (const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*)) {
      pairs.emplace_back(guid, __builtin_va_arg(args, void*));
    }
    __builtin_ms_va_end(args);
    // All or nothing: a failure takes back what this call installed.
    EFI_HANDLE original = *handle;
    for (size_t i = 0; i < pairs.size(); i++) {
      EFI_STATUS status = F().Install(handle, *pairs[i].first, pairs[i].second);
      if (EFI_ERROR(status)) {
        for (size_t j = i; j > 0; j--) {
          F().Uninstall(*handle, *pairs[j - 1].first, pairs[j - 1].second);
        }
        *handle = original;
        return status;
      }
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
    F().CountCall("UninstallMultipleProtocolInterfaces");
    std::vector<std::pair<const EFI_GUID*, void*>> pairs;
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, handle);
    while (const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*)) {
      pairs.emplace_back(guid, __builtin_va_arg(args, void*));
    }
    __builtin_ms_va_end(args);
    for (size_t i = 0; i < pairs.size(); i++) {
      EFI_STATUS status = F().Uninstall(handle, *pairs[i].first, pairs[i].second);
      if (EFI_ERROR(status)) {
        for (size_t j = i; j > 0; j--) {
          F().Install(&handle, *pairs[j - 1].first, pairs[j - 1].second);
        }
        return EFI_INVALID_PARAMETER;
      }
    }
    return EFI_SUCCESS;
  }
  static VOID EFIAPI CopyMem(VOID* destination, const VOID* source, UINTN length) {
    F().CountCall("CopyMem");
    std::memmove(destination, source, length);
  }
  static VOID EFIAPI SetMem(VOID* buffer, UINTN size, UINT8 value) {
    F().CountCall("SetMem");
    std::memset(buffer, value, size);
  }
  static EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                       UINTN* size, VOID* data) {
    F().CountCall("GetVariable");
    return F().GetVariable(name, guid, attributes, size, data);
  }
  // Every slot this firmware does not implement.
  static EFI_STATUS EFIAPI Unsupported() {
    F().CountCall("(unsupported)");
    return EFI_UNSUPPORTED;
  }
};

void* Unsupported() {
  return reinterpret_cast<void*>(&Services::Unsupported);
}

// The platform's own member of an event group it signals.
VOID EFIAPI PlatformGroupNotify(EFI_EVENT, VOID*) {}

} // namespace

Firmware& Firmware::Current() {
  if (gFirmware == nullptr) {
    std::fprintf(stderr, "sim: firmware service called with no firmware\n");
    std::abort();
  }
  return *gFirmware;
}

Firmware::Firmware() {
  previous_ = gFirmware;
  gFirmware = this;

  auto& bs = bootServices_;
  void** slots = reinterpret_cast<void**>(&bs.RaiseTPL);
  for (size_t i = 0; i < (sizeof(bs) - sizeof(bs.Hdr)) / sizeof(void*); i++) {
    slots[i] = Unsupported();
  }
  bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(bs), 0, 0};
  bs.RaiseTPL = Services::RaiseTPL;
  bs.RestoreTPL = Services::RestoreTPL;
  bs.AllocatePages = Services::AllocatePages;
  bs.FreePages = Services::FreePages;
  bs.AllocatePool = Services::AllocatePool;
  bs.FreePool = Services::FreePool;
  bs.CreateEvent = Services::CreateEvent;
  bs.SignalEvent = Services::SignalEvent;
  bs.CloseEvent = Services::CloseEvent;
  bs.InstallProtocolInterface = Services::InstallProtocolInterface;
  bs.UninstallProtocolInterface = Services::UninstallProtocolInterface;
  bs.HandleProtocol = Services::HandleProtocol;
  bs.LocateHandle = Services::LocateHandle;
  bs.InstallConfigurationTable = Services::InstallConfigurationTable;
  bs.LocateHandleBuffer = Services::LocateHandleBuffer;
  bs.LocateProtocol = Services::LocateProtocol;
  bs.InstallMultipleProtocolInterfaces = Services::InstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = Services::UninstallMultipleProtocolInterfaces;
  bs.CopyMem = Services::CopyMem;
  bs.SetMem = Services::SetMem;
  bs.CreateEventEx = Services::CreateEventEx;

  auto& rt = runtimeServices_;
  void** rtSlots = reinterpret_cast<void**>(&rt.GetTime);
  for (size_t i = 0; i < (sizeof(rt) - sizeof(rt.Hdr)) / sizeof(void*); i++) {
    rtSlots[i] = Unsupported();
  }
  rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(rt), 0, 0};
  rt.GetVariable = Services::GetVariable;

  systemTable_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION,
                      sizeof(systemTable_), 0, 0};
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;
  systemTable_.FirmwareRevision = 0x00010000;
}

Firmware::~Firmware() {
  for (auto& [address, allocation] : ledger_) {
    if (allocation.pages) {
      munmap(const_cast<void*>(address), allocation.size);
    } else {
      std::free(const_cast<void*>(address));
    }
  }
  if (gFirmware == this) {
    gFirmware = previous_;
  }
}

unsigned Firmware::Calls(const std::string& service) const {
  auto it = calls_.find(service);
  return it != calls_.end() ? it->second : 0;
}

// Handles and protocols.

Firmware::HandleRecord* Firmware::FindHandle(EFI_HANDLE handle) const {
  for (const auto& record : handles_) {
    if (record.get() == handle) {
      return record.get();
    }
  }
  return nullptr;
}

bool Firmware::HandleExists(EFI_HANDLE handle) const {
  return FindHandle(handle) != nullptr;
}

EFI_HANDLE Firmware::CreateImageHandle() {
  EFI_HANDLE handle = nullptr;
  Install(&handle, kImageMarker, nullptr);
  return handle;
}

EFI_STATUS Firmware::Install(EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface) {
  HandleRecord* record = nullptr;
  if (*handle == nullptr) {
    handles_.push_back(std::make_unique<HandleRecord>());
    record = handles_.back().get();
  } else {
    record = FindHandle(*handle);
    if (record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (auto& [guid, existing] : record->protocols) {
      if (guid == protocol) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  record->protocols.emplace_back(protocol, interface);
  *handle = record;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::Uninstall(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface) {
  HandleRecord* record = FindHandle(handle);
  if (record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto it = std::find_if(record->protocols.begin(), record->protocols.end(),
                         [&](const auto& entry) { return entry.first == protocol; });
  if (it == record->protocols.end() || it->second != interface) {
    return EFI_NOT_FOUND;
  }
  record->protocols.erase(it);
  if (record->protocols.empty()) {
    handles_.remove_if([&](const auto& owned) { return owned.get() == record; });
  }
  return EFI_SUCCESS;
}

void* Firmware::Locate(const EFI_GUID& protocol) const {
  for (const auto& record : handles_) {
    for (const auto& [guid, interface] : record->protocols) {
      if (guid == protocol) {
        return interface;
      }
    }
  }
  return nullptr;
}

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID& protocol) const {
  std::vector<EFI_HANDLE> found;
  for (const auto& record : handles_) {
    for (const auto& entry : record->protocols) {
      if (entry.first == protocol) {
        found.push_back(record.get());
        break;
      }
    }
  }
  return found;
}

std::vector<EFI_GUID> Firmware::ProtocolsOn(EFI_HANDLE handle) const {
  std::vector<EFI_GUID> guids;
  if (const HandleRecord* record = FindHandle(handle)) {
    for (const auto& entry : record->protocols) {
      guids.push_back(entry.first);
    }
  }
  return guids;
}

EFI_STATUS Firmware::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  if (protocol == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *interface = nullptr;
  HandleRecord* record = FindHandle(handle);
  if (record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto& [guid, found] : record->protocols) {
    if (guid == *protocol) {
      *interface = found;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS Firmware::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                  UINTN* size, EFI_HANDLE* buffer) {
  if (size == nullptr || (type == ByProtocol && protocol == nullptr) || type == ByRegisterNotify) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> found;
  if (type == AllHandles) {
    for (const auto& record : handles_) {
      found.push_back(record.get());
    }
  } else {
    found = HandlesWith(*protocol);
  }
  if (found.empty()) {
    return EFI_NOT_FOUND;
  }
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::copy(found.begin(), found.end(), buffer);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                        UINTN* count, EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *count = 0;
  *buffer = nullptr;
  UINTN size = 0;
  EFI_STATUS status = LocateHandle(type, protocol, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  VOID* memory = nullptr;
  status = AllocatePool(EfiBootServicesData, size, &memory);
  if (EFI_ERROR(status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  LocateHandle(type, protocol, &size, static_cast<EFI_HANDLE*>(memory));
  *buffer = static_cast<EFI_HANDLE*>(memory);
  *count = size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::LocateProtocol(const EFI_GUID* protocol, VOID** interface) {
  if (protocol == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto& record : handles_) {
    for (const auto& [guid, found] : record->protocols) {
      if (guid == *protocol) {
        *interface = found;
        return EFI_SUCCESS;
      }
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

// Configuration tables.

void Firmware::SetConfigurationTable(const EFI_GUID& guid, void* table) {
  auto it =
      std::find_if(configuration_.begin(), configuration_.end(),
                   [&](const EFI_CONFIGURATION_TABLE& entry) { return entry.VendorGuid == guid; });
  if (table == nullptr) {
    if (it != configuration_.end()) {
      configuration_.erase(it);
    }
  } else if (it != configuration_.end()) {
    it->VendorTable = table;
  } else {
    configuration_.push_back({guid, table});
  }
  systemTable_.NumberOfTableEntries = configuration_.size();
  systemTable_.ConfigurationTable = configuration_.empty() ? nullptr : configuration_.data();
}

EFI_STATUS Firmware::InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  if (guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool present =
      std::any_of(configuration_.begin(), configuration_.end(),
                  [&](const EFI_CONFIGURATION_TABLE& e) { return e.VendorGuid == *guid; });
  if (table == nullptr && !present) {
    return EFI_NOT_FOUND;
  }
  SetConfigurationTable(*guid, table);
  return EFI_SUCCESS;
}

// Memory.

bool Firmware::NextAllocationFails() {
  ++allocationSerial_;
  return failAllocations_.count(allocationSerial_) != 0 ||
         (failFrom_ && allocationSerial_ >= *failFrom_);
}

EFI_STATUS Firmware::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (buffer == nullptr || type >= EfiMaxMemoryType || type == EfiConventionalMemory) {
    return EFI_INVALID_PARAMETER;
  }
  *buffer = nullptr;
  if (NextAllocationFails()) {
    return EFI_OUT_OF_RESOURCES;
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(memory, kPoolFill, size);
  ledger_[memory] = {allocationSerial_, memory, size, false, type};
  history_.push_back(ledger_[memory]);
  *buffer = memory;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::FreePool(VOID* buffer) {
  auto it = ledger_.find(buffer);
  if (buffer == nullptr || it == ledger_.end() || it->second.pages) {
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  ledger_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                   EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || type >= MaxAllocateType || memoryType >= EfiMaxMemoryType ||
      pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (type == AllocateAddress) {
    return EFI_NOT_FOUND; // fixed addresses are not offered on the host
  }
  if (NextAllocationFails()) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_PHYSICAL_ADDRESS limit = type == AllocateMaxAddress ? *memory : ~0ULL;
  size_t size = pages * EFI_PAGE_SIZE;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (limit <= 0xFFFFFFFFULL) {
    flags |= MAP_32BIT; // the host's way to get memory below 4 GiB (below 2 GiB, in fact)
  }
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (address == MAP_FAILED) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (reinterpret_cast<EFI_PHYSICAL_ADDRESS>(address) + size - 1 > limit) {
    munmap(address, size);
    return EFI_NOT_FOUND;
  }
  ledger_[address] = {allocationSerial_, address, size, true, memoryType};
  history_.push_back(ledger_[address]);
  *memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(address);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto it = ledger_.find(reinterpret_cast<void*>(memory));
  if (it == ledger_.end() || !it->second.pages || it->second.size != pages * EFI_PAGE_SIZE) {
    return EFI_NOT_FOUND;
  }
  munmap(reinterpret_cast<void*>(memory), it->second.size);
  ledger_.erase(it);
  return EFI_SUCCESS;
}

std::vector<Allocation> Firmware::Outstanding() const {
  std::vector<Allocation> list;
  for (const auto& [address, allocation] : ledger_) {
    list.push_back(allocation);
  }
  std::sort(list.begin(), list.end(),
            [](const Allocation& a, const Allocation& b) { return a.serial < b.serial; });
  return list;
}

// Events and task priorities.

EFI_STATUS Firmware::CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                 const VOID* context, const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT32 kKnown = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  if ((type & ~kKnown) != 0 || ((type & EVT_NOTIFY_SIGNAL) != 0 && (type & EVT_NOTIFY_WAIT) != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0 &&
      (function == nullptr || tpl <= TPL_APPLICATION || tpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto record = std::make_unique<EventRecord>();
  record->type = type;
  record->tpl = tpl;
  record->function = function;
  record->context = context;
  if (group != nullptr) {
    record->group = *group;
  }
  *event = record.get();
  events_.push_back(std::move(record));
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::SignalEvent(EFI_EVENT event) {
  auto it = std::find_if(events_.begin(), events_.end(),
                         [&](const auto& record) { return record.get() == event; });
  if (it == events_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // Signalling a member of a group signals the whole group.
  for (auto& record : events_) {
    bool member =
        record.get() == event || ((*it)->group && record->group && *record->group == *(*it)->group);
    if (member && (record->type & EVT_NOTIFY_SIGNAL) != 0) {
      record->queued = true;
    }
  }
  DispatchNotifications();
  return EFI_SUCCESS;
}

void Firmware::DispatchNotifications() {
  // Highest priority first; each runs at its own TPL, and only above the current one.
  for (;;) {
    EventRecord* next = nullptr;
    for (auto& record : events_) {
      if (record->queued && record->tpl > tpl_ && (next == nullptr || record->tpl > next->tpl)) {
        next = record.get();
      }
    }
    if (next == nullptr) {
      return;
    }
    next->queued = false;
    EFI_TPL saved = tpl_;
    tpl_ = next->tpl;
    next->function(next, const_cast<VOID*>(next->context));
    tpl_ = saved;
  }
}

EFI_STATUS Firmware::CloseEvent(EFI_EVENT event) {
  auto before = events_.size();
  events_.remove_if([&](const auto& record) { return record.get() == event; });
  return events_.size() == before ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

void Firmware::SignalGroup(const EFI_GUID& group) {
  EFI_EVENT event = nullptr;
  CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PlatformGroupNotify, nullptr, &group, &event);
  SignalEvent(event);
  CloseEvent(event);
}

std::size_t Firmware::EventsInGroup(const EFI_GUID& group) const {
  return std::count_if(events_.begin(), events_.end(), [&](const auto& record) {
    return record->group && *record->group == group;
  });
}

EFI_TPL Firmware::RaiseTpl(EFI_TPL tpl) {
  EFI_TPL old = tpl_;
  if (tpl > tpl_) {
    tpl_ = tpl;
  }
  return old;
}

void Firmware::RestoreTpl(EFI_TPL tpl) {
  tpl_ = tpl;
  DispatchNotifications();
}

// Variables.

void Firmware::SetVariable(const std::u16string& name, const EFI_GUID& guid,
                           std::uint32_t attributes, std::vector<std::uint8_t> data) {
  variables_[{name, GuidText(guid)}] = {attributes, std::move(data)};
}

EFI_STATUS Firmware::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                 UINTN* size, VOID* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto it = variables_.find({std::u16string(name), GuidText(*guid)});
  if (it == variables_.end()) {
    return EFI_NOT_FOUND;
  }
  if (*size < it->second.data.size()) {
    *size = it->second.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(data, it->second.data.data(), it->second.data.size());
  *size = it->second.data.size();
  if (attributes != nullptr) {
    *attributes = it->second.attributes;
  }
  return EFI_SUCCESS;
}

} // namespace sim
