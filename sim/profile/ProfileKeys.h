// Every key a platform profile may hold, one row each: the parser reads its keys through
// these rows (their types, ranges and plain defaults), and the key reference in
// docs/profiles.md and the fuzz dictionary are rendered from them (tests/sim/
// ProfileKeysTest.cpp holds all three together; `make golden` rewrites the page and the
// dictionary). Adding a key is a row here and its read in the parser.
#pragma once

#include <bitset>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

enum class KeyType : std::uint8_t {
  Boolean,
  Integer, // within [min, max]
  String,
  Status, // a status name or number
  Guid,
  Integers, // an array of integers within [min, max]
  Strings,  // an array of strings
  Table,    // a table of its own keys (numbered ones within [min, max]), described by shape
  Tables,   // an array of tables
};

// The table of the key reference a row is listed in.
enum class KeyGroup : std::uint8_t { Boot, Remap, Attributes, Memory, Silicon, Debug };

struct ProfileKey {
  KeyGroup group;
  // As the reference names it: the tables the key is read in, then the key: "[boot]
  // watchdog_ms", "[serial.com1], [serial.com2] lcr", "scope type" (a table named by a
  // word), "name" (the top level). A key in capitals (NAME) stands for every key of its table.
  std::string_view path;
  KeyType type;
  std::int64_t min;
  std::int64_t max;
  // What an absent key means. A plain value ("true", "5000", "0x3F8", "\"u8\"") is the
  // value the parser gives it; anything else ("none", "required") is said only.
  std::string_view fallback;
  std::string_view meaning;
  // The value column where the type and range do not say it; "{range}" stands for the range.
  std::string_view shape = {};
  // The [[remap]] types whose records must give the key ("DRHD, RHSA"): for them the
  // default does not stand, an explicit 0 does.
  std::string_view requiredFor = {};
};

