/*
 * Builds the EFI tables that image code calls through and receives those calls. An entry in
 * Services counts the call, copies in what the driver passed by address or leaves that to the
 * Firmware member serving it, and hands results back through DriverMemory. After a bad address the
 * machine is halted and the status no longer matters: ServiceEntry, or the variadic entries
 * themselves, end the run once the body's objects are destroyed. An entry here that cannot deliver
 * its result first undoes what it changed. The last part maps service names to call counters.
 */
#include "sim/Firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "sim/BootContext.h"
#include "sim/DriverMemory.h"
#include "sim/Text.h"
#include "sim/Watchdog.h"

namespace sim {

// Orders GUIDs by their bytes in memory, not by field value, which is enough for a consistent
// order. On a little-endian machine a Data1 of 0x00000001 is stored as 01 00 00 00 and sorts after
// 0x00000100, stored as 00 01 00 00. Both operators compare the full 16 bytes of the GUID, so
// neither of two GUIDs is less exactly when they are equal.
bool operator<(const EFI_GUID& a, const EFI_GUID& b) {
  return std::memcmp(&a, &b, 16) < 0;
}
bool operator==(const EFI_GUID& a, const EFI_GUID& b) {
  return std::memcmp(&a, &b, 16) == 0;
}

namespace {

// Looked up anew at each use, because the entry points are static and must serve whichever
// firmware is current when the call arrives.
Firmware& F() {
  return Firmware::Current();
}

DriverMemory& D() {
  return DriverMemory::Current();
}

// A GUID the driver passes; false (the machine halted) when it cannot be read.
bool ReadGuid(const EFI_GUID* from, EFI_GUID* to, const char* what) {
  return D().Read(from, to, what);
}

// The service entry points, called by image code through the tables (each one through
// ServiceEntry). What the driver passes by address is read and written through the
// guarded accessor, here or in the Firmware member that serves the call.
struct Services {
  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) {
    // Counting comes before the work, here and in the other entries, so a call that is then
    // refused still counts.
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
  // Shared body of CreateEvent, which passes no group, and CreateEventEx. The service name only
  // serves to word a halt reason.
  static EFI_STATUS CreateEventOf(const char* service, UINT32 type, EFI_TPL tpl,
                                  EFI_EVENT_NOTIFY function, const VOID* context,
                                  const EFI_GUID* group, EFI_EVENT* event) {
    EFI_GUID groupGuid;
    // The group is copied before anything is created, so a bad pointer ends the call with no event
    // to take back.
    if (group != nullptr &&
        !D().Read(group, &groupGuid, [&] { return std::string(service) + "'s EventGroup"; })) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_EVENT created = nullptr;
    // The event is first received in a local. A null out-pointer is passed on as null, which
    // leaves CreateEvent to judge it.
    EFI_STATUS status =
        F().CreateEvent(type, tpl, function, context, group != nullptr ? &groupGuid : nullptr,
                        event != nullptr ? &created : nullptr);
    if (!EFI_ERROR(status) &&
        !D().Write(event, created, [&] { return std::string(service) + "'s Event"; })) {
      // The driver never received this event, so it is closed again instead of staying behind in
      // the firmware's state.
      F().CloseEvent(created);
      return EFI_INVALID_PARAMETER;
    }
    return status;
  }
  static EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                       VOID* context, EFI_EVENT* event) {
    F().CountCall(Service::CreateEvent);
    return CreateEventOf("CreateEvent", type, tpl, function, context, nullptr, event);
  }
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                         const VOID* context, const EFI_GUID* group,
                                         EFI_EVENT* event) {
    F().CountCall(Service::CreateEventEx);
    return CreateEventOf("CreateEventEx", type, tpl, function, context, group, event);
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
    EFI_GUID guid;
    EFI_HANDLE installed;
    // Both inputs are copied before Install runs, so an unreadable one leaves the firmware
    // unchanged. From here on Install works on the local handle, and the driver's variable is
    // touched again only by the write below.
    if (!ReadGuid(protocol, &guid, "InstallProtocolInterface's Protocol") ||
        !D().Read(handle, &installed, "InstallProtocolInterface's Handle")) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS status = F().Install(&installed, guid, interface);
    if (!EFI_ERROR(status) && !D().Write(handle, installed, "InstallProtocolInterface's Handle")) {
      // Uses the local handle, which Install may just have created and which the driver's variable
      // does not hold.
      F().Uninstall(installed, guid, interface);
      return EFI_INVALID_PARAMETER;
    }
    return status;
  }
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                      VOID* interface) {
    F().CountCall(Service::UninstallProtocolInterface);
    EFI_GUID guid;
    if (protocol == nullptr ||
        !ReadGuid(protocol, &guid, "UninstallProtocolInterface's Protocol")) {
      return EFI_INVALID_PARAMETER;
    }
    return F().Uninstall(handle, guid, interface);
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
  // The GUID and interface pairs of a variadic call, read through the accessor; false when
  // a GUID cannot be read.
  static bool ReadPairs(__builtin_ms_va_list& args, const char* what,
                        std::vector<std::pair<EFI_GUID, void*>>* pairs) {
    // The arguments run GUID, interface, GUID, interface, up to a null GUID that has no interface
    // after it. A null interface does not end the list, and a null GUID at the start gives an
    // empty list, not a failure. When false returns, pairs may hold the entries read so far; both
    // callers leave them unused.
    for (;;) {
      const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
      if (guid == nullptr) {
        return true;
      }
      EFI_GUID copy;
      if (!ReadGuid(guid, &copy, what)) {
        return false;
      }
      pairs->emplace_back(copy, __builtin_va_arg(args, void*));
    }
  }
  static EFI_STATUS InstallPairs(EFI_HANDLE* handle,
                                 const std::vector<std::pair<EFI_GUID, void*>>& pairs) {
    // All or nothing: a failure takes back what this call installed.
    EFI_HANDLE installed;
    if (!D().Read(handle, &installed, "InstallMultipleProtocolInterfaces's Handle")) {
      return EFI_INVALID_PARAMETER;
    }
    // Kept to tell afterwards whether Install gave out a different handle.
    const EFI_HANDLE original = installed;
    for (size_t i = 0; i < pairs.size(); i++) {
      EFI_STATUS status = F().Install(&installed, pairs[i].first, pairs[i].second);
      if (EFI_ERROR(status)) {
        // Takes back in reverse order. If pair 2 fails, j runs 2, 1 and removes pairs 1 and 0; if
        // pair 0 fails, nothing is removed. Keeping j one above the index lets the unsigned
        // counter stop at 0 without wrapping round. The driver's handle variable has not been
        // written at this point.
        for (size_t j = i; j > 0; j--) {
          F().Uninstall(installed, pairs[j - 1].first, pairs[j - 1].second);
        }
        return status;
      }
    }
    // Written only when it changed, so adding to an existing handle does not need a writable
    // variable. An empty list leaves the handle as it was and succeeds.
    if (installed != original &&
        !D().Write(handle, installed, "InstallMultipleProtocolInterfaces's Handle")) {
      for (size_t j = pairs.size(); j > 0; j--) {
        F().Uninstall(installed, pairs[j - 1].first, pairs[j - 1].second);
      }
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS UninstallPairs(EFI_HANDLE handle,
                                   const std::vector<std::pair<EFI_GUID, void*>>& pairs) {
    for (size_t i = 0; i < pairs.size(); i++) {
      EFI_STATUS status = F().Uninstall(handle, pairs[i].first, pairs[i].second);
      if (EFI_ERROR(status)) {
        // Puts back pairs i - 1 down to 0, the ones this call had removed. handle is the
        // function's own copy, so Install taking its address does not reach the driver's memory.
        // Whatever status Uninstall gave, the caller sees EFI_INVALID_PARAMETER.
        for (size_t j = i; j > 0; j--) {
          F().Install(&handle, pairs[j - 1].first, pairs[j - 1].second);
        }
        return EFI_INVALID_PARAMETER;
      }
    }
    return EFI_SUCCESS;
  }
  // Variadic, so without ServiceEntry: the run ends here once the pairs are gone.
  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
    EndRunIfOverdue(__builtin_return_address(0));
    F().CountCall(Service::InstallMultipleProtocolInterfaces);
    if (handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // This value stands when a GUID could not be read and InstallPairs is never reached.
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    {
      // The inner block matters: EndCallIfHalted abandons this frame on a halt without running
      // destructors, so the vector has to be gone by then or its memory would leak.
      std::vector<std::pair<EFI_GUID, void*>> pairs;
      // EFIAPI functions take their arguments by the Microsoft x64 convention, so the list needs
      // the matching va_list type; the System V one would look for them in the wrong places.
      __builtin_ms_va_list args;
      __builtin_ms_va_start(args, handle);
      const bool read =
          ReadPairs(args, "InstallMultipleProtocolInterfaces's protocol GUID", &pairs);
      __builtin_ms_va_end(args);
      if (read) {
        status = InstallPairs(handle, pairs);
      }
    }
    DriverMemory::EndCallIfHalted();
    EndRunIfOverdue(__builtin_return_address(0));
    return status;
  }
  static EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
    EndRunIfOverdue(__builtin_return_address(0));
    F().CountCall(Service::UninstallMultipleProtocolInterfaces);
    // Same course as in the install call above, inner block included, but the handle comes by
    // value, so there is nothing to write back.
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    {
      std::vector<std::pair<EFI_GUID, void*>> pairs;
      __builtin_ms_va_list args;
      __builtin_ms_va_start(args, handle);
      const bool read =
          ReadPairs(args, "UninstallMultipleProtocolInterfaces's protocol GUID", &pairs);
      __builtin_ms_va_end(args);
      if (read) {
        status = UninstallPairs(handle, pairs);
      }
    }
    DriverMemory::EndCallIfHalted();
    EndRunIfOverdue(__builtin_return_address(0));
    return status;
  }
  // On the driver's memory through the guarded accessor, so a bad address halts the
  // driver instead of crashing the simulator.
  static VOID EFIAPI CopyMem(VOID* destination, const VOID* source, UINTN length) {
    F().CountCall(Service::CopyMem);
    // The lambda runs only on a fault and quotes all three arguments, so the halt reason shows the
    // whole call. It captures by reference, which holds because the lambda and the arguments
    // outlive the call to Move.
    D().Move(destination, source, length, [&] {
      return Sprintf("CopyMem(0x%016llX, 0x%016llX, %llu)",
                     static_cast<unsigned long long>(reinterpret_cast<UINTN>(destination)),
                     static_cast<unsigned long long>(reinterpret_cast<UINTN>(source)),
                     static_cast<unsigned long long>(length));
    });
  }
  static VOID EFIAPI SetMem(VOID* buffer, UINTN size, UINT8 value) {
    F().CountCall(Service::SetMem);
    D().Fill(buffer, size, value, [&] {
      return Sprintf("SetMem(0x%016llX, %llu, 0x%02X)",
                     static_cast<unsigned long long>(reinterpret_cast<UINTN>(buffer)),
                     static_cast<unsigned long long>(size), value);
    });
  }
  static EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                       UINTN* size, VOID* data) {
    F().CountCall(Service::GetVariable);
    return F().GetVariable(name, guid, attributes, size, data);
  }
  // Every slot this firmware does not implement.
  static EFI_STATUS EFIAPI Unsupported() {
    // Declared without parameters although the slots it fills have them: in the x64 conventions
    // the caller cleans up the arguments, so extra ones are simply ignored. These slots share one
    // counter, which does not tell which of them was called.
    F().CountCall(Service::Unsupported);
    return EFI_UNSUPPORTED;
  }
};

