// A platform profile: everything the simulator sets up for one boot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Uefi/UefiBaseType.h"
#include "sim/profile/DiagnosticsProfile.h"
#include "sim/profile/MemoryProfile.h"
#include "sim/profile/SiliconProfile.h"
#include "sim/profile/AttributeProfile.h"

namespace sim {

// One setup structure's GUID HOB: absent, or bytes by offset over zeros.
struct SetupHobProfile {
  std::string name;
  bool present = true;
  std::map<std::uint64_t, std::uint8_t> bytes;

  bool operator==(const SetupHobProfile&) const = default;
};

struct ScopeProfile {
  std::uint8_t type = 1;
  std::uint8_t enumerationId = 0;
  std::uint8_t startBus = 0;
  std::vector<std::uint8_t> path; // the PciPath byte list, terminator included
  bool nullPath = false;

  bool operator==(const ScopeProfile&) const = default;
};

// One remapping structure that a platform driver inserts through DMA_REMAP_PROTOCOL.
struct RemapProfile {
  std::uint32_t type = 0;
  std::optional<std::uint32_t> signature; // default: the right one for the type
  std::uint8_t flags = 0;
  std::uint8_t size = 0;
  std::uint16_t segment = 0;
  std::uint64_t registerBase = 0;
  std::uint64_t baseAddress = 0;
  std::uint64_t limitAddress = 0;
  std::uint32_t proximityDomain = 0;
  std::vector<ScopeProfile> scopes;
  std::optional<std::uint64_t> scopeCount; // default: the number of scopes
  bool nullScopes = false;
  bool nullRecord = false;
  std::string label;

  bool operator==(const RemapProfile&) const = default;
};

struct TpmProfile {
  bool present = false;
  EFI_STATUS fail = 0; // what HashLogExtendEvent returns; success when 0

  bool operator==(const TpmProfile&) const = default;
};

struct Profile {
  std::string name;
  std::string description;
  std::string file;

  std::optional<std::uint32_t> revision; // the system table's header revision
  bool hobList = true;                   // the HOB-list configuration table
  bool dxeServices = true;               // the DXE services configuration table
  std::vector<SetupHobProfile> setup;    // one per setup structure, in cache order

  std::vector<RemapProfile> remaps; // inserted in this order after the driver entry
  // Setup structures that consumers read whole through GetOptionData after the entry.
  std::vector<std::string> optionReads;
  bool fetchTable = true; // the ACPI installer fetches the table
  bool signalEndOfDxe = true;
  // The CPU time one call into the driver may use before the watchdog halts it (0, which
  // only code can set: no watchdog).
  std::uint64_t watchdogMilliseconds = 5000;

  TpmProfile tpm2;
  TpmProfile tpm12;

  std::vector<std::uint64_t> failAllocations; // allocation serials that fail

  DiagnosticsProfile diagnostics; // debug output, serial ports and their platform

  SiliconProfile silicon; // [silicon]: host data, processor, board expander

  AttributeServicesProfile attributes; // the platform attribute services and overlay PCDs

  // [[memory]]: the memory map an operating system is given, for the table's lint (the
  // simulator's own memory services do not read it).
  std::vector<MemoryRegion> memory;
  // memory_boot: the stock-firmware boot that map is of ("tpm2", "tpm12", "no-tpm"), or empty.
  std::string memoryBoot;

  bool operator==(const Profile&) const = default;
};

// Parses a profile; throws ProfileError naming the file, line and key. A profile that says
// `extends = "default"` (the built-in profile) or `extends = "PATH"` (relative to the file
// that says it) starts from that profile: its tables are merged key by key, any other value
// (arrays of tables included) replaces the base's whole. Text with no keys gives the
// simulator's own defaults.
Profile ParseProfile(std::string_view text, const std::string& file);
// ParseProfile without the quick reader of a plain [attributes.values] table: the TOML
// parser reads every line. The two agree on every text, profile or error.
Profile ParseProfileThroughToml(std::string_view text, const std::string& file);
// Reads and parses the profile at path; a path that cannot be read is refused with the
// system's reason, and so is a file with no keys.
Profile LoadProfile(const std::filesystem::path& path);

// The built-in profile (profiles/default.toml), the base of `extends = "default"`.
std::string_view DefaultProfileText();

} // namespace sim
