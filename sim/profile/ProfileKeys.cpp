/*
 * Cuts the key table's paths and shapes into pieces. Row paths are split once, on first use, and
 * the scope lookup builds its own list from them. Pieces are views, so the text passed in must
 * outlive them.
 */
#include "sim/profile/ProfileKeys.h"

#include <algorithm>

namespace sim {

KeyPath SplitKeyPath(std::string_view path) {
  KeyPath split;
  const std::size_t space = path.rfind(' ');
  split.key = space == std::string_view::npos ? path : path.substr(space + 1);
  split.standsForEvery = !split.key.empty() && split.key[0] >= 'A' && split.key[0] <= 'Z';
  std::string_view scopes = space == std::string_view::npos ? "" : path.substr(0, space);
  for (std::size_t comma; (comma = scopes.find(", ")) != std::string_view::npos;) {
    split.scopes.push_back(scopes.substr(0, comma));
    scopes.remove_prefix(comma + 2);
  }
  // The piece after the last comma; a top-level key leaves "" here, so scopes is never empty.
  split.scopes.push_back(scopes);
  return split;
}

const KeyPath& SplitKeyPath(const ProfileKey& key) {
  static const std::vector<KeyPath> paths = [] {
    std::vector<KeyPath> split;
    for (const ProfileKey& row : kProfileKeys) {
      split.push_back(SplitKeyPath(row.path));
    }
    return split;
  }();
  // The index comes from the address, so key must be an element of kProfileKeys, not a copy.
  return paths[static_cast<std::size_t>(&key - kProfileKeys)];
}

bool HasRowsIn(std::string_view scope) {
  // Every table scope some row is read in, once.
  static const std::vector<std::string_view> scopes = [] {
    std::vector<std::string_view> all;
    for (const ProfileKey& key : kProfileKeys) {
      for (std::string_view at : SplitKeyPath(key).scopes) {
        if (std::find(all.begin(), all.end(), at) == all.end()) {
          all.push_back(at);
        }
      }
    }
    return all;
  }();
  // "[silicon]" becomes "[silicon.", which matches "[silicon.kti]" but no table whose name merely
  // starts with silicon.
  const std::string below = std::string(scope.substr(0, scope.size() - 1)) + ".";
  return std::any_of(scopes.begin(), scopes.end(),
                     [&](std::string_view at) { return at == scope || at.starts_with(below); });
}

std::vector<std::string_view> QuotedWords(std::string_view shape) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; (at = shape.find("`\"", at)) != std::string_view::npos;) {
    const std::size_t end = shape.find("\"`", at + 2);
    words.push_back(shape.substr(at + 2, end - at - 2));
    // The closing pair is quote then backtick, so resuming on it cannot match as an opening.
    at = end;
  }
  return words;
}

} // namespace sim