void* Unsupported() {
  return reinterpret_cast<void*>(&ServiceEntry<&Services::Unsupported>::Call);
}

} // namespace

Firmware& Firmware::Current() {
  return CurrentPart<&BootContext::firmware>("a firmware service");
}

Firmware::Firmware() {
  auto& bs = bootServices_;
  void** slots = reinterpret_cast<void**>(&bs.RaiseTPL);
  // Treats what follows the header as an array of pointers, which holds as long as the table has
  // nothing but pointer-sized slots there. With a 376-byte table and a 24-byte header that is 352
  // / 8 = 44 slots. The fill has to come before the assignments below, or it would overwrite them.
  for (size_t i = 0; i < (sizeof(bs) - sizeof(bs.Hdr)) / sizeof(void*); i++) {
    slots[i] = Unsupported();
  }
  bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(bs), 0, 0};
  bs.RaiseTPL = ServiceEntry<&Services::RaiseTPL>::Call;
  bs.RestoreTPL = ServiceEntry<&Services::RestoreTPL>::Call;
  bs.AllocatePages = ServiceEntry<&Services::AllocatePages>::Call;
  bs.FreePages = ServiceEntry<&Services::FreePages>::Call;
  bs.AllocatePool = ServiceEntry<&Services::AllocatePool>::Call;
  bs.FreePool = ServiceEntry<&Services::FreePool>::Call;
  bs.CreateEvent = ServiceEntry<&Services::CreateEvent>::Call;
  bs.SignalEvent = ServiceEntry<&Services::SignalEvent>::Call;
  bs.CloseEvent = ServiceEntry<&Services::CloseEvent>::Call;
  bs.InstallProtocolInterface = ServiceEntry<&Services::InstallProtocolInterface>::Call;
  bs.UninstallProtocolInterface = ServiceEntry<&Services::UninstallProtocolInterface>::Call;
  bs.HandleProtocol = ServiceEntry<&Services::HandleProtocol>::Call;
  bs.LocateHandle = ServiceEntry<&Services::LocateHandle>::Call;
  bs.InstallConfigurationTable = ServiceEntry<&Services::InstallConfigurationTable>::Call;
  bs.LocateHandleBuffer = ServiceEntry<&Services::LocateHandleBuffer>::Call;
  bs.LocateProtocol = ServiceEntry<&Services::LocateProtocol>::Call;
  // Assigned without a wrapper, because these two make the watchdog and halt checks in their own
  // bodies.
  bs.InstallMultipleProtocolInterfaces = Services::InstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = Services::UninstallMultipleProtocolInterfaces;
  bs.CopyMem = ServiceEntry<&Services::CopyMem>::Call;
  bs.SetMem = ServiceEntry<&Services::SetMem>::Call;
  bs.CreateEventEx = ServiceEntry<&Services::CreateEventEx>::Call;

  auto& rt = runtimeServices_;
  void** rtSlots = reinterpret_cast<void**>(&rt.GetTime);
  // Same scheme as for the boot services, here (136 - 24) / 8 = 14 slots, with GetVariable put in
  // after the fill.
  for (size_t i = 0; i < (sizeof(rt) - sizeof(rt.Hdr)) / sizeof(void*); i++) {
    rtSlots[i] = Unsupported();
  }
  rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(rt), 0, 0};
  rt.GetVariable = ServiceEntry<&Services::GetVariable>::Call;

  systemTable_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION,
                      sizeof(systemTable_), 0, 0};
  // Both pointers lead into this same object, so the tables are valid only while it lives, and a
  // bytewise copy would still point at the original.
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;
  systemTable_.FirmwareRevision = 0x00010000;
}

