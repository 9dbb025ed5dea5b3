// The host firmware: the system table, boot services with real semantics (handle and
// protocol database, events with task priorities and groups, pool and pages with an
// allocation ledger and fault injection), runtime services and configuration tables.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/DriverArena.h"
#include "sim/Guid.h"
#include "Uefi/UefiSystemTable.h"

namespace sim {

// The firmware's own services, whose calls it counts: counting one is an increment, and
// names are looked up only when asked. The platform drivers count theirs by name.
enum class Service : std::uint8_t {
  RaiseTPL,
  RestoreTPL,
  AllocatePages,
  FreePages,
  AllocatePool,
  FreePool,
  CreateEvent,
  CreateEventEx,
  SignalEvent,
  CloseEvent,
  InstallProtocolInterface,
  UninstallProtocolInterface,
  HandleProtocol,
  LocateHandle,
  InstallConfigurationTable,
  LocateHandleBuffer,
  LocateProtocol,
  InstallMultipleProtocolInterfaces,
  UninstallMultipleProtocolInterfaces,
  CopyMem,
  SetMem,
  GetVariable,
  Unsupported,
  Count
};
// The slot name ("AllocatePool", ..., "(unsupported)" for every slot not implemented).
const char* ServiceName(Service service);

struct Allocation {
  std::uint64_t serial; // 1 for the first allocation of the boot
  void* address;
  std::size_t size;
  bool pages;
  EFI_MEMORY_TYPE type;
};

class Firmware {
public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  EFI_SYSTEM_TABLE* SystemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES* BootServices() { return &bootServices_; }

  // The current boot's firmware (sim/BootContext.h): the services find their state there.
  static Firmware& Current();

  // Handle and protocol database.
  EFI_HANDLE CreateImageHandle();
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  void* Locate(const EFI_GUID& protocol) const; // first instance, or null
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  bool HandleExists(EFI_HANDLE handle) const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE handle) const;

  // Configuration tables (a null table removes the entry).
  void SetConfigurationTable(const EFI_GUID& guid, void* table);
  void SetRevision(std::uint32_t revision) { systemTable_.Hdr.Revision = revision; }
  void SetConsoleOutHandle(EFI_HANDLE handle) { systemTable_.ConsoleOutHandle = handle; }

  // Events. SignalGroup does what the platform does: creates an event in the group,
  // signals it and closes it.
  void SignalGroup(const EFI_GUID& group);
  std::size_t EventsInGroup(const EFI_GUID& group) const;
  // The events ever created in the group, closed ones included.
  std::size_t EventsCreatedInGroup(const EFI_GUID& group) const;
  EFI_TPL Tpl() const { return tpl_; }

  // Memory.
  std::vector<Allocation> Outstanding() const;
  // Every allocation of the boot in order, released ones included (what a fault can name);
  // in a long boot the older released ones are dropped (sim/BoundedLog.h).
  const std::vector<Allocation>& History() const { return history_; }
  std::uint64_t Allocations() const { return allocationSerial_; }
  // The allocation with this serial number (counted from the start of the boot) fails.
  void FailAllocation(std::uint64_t serial) { failAllocations_.insert(serial); }
  // Every later allocation succeeds again.
  void ClearAllocationFaults() { failAllocations_.clear(); }
  bool Owns(const void* address) const { return ledger_.count(address) != 0; }
  // The allocation still held that holds the address, or null.
  const Allocation* AllocationAt(const void* address) const;
  // The allocations that fault injection refused, in order (address null).
  const std::vector<Allocation>& Refused() const { return refused_; }

  // Runtime variables.
  void SetVariable(const std::u16string& name, const EFI_GUID& guid, std::uint32_t attributes,
                   std::vector<std::uint8_t> data);

  // How many times each service was called, by its slot name.
  unsigned Calls(std::string_view service) const;
  void CountCall(Service service) { counts_[static_cast<std::size_t>(service)]++; }
  // A service outside the list above, counted by the name its platform driver gives it.
  void CountCall(std::string_view service) { ++CallCounter(service); }
  // The count of a service by name (created at 0), which stays in place for the
  // firmware's lifetime: a platform driver keeps it to count its calls without a lookup.
  unsigned& CallCounter(std::string_view service);

  // Services, reachable from the EFIAPI entry points. What they are given by address
  // (out-pointers, GUIDs, names, buffers) is reached through the guarded accessor
  // (sim/DriverMemory.h): a bad address halts the boot.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  EFI_STATUS FreePool(VOID* buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function, const VOID* context,
                         const EFI_GUID* group, EFI_EVENT* event);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_TPL RaiseTpl(EFI_TPL tpl);
  void RestoreTpl(EFI_TPL tpl);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, UINTN* size,
                          EFI_HANDLE* buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, UINTN* count,
                                EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, VOID** interface);
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, VOID* table);
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                         VOID* data);

private:
  struct HandleRecord {
    std::vector<std::pair<EFI_GUID, void*>> protocols;
  };
  struct EventRecord {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY function;
    const VOID* context;
    std::optional<EFI_GUID> group;
    bool queued = false;
  };
  struct Variable {
    std::uint32_t attributes;
    std::vector<std::uint8_t> data;
  };

  bool NextAllocationFails(std::size_t size, bool pages, EFI_MEMORY_TYPE type);
  void DispatchNotifications();
  HandleRecord* FindHandle(EFI_HANDLE handle) const;

  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  std::vector<EFI_CONFIGURATION_TABLE> configuration_;

  std::list<std::unique_ptr<HandleRecord>> handles_; // install order
  std::list<std::unique_ptr<EventRecord>> events_;   // creation order
  std::vector<EFI_GUID> groupsCreated_;              // the group of each event created in one
  EFI_TPL tpl_ = TPL_APPLICATION;

  DriverArena arena_; // what the driver's pool and pages come from
  std::map<const void*, Allocation> ledger_;
  std::vector<Allocation> history_;
  std::size_t historyFloor_ = 0; // what History kept at its last trim
  void Remember(const Allocation& allocation);
  std::vector<Allocation> refused_;
  std::uint64_t allocationSerial_ = 0;
  std::set<std::uint64_t> failAllocations_;

  std::map<std::pair<std::u16string, std::string>, Variable> variables_;
  unsigned counts_[static_cast<std::size_t>(Service::Count)] = {};
  std::map<std::string, unsigned, std::less<>> otherCalls_;
};

} // namespace sim
