// The key table, the parser and the pages made from the table agree: a profile that sets
// every key reads every row, the parser refuses to read a key outside its row's tables,
// and the key reference (docs/profiles.md) and the fuzz dictionary (tests/fuzz/
// Profile.dict) are the table rendered. After a change to the table,
//   make golden            (or: DMAR_GOLDEN_UPDATE=1 build/test_sim --gtest_filter='ProfileKeys*')
// rewrites both, and the diff shows what moved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "sim/Text.h"
#include "sim/profile/ProfileKeys.h"
#include "sim/profile/ProfileTable.h"
#include "sim/profile/SetupNames.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRepo = DMAR_SOURCE_DIR;

bool Updating() {
  const char* update = std::getenv("DMAR_GOLDEN_UPDATE");
  return update != nullptr && *update != '\0' && *update != '0';
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares a committed file with what the table makes of it, naming the first line that
// differs, or rewrites it.
void ExpectFile(const fs::path& path, const std::string& rendered) {
  if (Updating()) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << rendered;
    return;
  }
  const std::string committed = ReadText(path);
  if (committed == rendered) {
    return;
  }
  std::size_t line = 1, at = 0;
  for (; at < committed.size() && at < rendered.size() && committed[at] == rendered[at]; at++) {
    line += committed[at] == '\n' ? 1 : 0;
  }
  const auto lineAt = [&](const std::string& text) {
    const std::size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = begin == std::string::npos || at == 0 ? 0 : begin + 1;
    return text.substr(from, text.find('\n', from) - from);
  };
  ADD_FAILURE() << path.string() << ":" << line << " is not the key table rendered (`make golden`)"
                << "\n  committed: " << lineAt(committed) << "\n  rendered:  " << lineAt(rendered);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  if (std::size_t at = text.find(from); at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// --- The key reference ---------------------------------------------------------------

std::string Number(std::int64_t value, bool hex) {
  return hex ? sim::Sprintf("0x%llX", static_cast<unsigned long long>(value))
             : std::to_string(value);
}

std::string Range(const sim::ProfileKey& key) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (key.min == std::numeric_limits<std::int64_t>::min() && key.max == kMax) {
    return "64-bit, may be negative";
  }
  if (key.max == kMax) {
    return key.min == 0 ? "64-bit" : std::to_string(key.min) + " and up";
  }
  if (key.min == 0 && key.max == 0xFFFFFFFF) {
    return "32-bit";
  }
  // Masks (one less than a power of two) in hex, counts and bytes in decimal.
  const auto next = static_cast<std::uint64_t>(key.max) + 1;
  const bool hex = key.max > 15 && key.max != 255 && (next & (next - 1)) == 0;
  return std::to_string(key.min) + " to " + Number(key.max, hex);
}

std::string ValueColumn(const sim::ProfileKey& key) {
  if (!key.shape.empty()) {
    return Replace(std::string(key.shape), "{range}", Range(key));
  }
  switch (key.type) {
  case sim::KeyType::Boolean:
    return "bool";
  case sim::KeyType::Integer:
    return Range(key);
  case sim::KeyType::String:
    return "string";
  case sim::KeyType::Status:
    return "status";
  case sim::KeyType::Guid:
    return "GUID";
  case sim::KeyType::Integers:
    return "array of integers (" + Range(key) + ")";
  case sim::KeyType::Strings:
    return "array of strings";
  case sim::KeyType::Table:
    return "table";
  case sim::KeyType::Tables:
    return "array of tables";
  }
  return "";
}

std::string KeyColumn(const sim::ProfileKey& key) {
  const sim::KeyPath path = sim::SplitKeyPath(key.path);
  const std::string name(path.key);
  const std::string scope(path.scopes[0]);
  if (path.scopes.size() == 1 && scope.empty()) {
    return "`" + name + "`";
  }
  if (path.scopes.size() == 1) {
    // A table named by a word ("scope") stays a word.
    return scope[0] == '[' ? "`" + scope + " " + name + "`" : scope + " `" + name + "`";
  }
  std::string column;
  for (std::string_view each : path.scopes) {
    column += (column.empty() ? "`" : ", `") + std::string(each) + "`";
  }
  return column + " `" + name + "`";
}

std::string DefaultColumn(const sim::ProfileKey& key) {
  const std::string fallback = sim::PlainString(key.fallback)
                                   ? "`" + std::string(key.fallback) + "`"
                                   : std::string(key.fallback);
  return key.requiredFor.empty()
             ? fallback
             : "required for " + std::string(key.requiredFor) + "; else " + fallback;
}

std::string StructureNames() {
  std::string names;
  for (const auto& info : sim::kSetupStructures) {
    names += (names.empty() ? "`" : ", `") + std::string(info.name) + "`";
  }
  return names;
}

std::string KeyTable(sim::KeyGroup group) {
  std::string table = "| key | value | default | what it sets |\n|---|---|---|---|\n";
  for (const sim::ProfileKey& key : sim::kProfileKeys) {
    if (key.group == group) {
      table += "| " + KeyColumn(key) + " | " + ValueColumn(key) + " | " + DefaultColumn(key) +
               " | " + Replace(std::string(key.meaning), "{structures}", StructureNames()) + " |\n";
    }
  }
  return table;
}

// The page with each marked key table rendered anew.
std::string ReferencePage(std::string page) {
  const std::pair<const char*, sim::KeyGroup> groups[] = {
      {"boot", sim::KeyGroup::Boot},
      {"remap", sim::KeyGroup::Remap},
      {"attributes", sim::KeyGroup::Attributes},
      {"memory", sim::KeyGroup::Memory},
      {"silicon", sim::KeyGroup::Silicon},
      {"debug", sim::KeyGroup::Debug},
  };
  const std::string end = "<!-- end of keys -->";
  for (const auto& [name, group] : groups) {
    const std::string begin = "<!-- keys: " + std::string(name) + " -->\n";
    const std::size_t from = page.find(begin);
    const std::size_t to = page.find(end, from);
    if (from == std::string::npos || to == std::string::npos) {
      ADD_FAILURE() << "docs/profiles.md has no marked key table '" << name << "'";
      continue;
    }
    page.replace(from + begin.size(), to - from - begin.size(), KeyTable(group));
  }
  return page;
}

TEST(ProfileKeys, ReferencePageIsTheTableRendered) {
  const fs::path page = kRepo / "docs" / "profiles.md";
  ExpectFile(page, ReferencePage(ReadText(page)));
}

// --- The fuzz dictionary ---------------------------------------------------------------

// A dictionary entry: the text quoted, with quotes and backslashes escaped.
std::string Entry(const std::string& text) {
  std::string entry = "\"";
  for (char c : text) {
    entry += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  }
  return entry + "\"";
}

// Every key and table name, every table header and every quoted value word of the table.
std::string Dictionary() {
  std::set<std::string> entries;
  const auto words = [&](std::string_view text) {
    for (std::string_view word : sim::QuotedWords(text)) {
      entries.insert(Entry("\"" + std::string(word) + "\""));
    }
  };
  for (const sim::ProfileKey& key : sim::kProfileKeys) {
    const sim::KeyPath path = sim::SplitKeyPath(key.path);
    std::vector<std::string> names;
    if (!path.standsForEvery) {
      names.emplace_back(path.key);
    }
    for (std::string_view scope : path.scopes) {
      if (scope.empty() || scope[0] != '[') {
        continue; // the top level, or a table named by a word
      }
      // "[silicon.kti]" names silicon and kti; "[setup.STRUCTURE]" each setup structure.
      std::string inner(scope.substr(scope.find_first_not_of('[')));
      inner = inner.substr(0, inner.find(']')) + ".";
      for (std::size_t at = 0, dot; (dot = inner.find('.', at)) != std::string::npos;
           at = dot + 1) {
        names.push_back(inner.substr(at, dot - at));
      }
      for (const auto& info : sim::kSetupStructures) {
        entries.insert(Entry(Replace(std::string(scope), "STRUCTURE", info.name)));
        if (path.key == "STRUCTURE") {
          names.emplace_back(info.name);
        }
      }
    }
    for (const std::string& name : names) {
      if (name != "STRUCTURE") {
        entries.insert(Entry(name + " = "));
      }
    }
    words(key.shape);
    words(key.meaning);
  }
  std::string dictionary =
      "# Every key, table name and value word of a platform profile, for the profile fuzzer\n"
      "# (-dict=): the key table (sim/profile/ProfileKeys.h) rendered; `make golden` rewrites "
      "it.\n";
  for (const std::string& entry : entries) {
    dictionary += entry + "\n";
  }
  // The syntax around them.
  for (const char* token : {"\"0x\"", "\"\\x0A\"", "\" = true\\x0A\"", "\" = false\\x0A\"",
                            "\"extends = \\\"default\\\"\\x0A\"", "\"[\\\"\"", "\"\\\"]\""}) {
    dictionary += std::string(token) + "\n";
  }
  return dictionary;
}

TEST(ProfileKeys, FuzzDictionaryIsTheTableRendered) {
  ExpectFile(kRepo / "tests" / "fuzz" / "Profile.dict", Dictionary());
}

// --- The parser ----------------------------------------------------------------------

// Every key of the table at least once: the scopes' two forms of path, the two kinds of
// Serial I/O device and both tables of each alternative.
constexpr std::string_view kEveryKey = R"(name = "every key"
description = "sets every key of the table"
extends = "default"
memory_boot = "tpm12"
[system]
revision = 0x00020046
hob_list = true
dxe_services = true
[setup.SocketIioConfig]
hob = true
bytes = { 0 = 1, 0x10 = [1, 2] }
[boot]
fetch_table = true
end_of_dxe = true
option_reads = ["Setup"]
watchdog_ms = 4000
wall_limit_ms = 9000
[tpm.tpm2]
present = true
fail = "Device Error"
[tpm.tpm12]
present = false
fail = 0
[faults]
fail_allocations = [900]
fail_service_calls = [900]
service_call_status = "Not Found"
[[remap]]
type = "DRHD"
label = "unit"
signature = 0
flags = 1
size = 0
segment = 0
register_base = 0xFED90000
base_address = 0
limit_address = 0
proximity_domain = 0
scope_count = 1
null_scopes = false
null_record = false
[[remap.scopes]]
type = 1
enumeration_id = 0
start_bus = 0
path = ["1f.0"]
null_path = false
[[remap.scopes]]
raw_path = [0x1F, 0, 0xFF, 0xFF]
[attributes]
present = true
fail_set = "Write Protected"
[attributes.values]
BootMode = "Uefi"
[attributes.errors]
Missing = "Not Found"
[attributes.reported_size]
BootMode = 10
[attribute_defaults]
present = true
[attribute_defaults.values]
FervMode = [1]
[pm]
fail = "Unsupported"
[pm.wyl]
EinjArevSupport = "Enabled"
[platform_info]
record = true
id = 1
[namespace_map.structures]
Setup = [{ offset = 0, size = 1, value = -1 }]
[[pcd]]
space = "4E873773-8391-4E47-B7F4-CAFBDCC4B204"
token = 1
type = "u16"
value = 300
fail_set = "Device Error"
[[memory]]
base = 0x1000
length = 0x1000
type = "reserved"
[silicon]
smi_enable = 3
[silicon.kti]
preinstalled = false
missing_block = 2
short_block = 1
socket_mask = 3
chop_valid = [1, 1]
chop = [3, 3]
hbm = 0
[silicon.system_info]
present = true
mmcfg_base = 0x80000000
boot_socket = 0
[silicon.static_pointer_table]
hob = true
record = "unsigned"
[silicon.cpu]
cpuid_eax = 0x806F8
platform_id = 0
cpubusno = 0x7F00
cpubusno_valid = true
chop_register = 0xC0
die_count_register = 0
msrs = { 0x35 = 0x10 }
[silicon.hsiox]
present = true
ioxcfg1 = 7
ioxcfg2 = 0x34
write_port_pending_reads = 0
write_port_pending_stuck = false
ready = true
busy_reads = 0
presence = 0xCF
ports = { 0x10 = 1 }
[silicon.timer]
tsc_frequency = 2000000000
frequency_hob = 25000000
acpi_decode = false
pm_timer_start = 0
pm_timer = true
[debug]
mask_hob = 0x80000040
console_out = "at_start"
usb_serial = false
[debug.redirect]
present = true
mask = 0x40
[cmos]
bytes = { 0x6F = 1 }
[superio.com1]
active = 1
base = 0x3F8
irq = 4
[superio.com2]
active = 0
[serial]
strict_fifo_byte = 0
[serial.com1]
lcr = 3
ier = 0
mcr = 0
divisor = 1
fifo = true
fifo_bits = 0xC0
busy_reads = 0
busy_reads_per_byte = 0
[serial.com2]
fifo_bits = 0x80
[[serial_io]]
usb = true
[[serial_io]]
device_type = "4E873773-8391-4E47-B7F4-CAFBDCC4B204"
)";

