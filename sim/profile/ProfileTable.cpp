#include "sim/profile/ProfileTable.h"

#include <algorithm>

#include "sim/Spelling.h"
#include "sim/Text.h"

namespace sim {

ProfileTable::ProfileTable(const toml::table& table, std::string file, KeysRead* read)
    : table_(&table), file_(std::make_shared<const std::string>(std::move(file))), keysRead_(read) {
}

ProfileTable::ProfileTable(const toml::table& table, std::string path, const ProfileTable& parent,
                           std::string scope, bool own)
    : table_(&table), path_(std::move(path)), file_(parent.file_), scope_(std::move(scope)),
      own_(own), keysRead_(parent.keysRead_) {}

void ProfileTable::Finish() const {
  if (allRead_) {
    return;
  }
  for (const auto& [key, node] : *table_) {
    if (std::find(read_.begin(), read_.end(), &node) == read_.end()) {
      std::string full =
          path_.empty() ? std::string(key.str()) : path_ + "." + std::string(key.str());
      // `extends` written after a [table] header lands in that table.
      std::string hint = key.str() == "extends" && !path_.empty()
                             ? " (extends belongs at the top, before the first [table])"
                             : "";
      // The keys and tables the parser asked for here.
      if (auto nearest = NearestName(key.str(), asked_); nearest && hint.empty()) {
        hint = "; did you mean '" + *nearest + "'?";
      }
      throw ProfileError(Where(&node) + ": unknown key '" + full + "'" + hint);
    }
  }
}

std::string ProfileTable::KeyName(const ProfileKey& key) {
  const KeyPath& path = SplitKeyPath(key);
  if (path.standsForEvery) {
    throw std::logic_error("profile key '" + std::string(key.path) + "' is read by its name");
  }
  return std::string(path.key);
}

void ProfileTable::Mark(const ProfileKey& key, const std::string& name, const toml::node* node) {
  bool here = false;
  for (std::string_view scope : SplitKeyPath(key).scopes) {
    here = here || scope == scope_;
  }
  if (!here || own_) {
    throw std::logic_error("profile key '" + std::string(key.path) + "' is not read in '" + scope_ +
                           "'");
  }
  Asked(name, node);
  if (keysRead_ != nullptr) {
    keysRead_->set(static_cast<std::size_t>(&key - kProfileKeys));
  }
}

std::string ProfileTable::ChildPath(const std::string& name) const {
  return path_.empty() ? name : path_ + "." + name;
}

// A node merged in from a profile this one extends carries that profile's file name.
std::string ProfileTable::Where(const toml::node* node) const {
  const auto& source = node != nullptr ? node->source() : table_->source();
  const std::string& file = source.path ? *source.path : *file_;
  return file + ":" + std::to_string(source.begin.line);
}

void ProfileTable::Fail(const std::string& key, const std::string& message) const {
  const toml::node* node = key.empty() ? nullptr : table_->get(key);
  // Path "silicon.cpu" with key "hbm" gives "silicon.cpu.hbm"; an empty key names the table, and
  // an empty path, the top level, leaves the bare key.
  std::string full = path_.empty() ? key : (key.empty() ? path_ : path_ + "." + key);
  throw ProfileError(Where(node) + ": key '" + full + "': " + message);
}

std::vector<std::string> ProfileTable::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, node] : *table_) {
    keys.emplace_back(key.str());
  }
  return keys;
}

std::size_t ProfileTable::Choice(const ProfileKey& key) {
  const std::vector<std::string_view> choices = QuotedWords(key.shape);
  std::string text;
  Read(key, text);
  std::string expected;
  for (std::size_t at = 0; at < choices.size(); at++) {
    if (text == choices[at]) {
      return at;
    }
    expected += (at == 0                    ? "\""
                 : at + 1 == choices.size() ? " or \""
                                            : ", \"") +
                std::string(choices[at]) + "\"";
  }
  Fail(KeyName(key), "expected " + expected);
}

bool ProfileTable::Has(const ProfileKey& key) {
  return table_->contains(KeyName(key));
}

const toml::node* ProfileTable::Node(const ProfileKey& key, const std::string& name) {
  const std::string own = name.empty() ? KeyName(key) : name;
  const toml::node* node = table_->get(own);
  Mark(key, own, node);
  return node;
}

void ProfileTable::Asked(const std::string& name, const toml::node* node) {
  if (!name.empty()) {
    asked_.push_back(name);
  }
  if (node != nullptr) {
    read_.push_back(node);
  }
}

