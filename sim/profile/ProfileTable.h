// Reading a platform profile (TOML): typed access to the keys of one table, with errors
// that name the file, line and key, and a check that no key was left unread (a typo in
// a profile is an error, not a silent default).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "Uefi/UefiBaseType.h"

namespace sim {

class ProfileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ProfileTable {
public:
  ProfileTable(const toml::table& table, std::string path, std::string file);
  // Fails on the first key that nothing read (call once the table has been parsed).
  void Finish() const;

  const std::string& Path() const { return path_; }
  bool Has(const std::string& key) const;
  std::vector<std::string> Keys() const;

  std::optional<std::int64_t> Integer(const std::string& key, std::int64_t min, std::int64_t max);
  std::optional<bool> Boolean(const std::string& key);
  std::optional<std::string> String(const std::string& key);
  // A status given by name ("Device Error") or number.
  std::optional<EFI_STATUS> Status(const std::string& key);
  std::optional<EFI_GUID> Guid(const std::string& key);
  std::optional<ProfileTable> Table(const std::string& key);
  std::vector<ProfileTable> TableArray(const std::string& key);
  std::optional<std::vector<std::int64_t>> IntegerArray(const std::string& key, std::int64_t min,
                                                        std::int64_t max);
  std::optional<std::vector<std::string>> StringArray(const std::string& key);
  // The node itself, for shapes the helpers above do not cover (marks the key read).
  const toml::node* Node(const std::string& key);
  // Calls each(key, node) for every key in order and marks them all read: one walk for a
  // table of many keys (a profile's attribute values).
  template <typename Each>
  void ForEach(Each&& each) {
    allRead_ = true;
    for (const auto& [key, node] : *table_) {
      each(std::string(key.str()), node);
    }
  }

  // An error at this key (or at the table when key is empty).
  [[noreturn]] void Fail(const std::string& key, const std::string& message) const;
  // Parses a key written as a number ("0x474A", "18250") within [0, max].
  std::uint64_t KeyNumber(const std::string& key, std::uint64_t max) const;

private:
  std::string Where(const toml::node* node) const;

  const toml::table* table_;
  std::string path_;
  std::string file_;
  std::set<std::string> read_;
  bool allRead_ = false;
};

} // namespace sim
