/*
 * Wraps one parsed TOML table in typed getters that record each key they look up and throw
 * ProfileError when a value has the wrong type or range. Lookups go through Node, which does the
 * recording, and a missing key gives an empty result instead of an error. Nested tables become
 * separate ProfileTable objects with their own path and their own record of read keys. Finish,
 * called after the last getter on each such object, turns whatever was not read into an error.
 */
#include "sim/profile/ProfileTable.h"

#include "sim/Text.h"

namespace sim {

// Keeps a pointer to the table, not a copy, so the parsed document must outlive this object and
// all children made from it.
ProfileTable::ProfileTable(const toml::table& table, std::string path, std::string file)
    : table_(&table), path_(std::move(path)), file_(std::move(file)) {}

// Checks this level only: reading a sub-table marks its key here, but the keys inside it are
// checked by the child's own Finish. Has, Keys and KeyNumber do not count as reading.
void ProfileTable::Finish() const {
  if (allRead_) {
    return;
  }
  for (const auto& [key, node] : *table_) {
    if (read_.count(std::string(key.str())) == 0) {
      std::string full =
          path_.empty() ? std::string(key.str()) : path_ + "." + std::string(key.str());
      // `extends` written after a [table] header lands in that table.
      const char* hint = key.str() == "extends" && !path_.empty()
                             ? " (extends belongs at the top, before the first [table])"
                             : "";
      throw ProfileError(Where(&node) + ": unknown key '" + full + "'" + hint);
    }
  }
}

// A node merged in from a profile this one extends carries that profile's file name.
std::string ProfileTable::Where(const toml::node* node) const {
  // Without a node, as for a missing key, the location falls back to the line of the table itself.
  const auto& source = node != nullptr ? node->source() : table_->source();
  const std::string& file = source.path ? *source.path : file_;
  return file + ":" + std::to_string(source.begin.line);
}

void ProfileTable::Fail(const std::string& key, const std::string& message) const {
  const toml::node* node = key.empty() ? nullptr : table_->get(key);
  // Path "silicon.cpu" with key "hbm" gives "silicon.cpu.hbm"; an empty key names the table, and
  // an empty path, the top level, leaves the bare key.
  std::string full = path_.empty() ? key : (key.empty() ? path_ : path_ + "." + key);
  throw ProfileError(Where(node) + ": key '" + full + "': " + message);
}

bool ProfileTable::Has(const std::string& key) const {
  return table_->contains(key);
}

std::vector<std::string> ProfileTable::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, node] : *table_) {
    keys.emplace_back(key.str());
  }
  return keys;
}

const toml::node* ProfileTable::Node(const std::string& key) {
  // The key is recorded even if it is absent or its value is later rejected, so Finish reports
  // only names that no getter asked for.
  read_.insert(key);
  return table_->get(key);
}

// Both bounds are inclusive. Callers rely on this check to narrow the result to a smaller type
// without losing bits.
std::optional<std::int64_t> ProfileTable::Integer(const std::string& key, std::int64_t min,
                                                  std::int64_t max) {
  const toml::node* node = Node(key);
  if (node == nullptr) {
    return std::nullopt;
  }
  // Only an integer node is converted: a float's conversion may not fit the type.
  if (!node->is_integer()) {
    Fail(key, "expected an integer");
  }
  auto value = node->value<std::int64_t>();
  if (!value) {
    Fail(key, "expected an integer");
  }
  if (*value < min || *value > max) {
    // Wide fields read better in hex ("0 to 0xFFFFFFFF").
    const bool hex = min >= 0 && max > 0xFFFF;
    Fail(key, Sprintf(hex ? "%lld is outside %lld to 0x%llX" : "%lld is outside %lld to %lld",
                      static_cast<long long>(*value), static_cast<long long>(min),
                      static_cast<long long>(max)));
  }
  return *value;
}

std::optional<bool> ProfileTable::Boolean(const std::string& key) {
  const toml::node* node = Node(key);
  if (node == nullptr) {
    return std::nullopt;
  }
  if (!node->is_boolean()) {
    Fail(key, "expected true or false");
  }
  return node->value<bool>();
}

std::optional<std::string> ProfileTable::String(const std::string& key) {
  const toml::node* node = Node(key);
  if (node == nullptr) {
    return std::nullopt;
  }
  if (!node->is_string()) {
    Fail(key, "expected a string");
  }
  return node->value<std::string>();
}

