// Mutations that keep a TOML document well formed, for a fuzz target whose inputs are
// platform profiles: the text is parsed, one or two changes are made to its tree (an
// integer moved a little, set to a value its key holds elsewhere or to an edge value, a
// string replaced by another of its key's strings, a Boolean flipped, a key or an array
// element dropped or doubled), and the tree is printed back. The target says which results
// it takes as valid, and a mutation tries a few times for one (one in eight is left
// unchecked). Crossing two inputs grafts a key or an array element of one into the other
// at the same path, which brings sections and keys that one profile has into another.
// Text that is no TOML, and one mutation in 32, gets libFuzzer's own byte mutations, so
// the parser still sees broken text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace fuzz::toml_mutator {

using Random = std::minstd_rand;

inline std::size_t Below(Random& random, std::size_t bound) {
  return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

// A node of the tree with the container that holds it, and the key it goes by (an array
// element by its array's key).
struct Slot {
  toml::node* node;
  std::string name;
  toml::table* table = nullptr; // the node is table[name]
  toml::array* array = nullptr; // the node is array[index]
  std::size_t index = 0;
};

inline void Collect(toml::node& node, const std::string& name, std::vector<Slot>& slots) {
  if (auto* table = node.as_table()) {
    for (auto&& [key, child] : *table) {
      slots.push_back({&child, std::string(key.str()), table});
      Collect(child, std::string(key.str()), slots);
    }
  } else if (auto* array = node.as_array()) {
    for (std::size_t i = 0; i < array->size(); i++) {
      slots.push_back({array->get(i), name, nullptr, array, i});
      Collect(*array->get(i), name, slots);
    }
  }
}

// The values of type T that keys of this name hold elsewhere in the document (all values
// of the type with anyName): the values the key is likely to accept.
template <typename T>
std::vector<T> Peers(const std::vector<Slot>& slots, const std::string& name, bool anyName) {
  std::vector<T> values;
  for (const Slot& slot : slots) {
    if (auto* value = slot.node->as<T>(); value != nullptr && (anyName || slot.name == name)) {
      values.push_back(value->get());
    }
  }
  return values;
}

// Mostly a value near the old one or one this key holds elsewhere, so that the profile
// stays valid; now and then one at an edge of the usual ranges.
inline std::int64_t NewInteger(Random& random, std::int64_t value,
                               const std::vector<std::int64_t>& peers) {
  static constexpr std::int64_t kEdges[] = {0,
                                            1,
                                            2,
                                            3,
                                            4,
                                            7,
                                            8,
                                            0x7F,
                                            0x80,
                                            0xFF,
                                            0x100,
                                            0xFFF,
                                            0x1000,
                                            0x7FFF,
                                            0xFFFF,
                                            0x10000,
                                            0xFFFFFFFF,
                                            0x100000000,
                                            0x7FFFFFFFFFFFFFFF};
  std::size_t bits = 1;
  while (bits < 62 && (value >> bits) != 0) {
    bits++;
  }
  // The largest value goes on to the smallest, as the unsigned sum would.
  const std::int64_t next = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) + 1);
  switch (Below(random, 8)) {
  case 0:
  case 1:
    return next;
  case 2:
  case 3:
    return value > 0 ? value - 1 : next;
  case 4:
  case 5:
    return value ^ (std::int64_t{1} << Below(random, bits + 1));
  case 6:
    return peers.empty() ? next : peers[Below(random, peers.size())];
  default:
    return kEdges[Below(random, std::size(kEdges))];
  }
}