TEST(ProfileKeys, AProfileSettingEveryKeyReadsEveryRow) {
  sim::KeysRead read;
  const sim::Profile profile = sim::ParseProfile(kEveryKey, "every-key.toml", &read);
  for (std::size_t row = 0; row < sim::kProfileKeyCount; row++) {
    EXPECT_TRUE(read[row]) << sim::kProfileKeys[row].path << " was not read";
  }
  // Read through their rows, into their fields.
  EXPECT_EQ(profile.watchdogMilliseconds, 4000u);
  EXPECT_EQ(profile.wallMilliseconds, 9000u);
  EXPECT_EQ(profile.attributes.pcds.back().value, 300u);
  EXPECT_EQ(profile.silicon.staticPointerTable.record, sim::CpuRecordKind::Unsigned);
  EXPECT_EQ(profile.diagnostics.consoleOut, sim::ConsoleOut::AtStart);
  EXPECT_EQ(profile.diagnostics.com2.fifoBits, 0x80);
  EXPECT_EQ(profile.memory.at(0).type, 2u);
}

// A table given with none of its keys is the table not given: each key's default is the
// one its record starts with.
TEST(ProfileKeys, AnEmptyTableGivesTheDefaultsOfAnAbsentOne) {
  const sim::Profile empty = test::Profile(R"([system]
[setup.SocketIioConfig]
[boot]
[faults]
[attributes]
[attribute_defaults]
[pm]
[platform_info]
[namespace_map]
[silicon]
[silicon.kti]
[silicon.system_info]
[silicon.static_pointer_table]
[silicon.cpu]
[silicon.hsiox]
[silicon.timer]
[debug]
[cmos]
[superio.com1]
[superio.com2]
[serial]
[serial.com1]
[serial.com2]
)");
  EXPECT_TRUE(empty == test::Profile("# nothing\n"));
}

// The parser reads a key only through its row, and only in the tables the row names.
TEST(ProfileKeys, AKeyIsReadOnlyInItsRowsTables) {
  const toml::table document = toml::parse("[boot]\n[silicon.cpu]\nmsrs = { 0x35 = 1 }\n");
  sim::ProfileTable root(document, "test.toml");
  std::uint64_t value = 0;
  EXPECT_THROW(root.Read(sim::Key("[boot] watchdog_ms"), value), std::logic_error);
  EXPECT_THROW(root.Table("nowhere"), std::logic_error);
  sim::ProfileTable boot = *root.Table("boot");
  EXPECT_NO_THROW(boot.Read(sim::Key("[boot] watchdog_ms"), value));
  EXPECT_EQ(value, 5000u); // the row's default, the key being absent
  EXPECT_THROW(boot.Node("watchdog_ms"), std::logic_error); // a key with a row, read without it
  sim::ProfileTable msrs =
      *root.Table("silicon")->Table("cpu")->Table(sim::Key("[silicon.cpu] msrs"));
  EXPECT_EQ(msrs.Integer("0x35", 0, 1), 1);
}

} // namespace