// Accepts three spellings: a non-negative integer, a string starting with 0x, or the text that
// StatusText gives for a code.
std::optional<EFI_STATUS> ProfileTable::Status(const std::string& key) {
  const toml::node* node = Node(key);
  if (node == nullptr) {
    return std::nullopt;
  }
  // TOML integers stop at 2^63-1: a status with bit 63 (an error) is written by name or
  // as a hex string such as "0x8000000000000007".
  constexpr const char* kRange = "a status name, or a number from 0 to 0xFFFFFFFFFFFFFFFF";
  if (node->is_integer()) {
    const std::int64_t value = *node->value<std::int64_t>();
    if (value < 0) {
      Fail(key, Sprintf("%lld is not a status (%s)", static_cast<long long>(value), kRange));
    }
    return static_cast<EFI_STATUS>(value);
  }
  if (node->is_string()) {
    std::string name = *node->value<std::string>();
    if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
      std::size_t used = 0;
      unsigned long long value = 0;
      try {
        value = std::stoull(name, &used, 16);
      } catch (const std::exception&) {
        // stoull throws on a value it cannot hold or on no digits; a count of 0 can never equal
        // the length, so the check below rejects these too.
        used = 0;
      }
      // The whole string must be consumed: "0x12zz" stops after 4 of 6 characters and fails. The
      // longest form is 18 characters, "0x" and 16 digits.
      if (used != name.size() || name.size() > 18 ||
          name.find_first_of("+- ") != std::string::npos) {
        Fail(key, "'" + name + "' is not a status (" + kRange + ")");
      }
      return static_cast<EFI_STATUS>(value);
    }
    // Names are found by generating the text of success and of error codes 1 to 63 and comparing
    // it exactly, case included. Warning codes are not among the candidates, so they have to be
    // given as numbers.
    for (std::uint64_t code = 0; code < 64; code++) {
      EFI_STATUS candidate = code == 0 ? EFI_SUCCESS : ENCODE_ERROR(code);
      if (StatusText(candidate) == name) {
        return candidate;
      }
    }
    Fail(key, "unknown status name '" + name + "' (use a name such as \"Device Error\")");
  }
  Fail(key, std::string("expected ") + kRange);
}

// Reading through String marks the key and rejects non-string values before the text is parsed.
std::optional<EFI_GUID> ProfileTable::Guid(const std::string& key) {
  auto text = String(key);
  if (!text) {
    return std::nullopt;
  }
  EFI_GUID guid;
  if (!ParseGuid(*text, &guid)) {
    Fail(key, "expected a GUID such as 4E873773-8391-4E47-B7F4-CAFBDCC4B204");
  }
  return guid;
}

std::optional<ProfileTable> ProfileTable::Table(const std::string& key) {
  const toml::node* node = Node(key);
  if (node == nullptr) {
    return std::nullopt;
  }
  if (!node->is_table()) {
    Fail(key, "expected a table");
  }
  // The child inherits the file name for its error locations and starts with nothing read, so the
  // caller must run Finish on it as well.
  return ProfileTable(*node->as_table(), path_.empty() ? key : path_ + "." + key, file_);
}

// A missing key and an empty array both return an empty vector; a caller that has to tell them
// apart can ask Has.
std::vector<ProfileTable> ProfileTable::TableArray(const std::string& key) {
  std::vector<ProfileTable> tables;
  const toml::node* node = Node(key);
  if (node == nullptr) {
    return tables;
  }
  // An empty array is an empty list (under `extends` it replaces the base's records).
  const bool empty = node->is_array() && node->as_array()->empty();
  // The empty case is tested separately because toml++ does not count an array without elements as
  // an array of tables.
  if (!empty && !node->is_array_of_tables()) {
    Fail(key, "expected an array of tables ([[" + key + "]])");
  }
  std::size_t index = 0;
  for (const auto& element : *node->as_array()) {
    // Each element's path carries its zero-based index, so an error in the second [[remaps]] entry
    // names "remaps[1]".
    tables.emplace_back(
        *element.as_table(),
        (path_.empty() ? key : path_ + "." + key) + "[" + std::to_string(index++) + "]", file_);
  }
  return tables;
}

// An empty array returns an empty vector, while a missing key returns nullopt, so callers can
// distinguish "set to nothing" from "not set". One bad element rejects the whole list.
std::optional<std::vector<std::int64_t>>
ProfileTable::IntegerArray(const std::string& key, std::int64_t min, std::int64_t max) {
  const toml::node* node = Node(key);
  if (node == nullptr) {
    return std::nullopt;
  }
  if (!node->is_array()) {
    Fail(key, "expected an array of integers");
  }
  std::vector<std::int64_t> values;
  for (const auto& element : *node->as_array()) {
    // Testing the node type first keeps a float or boolean element from being converted to an
    // integer.
    auto value = element.is_integer() ? element.value<std::int64_t>() : std::nullopt;
    if (!value || *value < min || *value > max) {
      Fail(key, Sprintf("every element must be an integer from %lld to %lld",
                        static_cast<long long>(min), static_cast<long long>(max)));
    }
    values.push_back(*value);
  }
  return values;
}

std::optional<std::vector<std::string>> ProfileTable::StringArray(const std::string& key) {
  const toml::node* node = Node(key);
  if (node == nullptr) {
    return std::nullopt;
  }
  if (!node->is_array()) {
    Fail(key, "expected an array of strings");
  }
  std::vector<std::string> values;
  for (const auto& element : *node->as_array()) {
    if (!element.is_string()) {
      Fail(key, "every element must be a string");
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
