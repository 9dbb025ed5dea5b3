#include "sim/Firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <sys/mman.h>

#include "sim/DriverMemory.h"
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

Firmware& F() {
  return Firmware::Current();
}

// The service entry points, called by image code through the tables.
struct Services {
  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) {
    F().CountCall(Service::RaiseTPL);
    return F().RaiseTpl(tpl);
  }
  static VOID EFIAPI RestoreTPL(EFI_TPL tpl) {
    F().CountCall(Service::RestoreTPL);
    F().RestoreTpl(tpl);
  }
  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType,
                                         UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
    F().CountCall(Service::AllocatePages);
    return F().AllocatePages(type, memoryType, pages, memory);
  }
  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    F().CountCall(Service::FreePages);
    return F().FreePages(memory, pages);
  }
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    F().CountCall(Service::AllocatePool);
    return F().AllocatePool(type, size, buffer);
  }
  static EFI_STATUS EFIAPI FreePool(VOID* buffer) {
    F().CountCall(Service::FreePool);
    return F().FreePool(buffer);
  }
  static EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                       VOID* context, EFI_EVENT* event) {
    F().CountCall(Service::CreateEvent);
    return F().CreateEvent(type, tpl, function, context, nullptr, event);
  }
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                         const VOID* context, const EFI_GUID* group,
                                         EFI_EVENT* event) {
    F().CountCall(Service::CreateEventEx);
    return F().CreateEvent(type, tpl, function, context, group, event);
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
    F().CountCall(Service::SignalEvent);
    return F().SignalEvent(event);
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
    F().CountCall(Service::CloseEvent);
    return F().CloseEvent(event);
  }
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                    EFI_INTERFACE_TYPE type, VOID* interface) {
    F().CountCall(Service::InstallProtocolInterface);
    if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) {
      return EFI_INVALID_PARAMETER;
    }
    return F().Install(handle, *protocol, interface);
  }
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                      VOID* interface) {
    F().CountCall(Service::UninstallProtocolInterface);
    if (protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return F().Uninstall(handle, *protocol, interface);
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                          VOID** interface) {
    F().CountCall(Service::HandleProtocol);
    return F().HandleProtocol(handle, protocol, interface);
  }
  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                        VOID* key, UINTN* size, EFI_HANDLE* buffer) {
    F().CountCall(Service::LocateHandle);
    return F().LocateHandle(type, protocol, size, buffer);
  }
  static EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
    F().CountCall(Service::InstallConfigurationTable);
    return F().InstallConfigurationTable(guid, table);
  }
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                              VOID* key, UINTN* count, EFI_HANDLE** buffer) {
    F().CountCall(Service::LocateHandleBuffer);
    return F().LocateHandleBuffer(type, protocol, count, buffer);
  }
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* protocol, VOID* registration,
                                          VOID** interface) {
    F().CountCall(Service::LocateProtocol);
    return F().LocateProtocol(protocol, interface);
  }
  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
    F().CountCall(Service::InstallMultipleProtocolInterfaces);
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
    F().CountCall(Service::UninstallMultipleProtocolInterfaces);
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
  // On the driver's memory: through the guarded accessor when the boot gave one, so a bad
  // address halts the driver instead of crashing the simulator.
  static VOID EFIAPI CopyMem(VOID* destination, const VOID* source, UINTN length) {
    F().CountCall(Service::CopyMem);
    if (DriverMemory* memory = F().driverMemory()) {
      memory->Move(destination, source, length,
                   Sprintf("CopyMem(0x%016llX, 0x%016llX, %llu)",
                           static_cast<unsigned long long>(reinterpret_cast<UINTN>(destination)),
                           static_cast<unsigned long long>(reinterpret_cast<UINTN>(source)),
                           static_cast<unsigned long long>(length)));
      memory->EndRunIfHalted();
      return;
    }
    std::memmove(destination, source, length);
  }
  static VOID EFIAPI SetMem(VOID* buffer, UINTN size, UINT8 value) {
    F().CountCall(Service::SetMem);
    if (DriverMemory* memory = F().driverMemory()) {
      memory->Fill(buffer, size, value,
                   Sprintf("SetMem(0x%016llX, %llu, 0x%02X)",
                           static_cast<unsigned long long>(reinterpret_cast<UINTN>(buffer)),
                           static_cast<unsigned long long>(size), value));
      memory->EndRunIfHalted();
      return;
    }
    std::memset(buffer, value, size);
  }
  static EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                       UINTN* size, VOID* data) {
    F().CountCall(Service::GetVariable);
    return F().GetVariable(name, guid, attributes, size, data);
  }
  // Every slot this firmware does not implement.
  static EFI_STATUS EFIAPI Unsupported() {
    F().CountCall(Service::Unsupported);
    return EFI_UNSUPPORTED;
  }
};

void* Unsupported() {
  return reinterpret_cast<void*>(&Services::Unsupported);
}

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

namespace {
thread_local std::function<void(std::uint64_t)> gServiceCallObserver;
}

std::uint64_t NextServiceCallSerial() {
  thread_local std::uint64_t serial = 0;
  ++serial;
  if (gServiceCallObserver) {
    gServiceCallObserver(serial);
  }
  return serial;
}

void SetServiceCallObserver(std::function<void(std::uint64_t)> observer) {
  gServiceCallObserver = std::move(observer);
}

namespace {
constexpr const char* kServiceNames[] = {
    "RaiseTPL",
    "RestoreTPL",
    "AllocatePages",
    "FreePages",
    "AllocatePool",
    "FreePool",
    "CreateEvent",
    "CreateEventEx",
    "SignalEvent",
    "CloseEvent",
    "InstallProtocolInterface",
    "UninstallProtocolInterface",
    "HandleProtocol",
    "LocateHandle",
    "InstallConfigurationTable",
    "LocateHandleBuffer",
    "LocateProtocol",
    "InstallMultipleProtocolInterfaces",
    "UninstallMultipleProtocolInterfaces",
    "CopyMem",
    "SetMem",
    "GetVariable",
    "(unsupported)",
};
static_assert(std::size(kServiceNames) == static_cast<std::size_t>(Service::Count));

std::optional<Service> FindService(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kServiceNames); i++) {
    if (name == kServiceNames[i]) {
      return static_cast<Service>(i);
    }
  }
  return std::nullopt;
}
} // namespace

const char* ServiceName(Service service) {
  return kServiceNames[static_cast<std::size_t>(service)];
}

void Firmware::CountCall(std::string_view service) {
  if (auto known = FindService(service)) {
    CountCall(*known);
    return;
  }
  auto it = otherCalls_.find(service);
  if (it == otherCalls_.end()) {
    it = otherCalls_.emplace(std::string(service), 0).first;
  }
  it->second++;
}

unsigned Firmware::Calls(std::string_view service) const {
  if (auto known = FindService(service)) {
    return counts_[static_cast<std::size_t>(*known)];
  }
  auto it = otherCalls_.find(service);
  return it != otherCalls_.end() ? it->second : 0;
}

} // namespace sim
