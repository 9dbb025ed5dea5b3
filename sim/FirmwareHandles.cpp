/*
 * Keeps the handle and protocol database as a list of records, each holding GUID and interface
 * pairs, where a handle is simply the address of its record. Install and Uninstall change the
 * list, and the lookups scan it in install order, so the oldest match wins. The service entry
 * points copy GUIDs in and results out through DriverMemory and report a failed access as an
 * invalid parameter. LocateHandleBuffer is built on LocateHandle and the pool allocator, so its
 * buffers appear in the allocation ledger.
 */
#include "sim/Firmware.h"

#include <algorithm>
#include <cstring>

#include "sim/DriverMemory.h"

namespace sim {

namespace {

// A marker protocol that every image handle carries.
constexpr EFI_GUID kImageMarker = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

} // namespace

// Handles and protocols.

Firmware::HandleRecord* Firmware::FindHandle(EFI_HANDLE handle) const {
  // The handle is compared as an address and not dereferenced, so an unknown value yields null.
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
  // The marker keeps the record from becoming empty: Uninstall destroys a handle with its last
  // protocol, so an image handle outlives the removal of whatever else was installed on it.
  Install(&handle, kImageMarker, nullptr);
  return handle;
}

EFI_STATUS Firmware::Install(EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface) {
  HandleRecord* record = nullptr;
  // A null handle asks for a new one, which goes to the end of the list and therefore comes last
  // in searches. An existing handle must be known and may carry a protocol only once; a refused
  // request leaves both the record and the caller's handle as they were.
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
  // The interface must be the very pointer that was installed; a matching GUID with another
  // pointer counts as not found.
  if (it == record->protocols.end() || it->second != interface) {
    return EFI_NOT_FOUND;
  }
  record->protocols.erase(it);
  // A handle exists only while it carries a protocol. Removing the last one frees the record,
  // after which HandleExists is false for it.
  if (record->protocols.empty()) {
    handles_.remove_if([&](const auto& owned) { return owned.get() == record; });
  }
  return EFI_SUCCESS;
}

void* Firmware::Locate(const EFI_GUID& protocol) const {
  for (const auto& record : handles_) {
    for (const auto& [guid, interface] : record->protocols) {
      if (guid == protocol) {
        // The interface may itself be null, as it is for the image marker, so a null result does
        // not prove that the protocol is absent.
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
  DriverMemory& driver = DriverMemory::Current();
  EFI_GUID guid;
  // The output is cleared before the handle is looked up, so a caller that ignores the status
  // finds null for an unknown handle or an unsupported protocol.
  if (!driver.Read(protocol, &guid, "HandleProtocol's Protocol") ||
      !driver.Write(interface, nullptr, "HandleProtocol's Interface")) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord* record = FindHandle(handle);
  if (record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto& [installed, found] : record->protocols) {
    if (installed == guid) {
      return driver.Write(interface, found, "HandleProtocol's Interface") ? EFI_SUCCESS
                                                                          : EFI_INVALID_PARAMETER;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS Firmware::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                  UINTN* size, EFI_HANDLE* buffer) {
  if (size == nullptr || (type == ByProtocol && protocol == nullptr) || type == ByRegisterNotify) {
    return EFI_INVALID_PARAMETER;
  }
  DriverMemory& driver = DriverMemory::Current();
  std::vector<EFI_HANDLE> found;
  if (type == AllHandles) {
    for (const auto& record : handles_) {
      found.push_back(record.get());
    }
  } else {
    EFI_GUID guid;
    if (!driver.Read(protocol, &guid, "LocateHandle's Protocol")) {
      return EFI_INVALID_PARAMETER;
    }
    found = HandlesWith(guid);
  }
  // An empty result is reported before the caller's size is read, so it never turns into a
  // zero-byte success.
  if (found.empty()) {
    return EFI_NOT_FOUND;
  }
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  UINTN capacity;
  if (!driver.Read(size, &capacity, "LocateHandle's BufferSize")) {
    return EFI_INVALID_PARAMETER;
  }
  // The size is tested before the buffer pointer, which lets a caller pass null to ask how much
  // room it needs. With three handles of 8 bytes and a capacity of 16, the caller gets 24 and a
  // too-small status; with 32 it gets the handles and the size is cut to 24.
  if (capacity < needed) {
    return driver.Write(size, needed, "LocateHandle's BufferSize") ? EFI_BUFFER_TOO_SMALL
                                                                   : EFI_INVALID_PARAMETER;
  }
  if (buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!driver.Write(buffer, found.data(), needed, "LocateHandle's Buffer") ||
      !driver.Write(size, needed, "LocateHandle's BufferSize")) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                        UINTN* count, EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DriverMemory& driver = DriverMemory::Current();
  // Both outputs start out empty, so the failures below leave no stale count or pointer with the
  // caller.
  if (!driver.Write(count, 0, "LocateHandleBuffer's NoHandles") ||
      !driver.Write(buffer, nullptr, "LocateHandleBuffer's Buffer")) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN size = 0;
  EFI_STATUS status = LocateHandle(type, protocol, &size, nullptr);
  // With a capacity of zero, any match must give the too-small status and set the size; every
  // other status means there is nothing to allocate for.
  if (status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  VOID* memory = nullptr;
  // This draws an allocation serial like any other pool request, so fault injection can refuse it.
  // On success the caller owns the buffer and releases it with FreePool.
  status = AllocatePool(EfiBootServicesData, size, &memory);
  if (EFI_ERROR(status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  LocateHandle(type, protocol, &size, static_cast<EFI_HANDLE*>(memory));
  if (!driver.Write(buffer, static_cast<EFI_HANDLE*>(memory), "LocateHandleBuffer's Buffer") ||
      !driver.Write(count, size / sizeof(EFI_HANDLE), "LocateHandleBuffer's NoHandles")) {
    // The caller may not have received the pointer, so the buffer is released here instead of
    // staying in the ledger.
    FreePool(memory);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::LocateProtocol(const EFI_GUID* protocol, VOID** interface) {
  if (protocol == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DriverMemory& driver = DriverMemory::Current();
  EFI_GUID guid;
  if (!driver.Read(protocol, &guid, "LocateProtocol's Protocol")) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto& record : handles_) {
    for (const auto& [installed, found] : record->protocols) {
      if (installed == guid) {
        return driver.Write(interface, found, "LocateProtocol's Interface") ? EFI_SUCCESS
                                                                            : EFI_INVALID_PARAMETER;
      }
    }
  }
  // Not finding the protocol still stores null, so the output is defined in both outcomes.
  return driver.Write(interface, nullptr, "LocateProtocol's Interface") ? EFI_NOT_FOUND
                                                                        : EFI_INVALID_PARAMETER;
}

} // namespace sim
