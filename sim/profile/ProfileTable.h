// Reading a platform profile (TOML): the keys of one table read through their rows of the
// key table (ProfileKeys.h), with errors that name the file, line and key, and a check that
// no key was left unread (a typo in a profile is an error, not a silent default).
#pragma once

#include <cstdint>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <toml++/toml.h>

#include "Uefi/UefiBaseType.h"
#include "sim/profile/ProfileKeys.h"

namespace sim {

class ProfileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ProfileTable {
public:
  // The top level of a profile; read, when given, collects the rows read.
  ProfileTable(const toml::table& table, std::string file, KeysRead* read = nullptr);
  // Fails on the first key that nothing read (call once the table has been parsed).
  void Finish() const;

  // The key a row reads ("lcr" of "[serial.com1], [serial.com2] lcr").
  static std::string KeyName(const ProfileKey& key);
  std::vector<std::string> Keys() const;

  // Reads a key of this table through its row (ReadNamed: the key name of a row that stands
  // for every key of its table, such as `[pm.wyl] NAME`). The value is checked against the
  // row's type and range; an absent key gives field the row's plain default, or leaves it.
  template <typename T>
  void Read(const ProfileKey& key, T& field) {
    ReadNamed(key, KeyName(key), field);
  }
  template <typename T>
  void ReadNamed(const ProfileKey& key, const std::string& name, T& field);

  // The index of the value among the choices the row's shape lists (`"none"`, ...).
  std::size_t Choice(const ProfileKey& key);
  bool Has(const ProfileKey& key);
  // The node itself, for shapes the type does not cover (marks the key read).
  const toml::node* Node(const ProfileKey& key, const std::string& name = {});
  std::optional<std::vector<std::int64_t>> IntegerArray(const ProfileKey& key,
                                                        const std::string& name = {});
  // Calls each(name, node) for every key of a NAME row's table and marks them all read.
  template <typename Each>
  void ForEach(const ProfileKey& key, Each&& each) {
    Mark(key, {}, nullptr);
    allRead_ = true;
    for (const auto& [name, node] : *table_) {
      each(std::string(name.str()), node);
    }
  }

  // A table of keys that have rows: scope names it as the rows do, "[parent.name]" when empty.
  std::optional<ProfileTable> Table(const std::string& name, std::string scope = {});
  // The tables of an array of them, at the top level ("[[name]]").
  std::vector<ProfileTable> TableArray(const std::string& name);
  // An array of tables that is a key of its own, its tables' rows in scope.
  std::vector<ProfileTable> TableArray(const ProfileKey& key, const std::string& scope,
                                       const std::string& name = {});
  // A table that is a key of its own, whose keys are numbers or names read below.
  std::optional<ProfileTable> Table(const ProfileKey& key);

  // Such a table's keys: their values and ranges are its row's to describe.
  const toml::node* Node(const std::string& name);
  std::int64_t Integer(const std::string& name, std::int64_t min, std::int64_t max);
  std::vector<std::int64_t> IntegerArray(const std::string& name, std::int64_t min,
                                         std::int64_t max);

  // An error at this key (or at the table when key is empty).
  [[noreturn]] void Fail(const std::string& key, const std::string& message) const;
  // Parses a key written as a number ("0x474A", "18250") within [0, max].
  std::uint64_t KeyNumber(const std::string& key, std::uint64_t max) const;

private:
  ProfileTable(const toml::table& table, std::string path, const ProfileTable& parent,
               std::string scope, bool own);

  // Checks that the row is one of this table's and marks it and the key read.
  void Mark(const ProfileKey& key, const std::string& name, const toml::node* node);
  // A key asked for by name, and its node when the table has it.
  void Asked(const std::string& name, const toml::node* node);
  std::string ChildPath(const std::string& name) const;
  std::string Where(const toml::node* node) const;

  std::int64_t CheckedInteger(const std::string& name, const toml::node& node, std::int64_t min,
                              std::int64_t max);
  bool Boolean(const std::string& name, const toml::node& node);
  std::string String(const std::string& name, const toml::node& node);
  // A status given by name ("Device Error") or number.
  EFI_STATUS Status(const std::string& name, const toml::node& node);
  EFI_GUID Guid(const std::string& name, const toml::node& node);
  std::vector<std::int64_t> Integers(const std::string& name, const toml::node& node,
                                     std::int64_t min, std::int64_t max);
  std::vector<std::string> Strings(const std::string& name, const toml::node& node);

  const toml::table* table_;
  std::string path_;
  std::shared_ptr<const std::string> file_; // shared by a table and the tables below it
  std::string scope_; // as the rows name it: "[boot]", "[[remap]]", "scope"; "" at the top
  bool own_ = false;  // a table that is a key of its own: its keys have no rows
  KeysRead* keysRead_;
  std::vector<const toml::node*> read_; // the nodes of the keys read
  std::vector<std::string> asked_;      // the names asked for, there or not (for suggestions)
  bool allRead_ = false;
};

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
} // namespace detail

template <typename T>
void ProfileTable::ReadNamed(const ProfileKey& key, const std::string& name, T& field) {
  const toml::node* node = Node(key, name);
  if constexpr (detail::IsOptional<T>::value) {
    if (node != nullptr) {
      typename T::value_type value{};
      ReadNamed(key, name, value);
      field = value;
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (node != nullptr) {
      field = Boolean(name, *node);
    } else if (auto plain = PlainInteger(key.fallback)) {
      field = *plain != 0;
    }
  } else if constexpr (std::is_integral_v<T>) {
    if (node != nullptr && key.type == KeyType::Status) {
      field = static_cast<T>(Status(name, *node));
    } else if (node != nullptr) {
      field = static_cast<T>(CheckedInteger(name, *node, key.min, key.max));
    } else if (auto plain = PlainInteger(key.fallback); plain && key.type != KeyType::Status) {
      field = static_cast<T>(*plain);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (node != nullptr) {
      field = String(name, *node);
    } else if (auto plain = PlainString(key.fallback)) {
      field = std::string(*plain);
    }
  } else if constexpr (std::is_same_v<T, EFI_GUID>) {
    if (node != nullptr) {
      field = Guid(name, *node);
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (node != nullptr) {
      field = Strings(name, *node);
    }
  } else {
    static_assert(detail::IsVector<T>::value,
                  "a profile key is read into a value, a list or optional");
    if (node != nullptr) {
      field.clear();
      for (std::int64_t value : Integers(name, *node, key.min, key.max)) {
        field.push_back(static_cast<typename T::value_type>(value));
      }
    }
  }
}

} // namespace sim
