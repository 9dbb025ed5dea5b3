#include "sim/profile/Profile.h"

#include <algorithm>

#include "Protocol/DmaRemap.h"
#include "dmar/DmarTable.h"
#include "sim/ReadFile.h"
#include "sim/Text.h"
#include "sim/profile/PlainAttributeValues.h"
#include "sim/profile/ProfileTable.h"
#include "sim/profile/SetupNames.h"

extern const std::string_view kDefaultProfileToml;

namespace sim {

namespace {

constexpr const char* kDefaultFile = "default.toml";
// A chain longer than this is a mistake even without a cycle.
constexpr std::size_t kMaxExtendsDepth = 16;

toml::table ParseToml(std::string_view text, const std::string& file) {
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
  if (overlay.size() > base.size()) {
    // The same merge with the larger table kept in place: the base's nodes go into the
    // overlay where it has none of its own, and tables on both sides merge.
    for (auto&& [key, node] : base) {
      toml::node* over = overlay.get(key.str());
      if (over == nullptr) {
        overlay.insert(key, std::move(node));
      } else if (over->is_table() && node.is_table()) {
        MergeInto(*node.as_table(), std::move(*over->as_table()));
        overlay.insert_or_assign(key, std::move(node));
      }
    }
    base = std::move(overlay);
    return;
  }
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
                            bool refuseEmpty) {
  const toml::node* extends = document.get("extends");
  if (extends == nullptr) {
    if (refuseEmpty && document.empty()) {
      throw ProfileError(file + ": the profile is empty (give its keys, or start from the "
                                "built-in profile with extends = \"default\")");
    }
    return document;
  }
  ProfileTable root(document, "", file);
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
      root.Fail("extends", "cannot read " + baseFile + ": " + reason);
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
  toml::table base = ResolveDocument(ParseToml(baseText, baseFile), baseFile, chain, true);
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
  choices.resize(choices.size() - 2);
  return choices + " or a number";
}

std::uint32_t RemapType(ProfileTable& table) {
  const toml::node* node = table.Node("type");
  if (node == nullptr) {
    table.Fail("type", "missing (" + RemapTypeChoices() + ")");
  }
  if (node->is_integer()) {
    return static_cast<std::uint32_t>(*table.Integer("type", 0, 0xFFFFFFFF));
  }
  auto text = node->value<std::string>();
  for (std::uint32_t type : kInsertableTypes) {
    if (text && *text == DmarStructureTypeName(type)) {
      return type;
    }
  }
  table.Fail("type", "expected " + RemapTypeChoices());
}

// A path element "14.0": device and function in hexadecimal.
void ParsePathElement(ProfileTable& table, const std::string& text,
                      std::vector<std::uint8_t>* path) {
  unsigned device = 0, function = 0;
  char tail;
  if (std::sscanf(text.c_str(), "%x.%x%c", &device, &function, &tail) != 2 || device > 0x1F ||
      function > 7) {
    table.Fail("path", "element '" + text + "' is not device.function in hex, such as \"14.0\"");
  }
  path->push_back(static_cast<std::uint8_t>(device));
  path->push_back(static_cast<std::uint8_t>(function));
}

ScopeProfile ParseScope(ProfileTable& table) {
  ScopeProfile scope;
  scope.type = static_cast<std::uint8_t>(table.Integer("type", 0, 255).value_or(1));
  scope.enumerationId =
      static_cast<std::uint8_t>(table.Integer("enumeration_id", 0, 255).value_or(0));
  scope.startBus = static_cast<std::uint8_t>(table.Integer("start_bus", 0, 255).value_or(0));
  if (table.Has("raw_path") && table.Has("path")) {
    table.Fail("path", "path and raw_path exclude each other (raw_path gives the bytes, "
                       "terminator included; path the device.function pairs)");
  }
  if (auto raw = table.IntegerArray("raw_path", 0, 255)) {
    for (auto byte : *raw) {
      scope.path.push_back(static_cast<std::uint8_t>(byte));
    }
  } else {
    for (const auto& element : table.StringArray("path").value_or(std::vector<std::string>{})) {
      ParsePathElement(table, element, &scope.path);
    }
    scope.path.push_back(PCI_PATH_END);
    scope.path.push_back(PCI_PATH_END);
  }
  scope.nullPath = table.Boolean("null_path").value_or(false);
  table.Finish();
  return scope;
}

RemapProfile ParseRemap(ProfileTable& table) {
  RemapProfile remap;
  remap.type = RemapType(table);
  remap.label = table.String("label").value_or("");
  if (auto signature = table.Integer("signature", 0, 0xFFFFFFFF)) {
    remap.signature = static_cast<std::uint32_t>(*signature);
  }
  remap.flags = static_cast<std::uint8_t>(table.Integer("flags", 0, 255).value_or(0));
  remap.size = static_cast<std::uint8_t>(table.Integer("size", 0, 255).value_or(0));
  remap.segment = static_cast<std::uint16_t>(table.Integer("segment", 0, 0xFFFF).value_or(0));
  constexpr std::int64_t kMax = INT64_MAX;
  remap.registerBase = table.Integer("register_base", 0, kMax).value_or(0);
  remap.baseAddress = table.Integer("base_address", 0, kMax).value_or(0);
  remap.limitAddress = table.Integer("limit_address", 0, kMax).value_or(0);
  remap.proximityDomain =
      static_cast<std::uint32_t>(table.Integer("proximity_domain", 0, 0xFFFFFFFF).value_or(0));
  for (auto& scopeTable : table.TableArray("scopes")) {
    remap.scopes.push_back(ParseScope(scopeTable));
  }
  if (auto count = table.Integer("scope_count", 0, kMax)) {
    remap.scopeCount = static_cast<std::uint64_t>(*count);
  }
  remap.nullScopes = table.Boolean("null_scopes").value_or(false);
  remap.nullRecord = table.Boolean("null_record").value_or(false);
  table.Finish();
  return remap;
}

void ParseSetup(ProfileTable& setup, Profile& profile) {
  for (const std::string& name : setup.Keys()) {
    const SetupStructureInfo* info = FindSetupStructureInfo(name);
    if (info == nullptr) {
      setup.Fail(name, "not a setup structure (SocketIioConfig, Setup, PchSetup, ...)");
    }
    ProfileTable structure = *setup.Table(name);
    SetupHobProfile& hob = profile.setup[info - kSetupStructures];
    hob.present = structure.Boolean("hob").value_or(true);
    if (auto bytes = structure.Table("bytes")) {
      for (const std::string& key : bytes->Keys()) {
        std::uint64_t offset = bytes->KeyNumber(key, info->size - 1);
        const toml::node* node = bytes->Node(key);
        std::vector<std::int64_t> values;
        if (node->is_integer()) {
          values.push_back(*node->value<std::int64_t>());
        } else if (node->is_array()) {
          values = *bytes->IntegerArray(key, 0, 255);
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
  tpm.present = table.Boolean("present").value_or(true);
  tpm.fail = table.Status("fail").value_or(EFI_SUCCESS);
  table.Finish();
}

// A file's own document, and the attribute values the quick reader took out of it (none:
// the TOML parser read them with the rest).
struct OwnDocument {
  toml::table document;
  std::optional<PlainAttributeValues> plain;
};

// The quick reader's values stand only when the rest of the file parses on its own and
// leaves their table as its header made it, empty; otherwise the whole text is the TOML
// parser's, so that every file gives the profile, or the error, that parser gives.
OwnDocument ParseOwnDocument(std::string_view text, const std::string& file, bool quick) {
  if (quick) {
    if (auto plain = ReadPlainAttributeValues(text)) {
      try {
        toml::table document = toml::parse(plain->rest, file);
        const toml::table* values = document["attributes"]["values"].as_table();
        if (values != nullptr && values->empty()) {
          return {std::move(document), std::move(plain)};
        }
      } catch (const toml::parse_error&) {
      }
    }
  }
  return {ParseToml(text, file), std::nullopt};
}

// The values the bases give under names the file gives again are replaced, unread.
void DropReplacedValues(toml::table& document, const PlainAttributeValues& plain) {
  toml::table* values = document["attributes"]["values"].as_table();
  if (values == nullptr) {
    return;
  }
  std::u16string name;
  for (auto entry = values->begin(); entry != values->end();) {
    name.clear();
    const bool replaced = Utf8ToUtf16(entry->first.str(), &name) == std::string::npos &&
                          plain.values.count(name) != 0;
    entry = replaced ? values->erase(entry) : std::next(entry);
  }
}

Profile ParseDocument(std::string_view text, const std::string& file, bool refuseEmpty,
                      bool quick = true) {
  ExtendsChain chain = {{Identity(file), file}};
  OwnDocument own = ParseOwnDocument(text, file, quick);
  toml::table document = ResolveDocument(std::move(own.document), file, chain, refuseEmpty);
  if (own.plain) {
    DropReplacedValues(document, *own.plain);
  }
  Profile profile;
  profile.file = file;
  for (const auto& info : kSetupStructures) {
    profile.setup.push_back({info.name, true, {}});
  }

  ProfileTable root(document, "", file);
  profile.name = root.String("name").value_or("");
  profile.description = root.String("description").value_or("");
  if (auto system = root.Table("system")) {
    if (auto revision = system->Integer("revision", 0, 0xFFFFFFFF)) {
      profile.revision = static_cast<std::uint32_t>(*revision);
    }
    profile.hobList = system->Boolean("hob_list").value_or(true);
    profile.dxeServices = system->Boolean("dxe_services").value_or(true);
    system->Finish();
  }
  if (auto setup = root.Table("setup")) {
    ParseSetup(*setup, profile);
  }
  for (auto& remap : root.TableArray("remap")) {
    profile.remaps.push_back(ParseRemap(remap));
  }
  if (auto boot = root.Table("boot")) {
    profile.fetchTable = boot->Boolean("fetch_table").value_or(true);
    profile.signalEndOfDxe = boot->Boolean("end_of_dxe").value_or(true);
    if (auto budget = boot->Integer("watchdog_ms", 1, 3600000)) {
      profile.watchdogMilliseconds = static_cast<std::uint64_t>(*budget);
    }
    profile.optionReads = boot->StringArray("option_reads").value_or(std::vector<std::string>{});
    for (const std::string& name : profile.optionReads) {
      if (FindSetupStructureInfo(name) == nullptr) {
        boot->Fail("option_reads",
                   "'" + name + "' is not a setup structure (Setup, PchSetup, ...)");
      }
    }
    boot->Finish();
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
    for (auto serial : faults->IntegerArray("fail_allocations", 1, INT64_MAX)
                           .value_or(std::vector<std::int64_t>{})) {
      profile.failAllocations.push_back(static_cast<std::uint64_t>(serial));
    }
    for (auto serial : faults->IntegerArray("fail_service_calls", 1, INT64_MAX)
                           .value_or(std::vector<std::int64_t>{})) {
      profile.attributes.failCalls.insert(static_cast<std::uint64_t>(serial));
    }
    profile.attributes.failCallStatus =
        faults->Status("service_call_status").value_or(profile.attributes.failCallStatus);
    faults->Finish();
  }
  ParseAttributeServices(root, profile.attributes);
  if (own.plain) {
    own.plain->values.merge(profile.attributes.values); // no name in common
    profile.attributes.values.swap(own.plain->values);
  }
  if (auto silicon = root.Table("silicon")) {
    ParseSilicon(*silicon, profile.silicon);
  }
  ParseDiagnostics(root, profile.diagnostics);
  ParseMemory(root, profile.memory, profile.memoryBoot);
  root.Finish();
  return profile;
}

} // namespace

Profile ParseProfile(std::string_view text, const std::string& file) {
  return ParseDocument(text, file, false);
}

Profile ParseProfileThroughToml(std::string_view text, const std::string& file) {
  return ParseDocument(text, file, false, false);
}

Profile LoadProfile(const std::filesystem::path& path) {
  std::string text;
  std::string reason;
  if (!ReadWholeFile(path, text, reason)) {
    throw ProfileError(path.string() + ": cannot read the profile: " + reason);
  }
  return ParseDocument(text, path.string(), true);
}

std::string_view DefaultProfileText() {
  return kDefaultProfileToml;
}

} // namespace sim
