// The platform's memory map as the firmware reports it to an operating system (the e820
// ranges Linux prints at boot): the `[[memory]]` profile key and the names of its types.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/profile/ProfileKeys.h"

namespace sim {

class ProfileTable;

struct MemoryRegion {
  std::uint64_t base = KeyDefault<std::uint64_t>("[[memory]] base");
  std::uint64_t length = 0;
  std::uint32_t type = 1; // e820 type: 1 usable, 2 reserved, 3 ACPI data, 4 ACPI NVS, ...

  bool operator==(const MemoryRegion&) const = default;
};

inline constexpr std::uint32_t kE820Reserved = 2;

// The e820 type a name stands for: the words Linux prints ("usable", "reserved", "ACPI data",
// "ACPI NVS", "unusable", "persistent", "soft reserved"), or "type N".
std::optional<std::uint32_t> E820TypeFromName(std::string_view name);
// The word Linux prints for a type.
std::string E820TypeName(std::uint32_t type);

// Reads the `[[memory]]` array of tables (base, length, type) into regions, and the top-level
// `memory_boot`, the stock-firmware boot the map is of ("tpm2", "tpm12" or "no-tpm": the map
// OVMF gives Linux moves with the TPM), into boot.
void ParseMemory(ProfileTable& root, std::vector<MemoryRegion>& regions, std::string& boot);

} // namespace sim
