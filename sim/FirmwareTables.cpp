/*
 * Holds the configuration tables and runtime variables that the host sets up and the driver reads.
 * SetConfigurationTable is the one place that edits the table array and republishes it in the
 * system table; InstallConfigurationTable checks the driver's arguments and hands over to it.
 * Variables are keyed by name and GUID text, and GetVariable copies them out through DriverMemory.
 */
#include "sim/Firmware.h"

#include <algorithm>
#include <cstring>

#include "sim/DriverMemory.h"
#include "sim/Text.h"

namespace sim {

// Configuration tables.

void Firmware::SetConfigurationTable(const EFI_GUID& guid, void* table) {
  auto it =
      std::find_if(configuration_.begin(), configuration_.end(),
                   [&](const EFI_CONFIGURATION_TABLE& entry) { return entry.VendorGuid == guid; });
  // Removing an entry that does not exist is silently accepted here; InstallConfigurationTable
  // reports that case itself.
  if (table == nullptr) {
    if (it != configuration_.end()) {
      configuration_.erase(it);
    }
  } else if (it != configuration_.end()) {
    it->VendorTable = table;
  } else {
    configuration_.push_back({guid, table});
  }
  // Both fields are refreshed after each change, because growing the vector can move the array and
  // leave the published pointer dangling.
  systemTable_.NumberOfTableEntries = configuration_.size();
  systemTable_.ConfigurationTable = configuration_.empty() ? nullptr : configuration_.data();
}

EFI_STATUS Firmware::InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  EFI_GUID vendor;
  if (guid == nullptr ||
      !DriverMemory::Current().Read(guid, &vendor, "InstallConfigurationTable's Guid")) {
    return EFI_INVALID_PARAMETER;
  }
  bool present =
      std::any_of(configuration_.begin(), configuration_.end(),
                  [&](const EFI_CONFIGURATION_TABLE& e) { return e.VendorGuid == vendor; });
  if (table == nullptr && !present) {
    return EFI_NOT_FOUND;
  }
  SetConfigurationTable(vendor, table);
  return EFI_SUCCESS;
}

// Variables.

void Firmware::SetVariable(const std::u16string& name, const EFI_GUID& guid,
                           std::uint32_t attributes, std::vector<std::uint8_t> data) {
  // An existing variable is replaced whole, attributes included. Empty data is stored as a
  // variable of size 0 and does not delete it.
  variables_[{name, GuidText(guid)}] = {attributes, std::move(data)};
}

EFI_STATUS Firmware::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                 UINTN* size, VOID* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DriverMemory& driver = DriverMemory::Current();
  std::u16string variable;
  EFI_GUID vendor;
  UINTN capacity;
  if (!driver.ReadString(name, &variable, "GetVariable's VariableName") ||
      !driver.Read(guid, &vendor, "GetVariable's VendorGuid") ||
      !driver.Read(size, &capacity, "GetVariable's DataSize")) {
    return EFI_INVALID_PARAMETER;
  }
  auto it = variables_.find({variable, GuidText(vendor)});
  if (it == variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const std::vector<std::uint8_t>& value = it->second.data;
  // A short buffer gets only the needed size, and data may be null in this case. For a 4-byte
  // value, a capacity of 2 returns 4 with the too-small status, while 16 copies the value and
  // returns 4.
  if (capacity < value.size()) {
    return driver.Write(size, value.size(), "GetVariable's DataSize") ? EFI_BUFFER_TOO_SMALL
                                                                      : EFI_INVALID_PARAMETER;
  }
  if (data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!driver.Write(data, value.data(), value.size(), "GetVariable's Data") ||
      !driver.Write(size, value.size(), "GetVariable's DataSize") ||
      (attributes != nullptr &&
       !driver.Write(attributes, it->second.attributes, "GetVariable's Attributes"))) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

} // namespace sim