namespace profile_keys {

using enum KeyType;
using enum KeyGroup;

inline constexpr std::int64_t k32 = 0xFFFFFFFF;
inline constexpr std::int64_t k64 = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kNegative64 = std::numeric_limits<std::int64_t>::min();

inline constexpr ProfileKey kRows[] = {
    {Boot, "name", String, 0, 0, "the file name", "shown at the top of the report"},
    {Boot, "description", String, 0, 0, "none", "shown at the top of the report"},
    {Boot, "extends", String, 0, 0, "none", "`\"default\"` or a profile path (above)"},
    {Boot, "[system] revision", Integer, 0, k32, "the firmware's, 0x00020046 (2.70)",
     "the system table's header revision"},
    {Boot, "[system] hob_list", Boolean, 0, 0, "true", "the HOB-list configuration table"},
    {Boot, "[system] dxe_services", Boolean, 0, 0, "true", "the DXE services configuration table"},
    {Boot, "[setup.STRUCTURE] hob", Boolean, 0, 0, "true",
     "the structure's GUID HOB (STRUCTURE: {structures})"},
    {Boot, "[setup.STRUCTURE] bytes", Table, 0, 0, "zeros",
     "the HOB's bytes; offsets are keys (`0x474A = 1`), inside the structure",
     "table: offset = byte, or offset = [bytes]"},
    {Boot, "[boot] fetch_table", Boolean, 0, 0, "true", "the ACPI installer calls `GetDmarTable`"},
    {Boot, "[boot] end_of_dxe", Boolean, 0, 0, "true", "the platform signals End of DXE"},
    {Boot, "[boot] option_reads", Strings, 0, 0, "none",
     "structures read whole through `GetOptionData` after the entry",
     "array of setup structure names"},
    {Boot, "[boot] watchdog_ms", Integer, 1, 3600000, "5000",
     "the CPU time one call into the driver (the entry, an insertion, the fetch, a "
     "notification, an option read) may use before it halts as a watchdog halt"},
    {Boot, "[boot] wall_limit_ms", Integer, 1, 3600000, "30000",
     "the wall-clock time one call into the driver may take (a driver asleep uses no CPU "
     "time) before the worker it runs in is ended, a crash halt"},
    {Boot, "[tpm.tpm2], [tpm.tpm12] present", Boolean, 0, 0, "true",
     "the TPM 2.0 and TPM 1.2 models (no table: no TPM)"},
    {Boot, "[tpm.tpm2], [tpm.tpm12] fail", Status, 0, 0, "success",
     "what the hash-log-extend call returns"},
    {Boot, "[faults] fail_allocations", Integers, 1, k64, "none",
     "these pool/page allocations fail (the report lists the serials)",
     "array of serials ({range})"},
    {Boot, "[faults] fail_service_calls", Integers, 1, k64, "none",
     "these calls to the attribute services (attributes, defaults, PM, platform "
     "information, namespace map; numbered from 1 across all five) fail",
     "array of call numbers ({range})"},
    {Boot, "[faults] service_call_status", Status, 0, 0, "\"Device Error\"",
     "what those calls return"},

    {Remap, "[[remap]] type", Integer, 0, k32, "required", "the structure type",
     "`\"DRHD\"`, `\"RMRR\"`, `\"ATSR\"`, `\"RHSA\"`, `\"SATC\"` or a {range} number"},
    {Remap, "[[remap]] label", String, 0, 0, "none", "shown in the report"},
    {Remap, "[[remap]] signature", Integer, 0, k32, "the type's", "the record's signature"},
    {Remap, "[[remap]] flags", Integer, 0, 255, "0", "the structure's flags byte"},
    {Remap, "[[remap]] size", Integer, 0, 255, "0", "the structure's size byte"},
    {Remap, "[[remap]] segment", Integer, 0, 0xFFFF, "0", "the PCI segment"},
    {Remap, "[[remap]] register_base", Integer, 0, k64, "0", "the unit's registers", "",
     "DRHD, RHSA"},
    {Remap, "[[remap]] base_address", Integer, 0, k64, "0", "the reserved region's base", "",
     "RMRR"},
    {Remap, "[[remap]] limit_address", Integer, 0, k64, "0", "the reserved region's limit", "",
     "RMRR"},
    {Remap, "[[remap]] proximity_domain", Integer, 0, k32, "0", "the RHSA's domain", "", "RHSA"},
    {Remap, "[[remap]] scopes", Tables, 0, 0, "none", "the device scopes",
     "array of tables (scope, below)"},
    {Remap, "[[remap]] scope_count", Integer, 0, k64, "the number of `scopes`",
     "the count handed in, to describe a faulty record"},
    {Remap, "[[remap]] null_scopes", Boolean, 0, 0, "false", "hand in a null scope array"},
    {Remap, "[[remap]] null_record", Boolean, 0, 0, "false", "hand in a null record"},
    {Remap, "scope type", Integer, 0, 255, "1", "the scope's type"},
    {Remap, "scope enumeration_id", Integer, 0, 255, "0", "the scope's enumeration ID"},
    {Remap, "scope start_bus", Integer, 0, 255, "0", "the scope's start bus"},
    {Remap, "scope path", Strings, 0, 0, "none", "the PCI path (the terminator is added)",
     "array of `\"device.function\"` in hex (`\"1f.0\"`)"},
    {Remap, "scope raw_path", Integers, 0, 255, "none",
     "the path bytes as given, terminator included (`path` and `raw_path` exclude each "
     "other)",
     "array of bytes"},
    {Remap, "scope null_path", Boolean, 0, 0, "false", "hand in a null path"},

    {Attributes,
     "[attributes], [attribute_defaults], [pm], [platform_info], [namespace_map] present", Boolean,
     0, 0, "true",
     "the service: the attribute, attribute default, PM, platform information and "
     "namespace-map protocols"},
    {Attributes, "[attributes], [attribute_defaults], [pm], [platform_info], [namespace_map] fail",
     Status, 0, 0, "none", "every call to the service returns it"},
    {Attributes, "[attributes] fail_set", Status, 0, 0, "none",
     "what setting an attribute returns"},
    {Attributes, "[attributes.values] NAME", Integers, 0, 255, "none",
     "the store; a string (UTF-8 in the file) is kept as UTF-16 with its NUL, code points "
     "above U+FFFF as surrogate pairs; a value longer than 65,535 bytes (the services' "
     "16-bit size) is refused, naming the key",
     "string, or array of bytes"},
    {Attributes, "[attributes.errors] NAME", Status, 0, 0, "none", "reading NAME fails with it"},
    {Attributes, "[attributes.reported_size] NAME", Integer, 0, 0xFFFF, "the true size",
     "the size a successful read reports"},
    {Attributes, "[attribute_defaults.values] NAME", Integers, 0, 255, "none",
     "what the default service returns (strings and sizes as for `[attributes.values]`)",
     "string, or array of bytes"},
    {Attributes, "[pm.wyl] NAME", String, 0, 0, "none", "the PM protocol's WYL values"},
    {Attributes, "[platform_info] record", Boolean, 0, 0, "true", "false: no record is delivered"},
    {Attributes, "[platform_info] id", Integer, 0, 0xFFFF, "1", "the platform identifier"},
    {Attributes, "[namespace_map.structures] STRUCTURE", Tables, 0, 0, "none",
     "static rows for a setup structure", "array of map rows (below)"},
    {Attributes, "map row offset", Integer, 0, k64, "0", "the row's offset in the structure"},
    {Attributes, "map row size", Integer, 0, k64, "1", "its size, taken as given"},
    {Attributes, "map row value", Integer, kNegative64, k64, "0", "its value"},
    {Attributes, "[[pcd]] space", Guid, 0, 0, "required", "the token space"},
    {Attributes, "[[pcd]] token", Integer, 0, k64, "0", "the token number"},
    {Attributes, "[[pcd]] type", String, 0, 0, "\"u8\"", "the PCD's size",
     "`\"u8\"`, `\"u16\"`, `\"u32\"`, `\"u64\"`, `\"bool\"`"},
    {Attributes, "[[pcd]] value", Integer, 0, 0, "0",
     "its value; defined after the simulator's own PCDs",
     "integer in the type's range (`bool`: 0, 1, true, false), or a Boolean"},
    {Attributes, "[[pcd]] fail_set", Status, 0, 0, "none",
     "every write of this PCD fails with it (PcdPcieResizableBarSupport is token 0x2A in "
     "3DF141BA-47EB-45B3-98C2-3041AF59DA19, bool)"},

    {Memory, "[[memory]] base", Integer, 0, k64, "0", "the range's first byte"},
    {Memory, "[[memory]] length", Integer, 1, k64, "required", "its size in bytes"},
    {Memory, "[[memory]] type", Integer, 1, k32, "\"usable\"",
     "its type; an RMRR must lie in `\"reserved\"` (2) ranges",
     "e820 number ({range}) or `\"usable\"`, `\"reserved\"`, `\"ACPI data\"`, `\"ACPI NVS\"`, "
     "`\"unusable\"`, `\"persistent\"`"},
    {Memory, "memory_boot", String, 0, 0, "none",
     "top level: the stock-firmware boot the `[[memory]]` map is of, with a TPM 2.0, a TPM "
     "1.2 or none (`dmarsim export` writes the map with it); a profile that names one has a "
     "map",
     "`\"tpm2\"`, `\"tpm12\"`, `\"no-tpm\"`"},

    {Silicon, "[silicon] smi_enable", Integer, 0, 255, "0x03",
     "the SMI-enable byte at port 0x530; the expander read clears its global-enable bit 0 "
     "around the handshake and writes the saved byte back"},
    {Silicon, "[silicon.kti] preinstalled", Boolean, 0, 0, "false",
     "another module already published the KTI host data"},
    {Silicon, "[silicon.kti] missing_block", Integer, 0, 2, "none", "this block's HOB is left out"},
    {Silicon, "[silicon.kti] short_block", Integer, 0, 2, "none",
     "this block's HOB is 8 bytes short of its block"},
    {Silicon, "[silicon.kti] socket_mask", Integer, 0, k32, "0x3", "the populated sockets"},
    {Silicon, "[silicon.kti] chop_valid", Integers, 0, 255, "zeros",
     "each socket's chop-valid flag", "up to 4 bytes, one per socket"},
    {Silicon, "[silicon.kti] chop", Integers, 0, 255, "zeros", "each socket's chop",
     "up to 4 bytes, one per socket"},
    {Silicon, "[silicon.kti] hbm", Integer, 0, 255, "0", "the HBM-present byte"},
    {Silicon, "[silicon.system_info] present", Boolean, 0, 0, "true",
     "the system-information block"},
    {Silicon, "[silicon.system_info] mmcfg_base", Integer, 0, k32, "0x80000000", "its MMCFG base"},
    {Silicon, "[silicon.system_info] boot_socket", Integer, 0, 255, "0", "its boot socket"},
    {Silicon, "[silicon.static_pointer_table] hob", Boolean, 0, 0, "true",
     "the static pointer table's HOB"},
    {Silicon, "[silicon.static_pointer_table] record", String, 0, 0, "\"filled\"",
     "what entry 10 (the processor record) holds; `none`: 0",
     "`\"filled\"`, `\"unsigned\"`, `\"none\"`"},
    {Silicon, "[silicon.cpu] cpuid_eax", Integer, 0, k32, "0x806F8",
     "CPUID leaf 1 EAX (signature and stepping)"},
    {Silicon, "[silicon.cpu] platform_id", Integer, 0, 7, "0", "MSR 0x17 bits 52:50"},
    {Silicon, "[silicon.cpu] cpubusno", Integer, 0, k64, "0x7F00",
     "MSR 0x128's bus numbers (bits 62:0)"},
    {Silicon, "[silicon.cpu] cpubusno_valid", Boolean, 0, 0, "true", "MSR 0x128 bit 63"},
    {Silicon, "[silicon.cpu] chop_register", Integer, 0, k32, "0xC0",
     "the capability register (offset 0x94) at the processor type's device (0xC0: chop 3)"},
    {Silicon, "[silicon.cpu] die_count_register", Integer, 0, k32, "0",
     "the die-count register: offset 0x90 of device 5, function 0, on the bus in CPUBUSNO "
     "bits 7:0; read with the chop register (device 6 there) for processor types 8, 9 and 12"},
    {Silicon, "[silicon.cpu] msrs", Table, 0, k32, "none",
     "any other MSR; the overlay rules read 0x35 (threads), 0x606 (power unit), 0x614 (TDP)",
     "table: index ({range}) = 64-bit value (may be negative for bit 63)"},
    {Silicon, "[silicon.hsiox] present", Boolean, 0, 0, "true",
     "the board's I/O expander at 0x200-0x22B"},
    {Silicon, "[silicon.hsiox] ioxcfg1", Integer, 0, 255, "0x07", "its first configuration byte"},
    {Silicon, "[silicon.hsiox] ioxcfg2", Integer, 0, 255, "0x34", "its second configuration byte"},
    {Silicon, "[silicon.hsiox] write_port_pending_reads", Integer, 0, 1000000, "0",
     "status reads showing Write Port Pending first"},
    {Silicon, "[silicon.hsiox] write_port_pending_stuck", Boolean, 0, 0, "false",
     "Write Port Pending never clears"},
    {Silicon, "[silicon.hsiox] ready", Boolean, 0, 0, "true",
     "the ready states after 0x80 and 0x81 are reached"},
    {Silicon, "[silicon.hsiox] busy_reads", Integer, 0, 1000000, "0",
     "status reads showing bit 0 set (with the ready bit already up), at power-on and after "
     "each 0x80 and 0x81 command"},
    {Silicon, "[silicon.hsiox] presence", Integer, 0, 255, "0xCF",
     "port 9, the processor-presence byte (bits 7:4 active low)"},
    {Silicon, "[silicon.hsiox] ports", Table, 0, 0x7FFF, "none", "other expander port bytes",
     "table: port ({range}) = byte"},
    {Silicon, "[silicon.timer] tsc_frequency", Integer, 1000000, k64, "2000000000",
     "Hz the TSC (MSR 0x10) counts at"},
    {Silicon, "[silicon.timer] frequency_hob", Integer, 0, k64, "none",
     "the performance-counter-frequency HOB's value (absent: no HOB, the driver measures "
     "the TSC)"},
    {Silicon, "[silicon.timer] acpi_decode", Boolean, 0, 0, "false",
     "the PMC's ACPI decode at 0x500 starts enabled"},
    {Silicon, "[silicon.timer] pm_timer_start", Integer, 0, 0xFFFFFF, "0",
     "the PM timer's count (port 0x508) at time 0"},
    {Silicon, "[silicon.timer] pm_timer", Boolean, 0, 0, "true",
     "false: nothing answers at port 0x508 (reads are all ones)"},

    {Debug, "[debug] mask_hob", Integer, 0, k64, "0x80000040",
     "the generic-variable HOB's 8 bytes (mask in the low 32 bits); false: no HOB",
     "{range}, or false"},
    {Debug, "[debug.redirect] present", Boolean, 0, 0, "true",
     "a debug redirect protocol (no table: none)"},
    {Debug, "[debug.redirect] mask", Integer, 0, k32, "0", "what its GetMask returns"},
    {Debug, "[debug] console_out", String, 0, 0, "\"none\"", "when ConsoleOutHandle appears",
     "`\"none\"`, `\"at_start\"`, `\"after_entry\"`"},
    {Debug, "[debug] usb_serial", Boolean, 0, 0, "false", "the USB serial switch PCD"},
    {Debug, "[cmos] bytes", Table, 0, 0x7F, "zeros",
     "battery-backed bytes (baud bits at 0x6F; the mask when there is no HOB)",
     "table: index ({range}) = byte"},
    {Debug, "[superio.com1], [superio.com2] active", Integer, 0, 255, "0",
     "logical devices 3 and 2 as found at start; a UART answers only at its `base` while "
     "bit 0 of `active` is set"},
    {Debug, "[superio.com1], [superio.com2] base", Integer, 0, 0xFFFF, "0x3F8 (com2: 0x2F8)",
     "the I/O base"},
    {Debug, "[superio.com1], [superio.com2] irq", Integer, 0, 255, "0", "the interrupt"},
    {Debug, "[serial] strict_fifo_byte", Integer, 0, 255, "0",
     "PCI 0:0.0 offset 0xFC; 4 turns strict FIFO mode on"},
    {Debug, "[serial.com1], [serial.com2] lcr", Integer, 0, 255, "0",
     "the UART's line control as an earlier phase left it"},
    {Debug, "[serial.com1], [serial.com2] ier", Integer, 0, 255, "0", "its interrupt enables"},
    {Debug, "[serial.com1], [serial.com2] mcr", Integer, 0, 255, "0", "its modem control"},
    {Debug, "[serial.com1], [serial.com2] divisor", Integer, 0, 0xFFFF, "0", "its baud divisor"},
    {Debug, "[serial.com1], [serial.com2] fifo", Boolean, 0, 0, "false", "its FIFOs on"},
    {Debug, "[serial.com1], [serial.com2] fifo_bits", Integer, 0, 255, "0xC0",
     "IIR bits 7:6 while the FIFOs are on (0x80: unusable FIFOs)", "0, 0x40, 0x80, 0xC0"},
    {Debug, "[serial.com1], [serial.com2] busy_reads", Integer, 0, 1000000, "0",
     "LSR reads showing the transmitter busy at start"},
    {Debug, "[serial.com1], [serial.com2] busy_reads_per_byte", Integer, 0, 1000, "0",
     "LSR reads showing it busy after each byte"},
    {Debug, "[[serial_io]] usb", Boolean, 0, 0, "false",
     "a Serial I/O device of the USB serial type"},
    {Debug, "[[serial_io]] device_type", Guid, 0, 0, "none",
     "or of any type (neither: no type GUID)"},
};

} // namespace profile_keys