// One change to the tree; false when the chosen node offered none.
inline bool MutateOnce(toml::table& root, Random& random) {
  std::vector<Slot> slots;
  Collect(root, "", slots);
  if (slots.empty()) {
    return false;
  }
  Slot& slot = slots[Below(random, slots.size())];
  toml::node& node = *slot.node;
  const std::size_t choice = Below(random, 10);
  if (choice == 0) { // drop it: the key's default applies, or one element fewer
    if (slot.table != nullptr) {
      slot.table->erase(slot.name);
    } else {
      slot.array->erase(slot.array->begin() + static_cast<std::ptrdiff_t>(slot.index));
    }
    return true;
  }
  if (choice == 1 && slot.array != nullptr) { // double an element (one more record, say)
    node.visit([&](auto& element) {
      slot.array->insert(slot.array->begin() + static_cast<std::ptrdiff_t>(slot.index), element);
    });
    return true;
  }
  if (auto* integer = node.as_integer()) {
    const std::int64_t value =
        NewInteger(random, integer->get(), Peers<std::int64_t>(slots, slot.name, false));
    *integer = value;
    if (value < 0) {
      integer->flags(toml::value_flags::none); // hexadecimal holds no sign
    }
    return true;
  }
  if (auto* boolean = node.as_boolean()) {
    *boolean = !boolean->get();
    return true;
  }
  if (auto* text = node.as_string()) {
    // A string this key holds elsewhere, or now and then any string of the document.
    std::vector<std::string> strings = Peers<std::string>(slots, slot.name, Below(random, 4) == 0);
    if (strings.size() < 2) {
      strings = Peers<std::string>(slots, slot.name, true);
    }
    std::string value = strings[Below(random, strings.size())];
    if (Below(random, 16) == 0 && !value.empty()) {
      value.erase(Below(random, value.size()), 1); // one character fewer
    }
    *text = value;
    return true;
  }
  return false;
}

inline std::string Print(const toml::table& root) {
  std::ostringstream out;
  out << root;
  return out.str();
}

inline std::size_t Store(const std::string& text, std::uint8_t* data, std::size_t maxSize) {
  if (text.empty() || text.size() > maxSize) {
    return 0;
  }
  std::copy(text.begin(), text.end(), data);
  return text.size();
}

// Whether the target takes a text as a valid input (for a profile: it parses as one).
using Accept = bool (*)(std::string_view text);

// A few tries at a changed tree that the target accepts; one mutation in eight keeps its
// first try unchecked, so that invalid inputs keep coming too.
inline std::size_t Mutate(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed,
                          Accept accept) {
  Random random(seed);
  if (Below(random, 32) != 0) {
    try {
      const toml::table original =
          toml::parse(std::string_view(reinterpret_cast<const char*>(data), size));
      const bool checked = Below(random, 8) != 0;
      std::string text;
      for (int attempt = 0; attempt < 4; attempt++) {
        toml::table root = original;
        bool changed = false;
        for (std::size_t n = 1 + Below(random, 2); n != 0; n--) {
          changed |= MutateOnce(root, random);
        }
        if (!changed) {
          continue;
        }
        text = Print(root);
        if (!checked || accept(text)) {
          break;
        }
      }
      if (const std::size_t stored = Store(text, data, maxSize)) {
        return stored;
      }
    } catch (const toml::parse_error&) {
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

// A random node of `from` (not the root) put into `into` at the same path: a table key
// replaces or adds the key, creating the tables on its way; an array element is appended to
// the array at that path.
inline bool Graft(toml::table& into, toml::table& from, Random& random) {
  toml::table* source = &from;
  toml::table* target = &into;
  for (;;) {
    if (source->empty()) {
      return false;
    }
    auto at = source->begin();
    std::advance(at, static_cast<std::ptrdiff_t>(Below(random, source->size())));
    const std::string key(at->first.str());
    toml::node& node = at->second;
    toml::node* existing = target->get(key);
    if (auto* table = node.as_table(); table != nullptr && Below(random, 3) != 0) {
      if (existing == nullptr || !existing->is_table()) {
        target->insert_or_assign(key, toml::table{});
      }
      source = table;
      target = target->get(key)->as_table();
      continue;
    }
    auto* array = node.as_array();
    if (array != nullptr && !array->empty() && existing != nullptr && existing->is_array() &&
        Below(random, 2) == 0) {
      array->get(Below(random, array->size()))->visit([&](auto& element) {
        existing->as_array()->push_back(element);
      });
      return true;
    }
    node.visit([&](auto& value) { target->insert_or_assign(key, value); });
    return true;
  }
}

inline std::size_t CrossOver(const std::uint8_t* data1, std::size_t size1,
                             const std::uint8_t* data2, std::size_t size2, std::uint8_t* out,
                             std::size_t maxOutSize, unsigned seed) {
  Random random(seed);
  try {
    toml::table into = toml::parse(std::string_view(reinterpret_cast<const char*>(data1), size1));
    toml::table from = toml::parse(std::string_view(reinterpret_cast<const char*>(data2), size2));
    if (Graft(into, from, random)) {
      return Store(Print(into), out, maxOutSize);
    }
  } catch (const toml::parse_error&) {
  }
  return 0;
}

} // namespace fuzz::toml_mutator