std::optional<std::vector<std::int64_t>> ProfileTable::IntegerArray(const ProfileKey& key,
                                                                    const std::string& name) {
  const std::string own = name.empty() ? KeyName(key) : name;
  const toml::node* node = Node(key, own);
  if (node == nullptr) {
    return std::nullopt;
  }
  return Integers(own, *node, key.min, key.max);
}

std::optional<ProfileTable> ProfileTable::Table(const std::string& name, std::string scope) {
  if (scope.empty()) {
    scope =
        scope_.empty() ? "[" + name + "]" : scope_.substr(0, scope_.size() - 1) + "." + name + "]";
  }
  if (own_ || !HasRowsIn(scope)) {
    throw std::logic_error("no profile key is read in '" + scope + "'");
  }
  const toml::node* node = table_->get(name);
  Asked(name, node);
  if (node == nullptr) {
    return std::nullopt;
  }
  if (!node->is_table()) {
    Fail(name, "expected a table");
  }
  return ProfileTable(*node->as_table(), ChildPath(name), *this, std::move(scope), false);
}

std::optional<ProfileTable> ProfileTable::Table(const ProfileKey& key) {
  const std::string name = KeyName(key);
  const toml::node* node = Node(key, name);
  if (node == nullptr) {
    return std::nullopt;
  }
  if (!node->is_table()) {
    Fail(name, "expected a table");
  }
  return ProfileTable(*node->as_table(), ChildPath(name), *this, "", true);
}

std::vector<ProfileTable> ProfileTable::TableArray(const std::string& name) {
  const std::string scope = "[[" + name + "]]";
  if (!scope_.empty() || !HasRowsIn(scope)) {
    throw std::logic_error("no profile key is read in '" + scope + "'");
  }
  std::vector<ProfileTable> tables;
  const toml::node* node = table_->get(name);
  Asked(name, node);
  if (node == nullptr) {
    return tables;
  }
  // An empty array is an empty list (under `extends` it replaces the base's records).
  const bool empty = node->is_array() && node->as_array()->empty();
  if (!empty && !node->is_array_of_tables()) {
    Fail(name, "expected an array of tables ([[" + name + "]])");
  }
  // Counted from 1, as every message of the tool counts the records of a profile.
  std::size_t index = 0;
  for (const auto& element : *node->as_array()) {
    tables.emplace_back(ProfileTable(*element.as_table(),
                                     ChildPath(name) + "[" + std::to_string(++index) + "]", *this,
                                     scope, false));
  }
  return tables;
}

std::vector<ProfileTable> ProfileTable::TableArray(const ProfileKey& key, const std::string& scope,
                                                   const std::string& name) {
  const std::string own = name.empty() ? KeyName(key) : name;
  std::vector<ProfileTable> tables;
  const toml::node* node = Node(key, own);
  if (node == nullptr) {
    return tables;
  }
  const bool empty = node->is_array() && node->as_array()->empty();
  if (!empty && !node->is_array_of_tables()) {
    Fail(own, "expected an array of tables ([[" + own + "]])");
  }
  std::size_t index = 0;
  for (const auto& element : *node->as_array()) {
    tables.emplace_back(ProfileTable(*element.as_table(),
                                     ChildPath(own) + "[" + std::to_string(++index) + "]", *this,
                                     scope, false));
  }
  return tables;
}

const toml::node* ProfileTable::Node(const std::string& name) {
  if (!own_) {
    throw std::logic_error("key '" + name + "' of '" + path_ + "' is read without its row");
  }
  const toml::node* node = table_->get(name);
  Asked(name, node);
  return node;
}

std::int64_t ProfileTable::Integer(const std::string& name, std::int64_t min, std::int64_t max) {
  const toml::node* node = Node(name);
  if (node == nullptr) {
    Fail(name, "expected an integer");
  }
  return CheckedInteger(name, *node, min, max);
}

std::vector<std::int64_t> ProfileTable::IntegerArray(const std::string& name, std::int64_t min,
                                                     std::int64_t max) {
  const toml::node* node = Node(name);
  if (node == nullptr) {
    Fail(name, "expected an array of integers");
  }
  return Integers(name, *node, min, max);
}

