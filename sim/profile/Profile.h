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
#include "sim/profile/ProfileKeys.h"

namespace sim {

// One setup structure's GUID HOB: absent, or bytes by offset over zeros.
struct SetupHobProfile {
  std::string name;
  bool present = true;
  std::map<std::uint64_t, std::uint8_t> bytes;

  bool operator==(const SetupHobProfile&) const = default;
};

struct ScopeProfile {
  std::uint8_t type = KeyDefault<std::uint8_t>("scope type");
  std::uint8_t enumerationId = KeyDefault<std::uint8_t>("scope enumeration_id");
  std::uint8_t startBus = KeyDefault<std::uint8_t>("scope start_bus");
  std::vector<std::uint8_t> path; // the PciPath byte list, terminator included
  bool nullPath = KeyDefault<bool>("scope null_path");

  bool operator==(const ScopeProfile&) const = default;
};

// One remapping structure that a platform driver inserts through DMA_REMAP_PROTOCOL.
struct RemapProfile {
  std::uint32_t type = 0;
  std::optional<std::uint32_t> signature; // default: the right one for the type
  std::uint8_t flags = KeyDefault<std::uint8_t>("[[remap]] flags");
  std::uint8_t size = KeyDefault<std::uint8_t>("[[remap]] size");
  std::uint16_t segment = KeyDefault<std::uint16_t>("[[remap]] segment");
  std::uint64_t registerBase = KeyDefault<std::uint64_t>("[[remap]] register_base");
  std::uint64_t baseAddress = KeyDefault<std::uint64_t>("[[remap]] base_address");
  std::uint64_t limitAddress = KeyDefault<std::uint64_t>("[[remap]] limit_address");
  std::uint32_t proximityDomain = KeyDefault<std::uint32_t>("[[remap]] proximity_domain");
  std::vector<ScopeProfile> scopes;
  std::optional<std::uint64_t> scopeCount; // default: the number of scopes
  bool nullScopes = KeyDefault<bool>("[[remap]] null_scopes");
  bool nullRecord = KeyDefault<bool>("[[remap]] null_record");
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

  std::optional<std::uint32_t> revision;                // the system table's header revision
  bool hobList = KeyDefault<bool>("[system] hob_list"); // the HOB-list table
  bool dxeServices = KeyDefault<bool>("[system] dxe_services"); // the DXE services table
  std::vector<SetupHobProfile> setup; // one per setup structure, in cache order

  std::vector<RemapProfile> remaps; // inserted in this order after the driver entry
  // Setup structures that consumers read whole through GetOptionData after the entry.
  std::vector<std::string> optionReads;
  bool fetchTable = KeyDefault<bool>("[boot] fetch_table"); // the ACPI installer fetches it
  bool signalEndOfDxe = KeyDefault<bool>("[boot] end_of_dxe");
  // The CPU time one call into the driver may use before the watchdog halts it (0, which
  // only code can set: no watchdog).
  std::uint64_t watchdogMilliseconds = KeyDefault<std::uint64_t>("[boot] watchdog_ms");
  // The wall-clock bound of the same call, kept by the supervisor of the worker it runs in.
  std::uint64_t wallMilliseconds = KeyDefault<std::uint64_t>("[boot] wall_limit_ms");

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
// read, when given, collects the rows of the key table that the parse read.
Profile ParseProfile(std::string_view text, const std::string& file, KeysRead* read = nullptr);

// The most [[remap]] records, and device scopes in all of them, a profile may hand the
// driver (no DMAR table holds more than a few hundred structures).
inline constexpr std::size_t kMaxRemaps = 4096;
inline constexpr std::size_t kMaxScopes = 4096;

// Reads and parses the profile at path ("-": standard input; anything else must be a
// regular file); a path that cannot be read is refused with the system's reason, and so is
// a file with no keys.
Profile LoadProfile(const std::filesystem::path& path);

// The built-in profile (profiles/default.toml, embedded in the build), the base of
// `extends = "default"`: its text, and that text parsed.
std::string_view DefaultProfileText();
Profile DefaultProfile();

} // namespace sim