Firmware::~Firmware() = default;

namespace {
// Indexed by the value of Service, so the names must stand in the order of the enumerators. A new
// service needs its entry at the matching place.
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
// Catches a missing or surplus name at compile time, but not two names that have changed places.
static_assert(std::size(kServiceNames) == static_cast<std::size_t>(Service::Count));

// Compares the whole name, case included. No match is an ordinary answer here: the counters below
// then use the map of other names.
std::optional<Service> FindService(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kServiceNames); i++) {
    if (name == kServiceNames[i]) {
      return static_cast<Service>(i);
    }
  }
  return std::nullopt;
}
} // namespace

// The value must be below Service::Count, since the index is not checked.
const char* ServiceName(Service service) {
  return kServiceNames[static_cast<std::size_t>(service)];
}

// Hands out a reference, so the caller can raise the count in place. A name outside the table gets
// an entry starting at 0 on first use; one increment through the reference makes Calls return 1
// for it.
unsigned& Firmware::CallCounter(std::string_view service) {
  if (auto known = FindService(service)) {
    return counts_[static_cast<std::size_t>(*known)];
  }
  // Looked up by the view first, so a string is built only for a name not seen before.
  auto it = otherCalls_.find(service);
  if (it == otherCalls_.end()) {
    it = otherCalls_.emplace(std::string(service), 0).first;
  }
  return it->second;
}

unsigned Firmware::Calls(std::string_view service) const {
  if (auto known = FindService(service)) {
    return counts_[static_cast<std::size_t>(*known)];
  }
  auto it = otherCalls_.find(service);
  // Unlike CallCounter this adds no entry, so asking does not change the state. A name that was
  // never counted, or is misspelt, reads as 0.
  return it != otherCalls_.end() ? it->second : 0;
}

} // namespace sim
