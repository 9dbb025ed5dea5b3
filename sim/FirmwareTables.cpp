#include "sim/Firmware.h"

#include <algorithm>
#include <cstring>

#include "sim/Text.h"

namespace sim {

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
  if (!it->second.data.empty()) {
    std::memcpy(data, it->second.data.data(), it->second.data.size());
  }
  *size = it->second.data.size();
  if (attributes != nullptr) {
    *attributes = it->second.attributes;
  }
  return EFI_SUCCESS;
}

} // namespace sim
