#include "sim/profile/Profile.h"

#include <algorithm>

#include "Protocol/DmaRemap.h"
#include "dmar/DmarTable.h"
#include "sim/ReadFile.h"
#include "sim/Spelling.h"
#include "sim/Text.h"
#include "sim/profile/KeyDepth.h"
#include "sim/profile/ProfileDocument.h"
#include "sim/profile/ProfileTable.h"
#include "sim/profile/SetupNames.h"

// Declared at global scope, outside sim, to match its definition; without extern, a const at
// namespace scope would be local to this source file.
extern const std::string_view kDefaultProfileToml;

namespace sim {

namespace {

constexpr const char* kDefaultFile = "default.toml";
// What a profile read from standard input is called in messages.
constexpr const char* kStandardInput = "standard input";
// A chain longer than this is a mistake even without a cycle.
constexpr std::size_t kMaxExtendsDepth = 16;

toml::table ParseToml(std::string_view text, const std::string& file) {
  CheckKeyDepth(text, file);
  try {
    return toml::parse(text, file);
  } catch (const toml::parse_error& error) {
    throw ProfileError(file + ":" + std::to_string(error.source().begin.line) + ": " +
                       std::string(error.description()));
  }
}

// Tables merge key by key; any other value, arrays of tables included, replaces the
// base's. Nodes are moved, not copied, so that they keep the file and line they came from.
void MergeInto(toml::table& base, toml::table&& overlay) {
  for (auto&& [key, node] : overlay) {
    toml::node* under = base.get(key.str());
    if (node.is_table() && under != nullptr && under->is_table()) {
      MergeInto(*under->as_table(), std::move(*node.as_table()));
    } else {
      base.insert_or_assign(key, std::move(node));
    }
  }
}

// What a chain entry is called in a cycle message, and how it is compared.
std::string Identity(const std::string& file) {
  // weakly_canonical also accepts a path that does not exist, which matters because ParseProfile's
  // file may be a mere label. Two spellings of one existing file, such as dir/../a.toml and
  // a.toml, get the same identity. If the path cannot be resolved, the name as given is compared.
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(file, error);
  return error ? file : canonical.string();
}

using ExtendsChain = std::vector<std::pair<std::string, std::string>>;

// The document of one profile with its `extends` chain merged in. chain holds the identity
// and name of each profile on the way here, outermost first. A file with no keys is a
// mistake (a wrong path, an unsaved editor); parsed text with none gives the simulator's
// own defaults.
toml::table ResolveDocument(toml::table document, const std::string& file, ExtendsChain& chain,
                            bool refuseEmpty, KeysRead* read) {
  ProfileTable root(document, file, read);
  const toml::node* extends = root.Node(Key("extends"));
  if (extends == nullptr) {
    if (refuseEmpty && document.empty()) {
      throw ProfileError(file + ": the profile is empty (give its keys, or start from the "
                                "built-in profile with extends = \"default\")");
    }
    return document;
  }
  if (!extends->is_string()) {
    root.Fail("extends", "expected a string: \"default\" or the path of a profile");
  }
  const std::string target = *extends->value<std::string>();
  std::string baseText;
  std::string baseFile;
  std::string identity;
  if (target == "default") {
    baseText = DefaultProfileText();
    baseFile = kDefaultFile;
    identity = "(built-in default)";
  } else {
    std::filesystem::path path = target;
    if (path.is_relative()) {
      path = std::filesystem::path(file).parent_path() / path;
    }
    baseFile = path.lexically_normal().string();
    // A base is a profile file; a device or pipe could block or never end.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    std::string reason;
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
      root.Fail("extends", "cannot read " + baseFile + ": not a regular file");
    }
    if (!ReadWholeFile(path, baseText, reason)) {
      // A profile read from standard input has no directory of its own.
      root.Fail("extends", "cannot read " + baseFile + ": " + reason +
                               (file == kStandardInput && path.is_relative()
                                    ? " (from standard input, a path is taken from the "
                                      "current directory)"
                                    : ""));
    }
    identity = Identity(baseFile);
  }
  auto seen = std::find_if(chain.begin(), chain.end(),
                           [&](const auto& entry) { return entry.first == identity; });
  if (seen != chain.end()) {
    std::string cycle;
    for (auto at = seen; at != chain.end(); ++at) {
      cycle += at->second + " -> ";
    }
    root.Fail("extends",
              "the chain comes back to a profile it started from (" + cycle + baseFile + ")");
  }
  if (chain.size() >= kMaxExtendsDepth) {
    root.Fail("extends",
              "more than " + std::to_string(kMaxExtendsDepth) + " profiles in the chain");
  }
  chain.emplace_back(identity, baseFile);
  toml::table base = ResolveDocument(ParseToml(baseText, baseFile), baseFile, chain, true, read);
  chain.pop_back();
  // The name and description describe the file that gives them, not the profiles it extends.
  base.erase("name");
  base.erase("description");
  document.erase("extends");
  MergeInto(base, std::move(document));
  return base;
}

// The types InsertDmaRemap accepts, which a profile may also give by name.
constexpr std::uint32_t kInsertableTypes[] = {DMA_REMAP_TYPE_DRHD, DMA_REMAP_TYPE_RMRR,
                                              DMA_REMAP_TYPE_ATSR, DMA_REMAP_TYPE_RHSA,
                                              DMA_REMAP_TYPE_SATC};

// "DRHD, RMRR, ATSR, RHSA, SATC or a number".
std::string RemapTypeChoices() {
  std::string choices;
  for (std::uint32_t type : kInsertableTypes) {
    choices += std::string(DmarStructureTypeName(type)) + ", ";
  }
  // Drops the ", " after the last name.
  choices.resize(choices.size() - 2);
  return choices + " or a number";
}

std::uint32_t RemapType(ProfileTable& table) {
  constexpr const ProfileKey& kType = Key("[[remap]] type");
  const toml::node* node = table.Node(kType);
  if (node == nullptr) {
    table.Fail("type", "missing (" + RemapTypeChoices() + ")");
  }
  std::uint32_t type = 0;
  if (node->is_integer()) {
    table.Read(kType, type);
    return type;
  }
  auto text = node->value<std::string>();
  for (std::uint32_t insertable : kInsertableTypes) {
    if (text && *text == DmarStructureTypeName(insertable)) {
      return insertable;
    }
  }
  table.Fail("type", "expected " + RemapTypeChoices());
}

// A path element "14.0": device and function in hexadecimal.
void ParsePathElement(ProfileTable& table, const std::string& text,
                      std::vector<std::uint8_t>* path) {
  unsigned device = 0, function = 0;
  char tail;
  if (std::sscanf(text.c_str(), "%x.%x%c", &device, &function, &tail) != 2) {
    table.Fail("path", "element '" + text + "' is not device.function in hex, such as \"14.0\"");
  }
  if (device > 0x1F || function > 7) {
    table.Fail("path", "element '" + text + "': " +
                           (device > 0x1F ? Sprintf("device 0x%X is above 0x1F", device)
                                          : Sprintf("function %u is above 7", function)) +
                           " (a PCI device is 0 to 0x1F, a function 0 to 7; both in hex)");
  }
  path->push_back(static_cast<std::uint8_t>(device));
  path->push_back(static_cast<std::uint8_t>(function));
}

ScopeProfile ParseScope(ProfileTable& table) {
  ScopeProfile scope;
  table.Read(Key("scope type"), scope.type);
  table.Read(Key("scope enumeration_id"), scope.enumerationId);
  table.Read(Key("scope start_bus"), scope.startBus);
  constexpr const ProfileKey& kRawPath = Key("scope raw_path");
  constexpr const ProfileKey& kPath = Key("scope path");
  if (table.Has(kRawPath) && table.Has(kPath)) {
    table.Fail("path", "path and raw_path exclude each other (raw_path gives the bytes, "
                       "terminator included; path the device.function pairs)");
  }
  std::vector<std::string> elements;
  table.Read(kPath, elements);
  if (table.Has(kRawPath)) {
    table.Read(kRawPath, scope.path);
  } else {
    for (const auto& element : elements) {
      ParsePathElement(table, element, &scope.path);
    }
    scope.path.push_back(PCI_PATH_END);
    scope.path.push_back(PCI_PATH_END);
  }
  table.Read(Key("scope null_path"), scope.nullPath);
  table.Finish();
  return scope;
}

// Whether a row's list of types ("DRHD, RHSA") names this one.
bool Lists(std::string_view types, std::string_view name) {
  while (!types.empty()) {
    const std::size_t comma = types.find(", ");
    if (types.substr(0, comma) == name) {
      return true;
    }
    types.remove_prefix(comma == std::string_view::npos ? types.size() : comma + 2);
  }
  return false;
}

// The keys the record's type requires: a missing one is an error, a written 0 stands (a
// null record hands in none of them).
void CheckRequired(ProfileTable& table, std::uint32_t type) {
  const char* named = DmarStructureTypeName(type);
  const std::string name = named != nullptr ? named : "";
  for (const ProfileKey& key : kProfileKeys) {
    if (Lists(key.requiredFor, name) && !table.Has(key)) {
      table.Fail(ProfileTable::KeyName(key), "missing: records of type " + name + " need it (" +
                                                 std::string(key.meaning) +
                                                 "); a written 0 is taken");
    }
  }
}

RemapProfile ParseRemap(ProfileTable& table) {
  RemapProfile remap;
  remap.type = RemapType(table);
  table.Read(Key("[[remap]] label"), remap.label);
  table.Read(Key("[[remap]] signature"), remap.signature);
  table.Read(Key("[[remap]] flags"), remap.flags);
  table.Read(Key("[[remap]] size"), remap.size);
  table.Read(Key("[[remap]] segment"), remap.segment);
  table.Read(Key("[[remap]] register_base"), remap.registerBase);
  table.Read(Key("[[remap]] base_address"), remap.baseAddress);
  table.Read(Key("[[remap]] limit_address"), remap.limitAddress);
  table.Read(Key("[[remap]] proximity_domain"), remap.proximityDomain);
  for (auto& scopeTable : table.TableArray(Key("[[remap]] scopes"), "scope")) {
    remap.scopes.push_back(ParseScope(scopeTable));
  }
  table.Read(Key("[[remap]] scope_count"), remap.scopeCount);
  table.Read(Key("[[remap]] null_scopes"), remap.nullScopes);
  table.Read(Key("[[remap]] null_record"), remap.nullRecord);
  table.Finish(); // a misspelt key first: it is likely the missing one
  if (!remap.nullRecord) {
    CheckRequired(table, remap.type);
  }
  return remap;
}

// What to say of a name that is no setup structure: the one it was likely meant to be.
std::string NotAStructure(const std::string& name) {
  std::vector<std::string> names;
  for (const auto& info : kSetupStructures) {
    names.emplace_back(info.name);
  }
  const auto nearest = NearestName(name, names);
  return "'" + name + "' is not a setup structure" +
         (nearest ? "; did you mean '" + *nearest + "'?" : " (Setup, SocketIioConfig, ...)");
}

void ParseSetup(ProfileTable& setup, Profile& profile) {
  for (const std::string& name : setup.Keys()) {
    const SetupStructureInfo* info = FindSetupStructureInfo(name);
    if (info == nullptr) {
      setup.Fail(name, NotAStructure(name));
    }
    ProfileTable structure = *setup.Table(name, "[setup.STRUCTURE]");
    SetupHobProfile& hob = profile.setup[info - kSetupStructures];
    structure.Read(Key("[setup.STRUCTURE] hob"), hob.present);
    if (auto bytes = structure.Table(Key("[setup.STRUCTURE] bytes"))) {
      for (const std::string& key : bytes->Keys()) {
        std::uint64_t offset = bytes->KeyNumber(key, info->size - 1);
        const toml::node* node = bytes->Node(key);
        std::vector<std::int64_t> values;
        if (node->is_integer()) {
          values.push_back(*node->value<std::int64_t>());
        } else if (node->is_array()) {
          values = bytes->IntegerArray(key, 0, 255);
        } else {
          bytes->Fail(key, "expected a byte or an array of bytes");
        }
        for (std::size_t i = 0; i < values.size(); i++) {
          if (values[i] < 0 || values[i] > 255 || offset + i >= info->size) {
            bytes->Fail(key, "bytes must be 0 to 255 and lie inside the structure");
          }
          hob.bytes[offset + i] = static_cast<std::uint8_t>(values[i]);
        }
      }
      bytes->Finish();
    }
    structure.Finish();
  }
  setup.Finish();
}

void ParseTpm(ProfileTable& table, TpmProfile& tpm) {
  table.Read(Key("[tpm.tpm2], [tpm.tpm12] present"), tpm.present);
  table.Read(Key("[tpm.tpm2], [tpm.tpm12] fail"), tpm.fail);
  table.Finish();
}

void ParseBoot(ProfileTable& boot, Profile& profile) {
  boot.Read(Key("[boot] fetch_table"), profile.fetchTable);
  boot.Read(Key("[boot] end_of_dxe"), profile.signalEndOfDxe);
  boot.Read(Key("[boot] watchdog_ms"), profile.watchdogMilliseconds);
  boot.Read(Key("[boot] wall_limit_ms"), profile.wallMilliseconds);
  boot.Read(Key("[boot] option_reads"), profile.optionReads);
  for (const std::string& name : profile.optionReads) {
    if (FindSetupStructureInfo(name) == nullptr) {
      boot.Fail("option_reads", NotAStructure(name));
    }
  }
  boot.Finish();
}

void ParseFaults(ProfileTable& faults, Profile& profile) {
  faults.Read(Key("[faults] fail_allocations"), profile.failAllocations);
  std::vector<std::uint64_t> calls;
  faults.Read(Key("[faults] fail_service_calls"), calls);
  profile.attributes.failCalls.insert(calls.begin(), calls.end());
  faults.Read(Key("[faults] service_call_status"), profile.attributes.failCallStatus);
  faults.Finish();
}

toml::table ResolvedDocument(std::string_view text, const std::string& file, bool refuseEmpty,
                             KeysRead* read) {
  ExtendsChain chain = {{Identity(file), file}};
  return ResolveDocument(ParseToml(text, file), file, chain, refuseEmpty, read);
}

Profile FromDocument(const toml::table& document, const std::string& file, KeysRead* read) {
  Profile profile;
  profile.file = file;
  for (const auto& info : kSetupStructures) {
    profile.setup.push_back({info.name, true, {}});
  }

  ProfileTable root(document, file, read);
  root.Read(Key("name"), profile.name);
  root.Read(Key("description"), profile.description);
  if (auto system = root.Table("system")) {
    system->Read(Key("[system] revision"), profile.revision);
    system->Read(Key("[system] hob_list"), profile.hobList);
    system->Read(Key("[system] dxe_services"), profile.dxeServices);
    system->Finish();
  }
  if (auto setup = root.Table("setup")) {
    ParseSetup(*setup, profile);
  }
  std::size_t scopes = 0;
  for (auto& remap : root.TableArray("remap")) {
    profile.remaps.push_back(ParseRemap(remap));
    scopes += profile.remaps.back().scopes.size();
    // Each record, scope array and path is handed over in pages of its own with a guard
    // page after it, and a table of 4096 bytes holds a few hundred structures at most.
    if (profile.remaps.size() > kMaxRemaps || scopes > kMaxScopes) {
      remap.Fail("", profile.remaps.size() > kMaxRemaps
                         ? "more than " + std::to_string(kMaxRemaps) + " [[remap]] records"
                         : "more than " + std::to_string(kMaxScopes) +
                               " device scopes in all the [[remap]] records");
    }
  }
  if (auto boot = root.Table("boot")) {
    ParseBoot(*boot, profile);
  }
  if (auto tpm = root.Table("tpm")) {
    if (auto tpm2 = tpm->Table("tpm2")) {
      ParseTpm(*tpm2, profile.tpm2);
    }
    if (auto tpm12 = tpm->Table("tpm12")) {
      ParseTpm(*tpm12, profile.tpm12);
    }
    tpm->Finish();
  }
  if (auto faults = root.Table("faults")) {
    ParseFaults(*faults, profile);
  }
  ParseAttributeServices(root, profile.attributes);
  if (auto silicon = root.Table("silicon")) {
    ParseSilicon(*silicon, profile.silicon);
  }
  ParseDiagnostics(root, profile.diagnostics);
  ParseMemory(root, profile.memory, profile.memoryBoot);
  root.Finish();
  return profile;
}

Profile ParseDocument(std::string_view text, const std::string& file, bool refuseEmpty,
                      KeysRead* read) {
  return FromDocument(ResolvedDocument(text, file, refuseEmpty, read), file, read);
}

} // namespace

toml::table ProfileDocument(std::string_view text, const std::string& file) {
  return ResolvedDocument(text, file, true, nullptr);
}

toml::table ProfileDocument(toml::table document, const std::string& file) {
  ExtendsChain chain = {{Identity(file), file}};
  return ResolveDocument(std::move(document), file, chain, true, nullptr);
}

Profile ParseProfileDocument(const toml::table& document, const std::string& file) {
  return FromDocument(document, file, nullptr);
}

Profile ParseProfile(std::string_view text, const std::string& file, KeysRead* read) {
  return ParseDocument(text, file, false, read);
}

Profile LoadProfile(const std::filesystem::path& path) {
  std::string text;
  std::string reason;
  // "-" is standard input; anything else must be a regular file (a FIFO or a device would
  // block or never end).
  if (!ReadInput(path.string(), text, reason)) {
    throw ProfileError(path.string() + ": cannot read the profile: " + reason);
  }
  return ParseDocument(text, path == "-" ? kStandardInput : path.string(), true, nullptr);
}

std::string_view DefaultProfileText() {
  return kDefaultProfileToml;
}

Profile DefaultProfile() {
  return ParseProfile(kDefaultProfileToml, kDefaultFile);
}

} // namespace sim