std::int64_t ProfileTable::CheckedInteger(const std::string& name, const toml::node& node,
                                          std::int64_t min, std::int64_t max) {
  // Only an integer node is converted: a float's conversion may not fit the type.
  auto value = node.is_integer() ? node.value<std::int64_t>() : std::nullopt;
  if (!value) {
    Fail(name, "expected an integer");
  }
  if (*value < min || *value > max) {
    // Wide fields read better in hex ("0 to 0xFFFFFFFF").
    const bool hex = min >= 0 && max > 0xFFFF;
    Fail(name, Sprintf(hex ? "%lld is outside %lld to 0x%llX" : "%lld is outside %lld to %lld",
                       static_cast<long long>(*value), static_cast<long long>(min),
                       static_cast<long long>(max)));
  }
  return *value;
}

bool ProfileTable::Boolean(const std::string& name, const toml::node& node) {
  if (!node.is_boolean()) {
    Fail(name, "expected true or false");
  }
  return *node.value<bool>();
}

std::string ProfileTable::String(const std::string& name, const toml::node& node) {
  if (!node.is_string()) {
    Fail(name, "expected a string");
  }
  return *node.value<std::string>();
}

EFI_STATUS ProfileTable::Status(const std::string& name, const toml::node& node) {
  // TOML integers stop at 2^63-1: a status with bit 63 (an error) is written by name or
  // as a hex string such as "0x8000000000000007".
  constexpr const char* kRange = "a status name, or a number from 0 to 0xFFFFFFFFFFFFFFFF";
  if (node.is_integer()) {
    const std::int64_t value = *node.value<std::int64_t>();
    if (value < 0) {
      Fail(name, Sprintf("%lld is not a status (%s)", static_cast<long long>(value), kRange));
    }
    return static_cast<EFI_STATUS>(value);
  }
  if (node.is_string()) {
    std::string text = *node.value<std::string>();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      std::size_t used = 0;
      unsigned long long value = 0;
      try {
        value = std::stoull(text, &used, 16);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != text.size() || text.size() > 18 ||
          text.find_first_of("+- ") != std::string::npos) {
        Fail(name, "'" + text + "' is not a status (" + kRange + ")");
      }
      return static_cast<EFI_STATUS>(value);
    }
    for (std::uint64_t code = 0; code < 64; code++) {
      EFI_STATUS candidate = code == 0 ? EFI_SUCCESS : ENCODE_ERROR(code);
      if (StatusText(candidate) == text) {
        return candidate;
      }
    }
    Fail(name, "unknown status name '" + text + "' (use a name such as \"Device Error\")");
  }
  Fail(name, std::string("expected ") + kRange);
}

EFI_GUID ProfileTable::Guid(const std::string& name, const toml::node& node) {
  EFI_GUID guid;
  if (!ParseGuid(String(name, node), &guid)) {
    Fail(name, "expected a GUID such as 4E873773-8391-4E47-B7F4-CAFBDCC4B204");
  }
  return guid;
}

std::vector<std::int64_t> ProfileTable::Integers(const std::string& name, const toml::node& node,
                                                 std::int64_t min, std::int64_t max) {
  if (!node.is_array()) {
    Fail(name, "expected an array of integers");
  }
  std::vector<std::int64_t> values;
  for (const auto& element : *node.as_array()) {
    auto value = element.is_integer() ? element.value<std::int64_t>() : std::nullopt;
    if (!value || *value < min || *value > max) {
      Fail(name, Sprintf("every element must be an integer from %lld to %lld",
                         static_cast<long long>(min), static_cast<long long>(max)));
    }
    values.push_back(*value);
  }
  return values;
}

std::vector<std::string> ProfileTable::Strings(const std::string& name, const toml::node& node) {
  if (!node.is_array()) {
    Fail(name, "expected an array of strings");
  }
  std::vector<std::string> values;
  for (const auto& element : *node.as_array()) {
    if (!element.is_string()) {
      Fail(name, "every element must be a string");
    }
    values.push_back(*element.value<std::string>());
  }
  return values;
}

// Only the key's spelling is parsed; its value is neither looked up nor marked read, so the caller
// still has to fetch it with a getter.
std::uint64_t ProfileTable::KeyNumber(const std::string& key, std::uint64_t max) const {
  try {
    std::size_t used = 0;
    // Base 0 takes the radix from the prefix: "0x10" is 16, "10" is 10 and "010" is octal 8.
    unsigned long long value = std::stoull(key, &used, 0);
    if (used == key.size() && value <= max) {
      return value;
    }
  } catch (const std::exception&) {
  }
  Fail(key, Sprintf("expected a key that is a number from 0 to %llu",
                    static_cast<unsigned long long>(max)));
}

} // namespace sim