inline constexpr const auto& kProfileKeys = profile_keys::kRows;
inline constexpr std::size_t kProfileKeyCount = std::size(kProfileKeys);

// Which rows a parse read, by index.
using KeysRead = std::bitset<kProfileKeyCount>;

// A row's path as its tables and its key: "[serial.com1], [serial.com2] lcr" is read in
// both tables; "name" at the top level (""). A key in capitals stands for every key.
struct KeyPath {
  std::vector<std::string_view> scopes;
  std::string_view key;
  bool standsForEvery;
};
KeyPath SplitKeyPath(std::string_view path);
// The same for a row of the table, split once for every parse.
const KeyPath& SplitKeyPath(const ProfileKey& key);
// Whether some row is read in the table scope ("[silicon]") or in one below it.
bool HasRowsIn(std::string_view scope);

// The words a shape quotes (`"none"`, `"at_start"`), in order: a key's choices.
std::vector<std::string_view> QuotedWords(std::string_view shape);

constexpr const ProfileKey* FindKey(std::string_view path) {
  for (const ProfileKey& key : kProfileKeys) {
    if (key.path == path) {
      return &key;
    }
  }
  return nullptr;
}

// The row of a path, found while compiling: a read of a key without a row does not build.
consteval const ProfileKey& Key(std::string_view path) {
  if (FindKey(path) == nullptr) {
    throw "no profile key has this path"; // fails the constant evaluation
  }
  return *FindKey(path);
}

// A plain default as a number ("5000", "0x3F8"; true and false are 1 and 0), or none.
constexpr std::optional<std::int64_t> PlainInteger(std::string_view text) {
  if (text == "true" || text == "false") {
    return text == "true" ? 1 : 0;
  }
  const bool hex = text.starts_with("0x");
  const std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
  }
  return value;
}

// A plain default as a string ("\"u8\""), or none.
constexpr std::optional<std::string_view> PlainString(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return std::nullopt;
}

// The plain default of a key, for the records' initialisers: one home for each default.
template <typename T>
consteval T KeyDefault(std::string_view path) {
  const ProfileKey* key = FindKey(path);
  const std::optional<std::int64_t> value =
      key != nullptr ? PlainInteger(key->fallback) : std::nullopt;
  if (!value) {
    throw "no profile key has this path, or its default is not a plain number or Boolean";
  }
  return static_cast<T>(*value);
}

} // namespace sim
