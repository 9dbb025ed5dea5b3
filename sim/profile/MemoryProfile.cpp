/*
 * Translates e820 types between numbers and names, and reads the memory map of a profile. Both
 * directions search one table, and ParseMemory uses the name lookup when a type is given as text.
 * A region is appended only after its checks pass, and memory_boot is read last because it needs
 * to know whether there are regions.
 */
#include "sim/profile/MemoryProfile.h"

#include <array>

#include "sim/profile/ProfileTable.h"

namespace sim {
namespace {

struct E820Name {
  std::uint32_t type;
  const char* name;
};

constexpr std::array<E820Name, 7> kE820Names{{
    {1, "usable"},
    {2, "reserved"},
    {3, "ACPI data"},
    {4, "ACPI NVS"},
    {5, "unusable"},
    {7, "persistent"},
    {0xEFFFFFFF, "soft reserved"},
}};

} // namespace

std::optional<std::uint32_t> E820TypeFromName(std::string_view name) {
  for (const E820Name& n : kE820Names) {
    if (name == n.name) {
      return n.type;
    }
  }
  if (name.starts_with("persistent (type ")) {
    return 12;
  }
  if (name.starts_with("type ") && name.size() > 5) {
    std::uint64_t value = 0;
    for (char c : name.substr(5)) {
      // Checked before the multiplication, so the 64-bit value cannot overflow. At 429496729 one
      // more digit is still allowed: a 5 gives UINT32_MAX, while a 6 is turned down by the check
      // after the loop.
      if (c < '0' || c > '9' || value > UINT32_MAX / 10) {
        return std::nullopt;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value <= UINT32_MAX) {
      return static_cast<std::uint32_t>(value);
    }
  }
  return std::nullopt;
}

std::string E820TypeName(std::uint32_t type) {
  for (const E820Name& n : kE820Names) {
    if (n.type == type) {
      return n.name;
    }
  }
  // E820TypeFromName reads this form back, so a type without a name survives the round trip: 6
  // becomes "type 6" and then 6 again.
  return "type " + std::to_string(type);
}

void ParseMemory(ProfileTable& root, std::vector<MemoryRegion>& regions, std::string& boot) {
  for (ProfileTable& table : root.TableArray("memory")) {
    MemoryRegion region;
    table.Read(Key("[[memory]] base"), region.base);
    constexpr const ProfileKey& kLength = Key("[[memory]] length");
    // Asked for explicitly, as the default length of 0 would hide a missing key.
    if (!table.Has(kLength)) {
      table.Fail("length", "a memory region needs a length (1 or more bytes)");
    }
    table.Read(kLength, region.length);
    constexpr const ProfileKey& kType = Key("[[memory]] type");
    if (const toml::node* type = table.Node(kType)) {
      if (auto number = type->value<std::int64_t>()) {
        // The range is checked on the 64-bit number, before the cast could cut it down to a valid
        // type.
        if (*number < kType.min || *number > kType.max) {
          table.Fail("type", "an e820 type is " + std::to_string(kType.min) + " to " +
                                 std::to_string(kType.max));
        }
        region.type = static_cast<std::uint32_t>(*number);
      } else if (auto name = type->value<std::string>(); name && E820TypeFromName(*name)) {
        region.type = *E820TypeFromName(*name);
      } else {
        table.Fail("type", "expected an e820 type number or \"usable\", \"reserved\", \"ACPI "
                           "data\", \"ACPI NVS\", \"unusable\"");
      }
    }
    // Subtracting avoids the wrap of base + length, which could make an oversized region look
    // small.
    if (region.base > UINT64_MAX - region.length) {
      table.Fail("length", "the region runs past the end of the address space");
    }
    table.Finish();
    regions.push_back(region);
  }
  constexpr const ProfileKey& kBoot = Key("memory_boot");
  if (root.Has(kBoot)) {
    constexpr const char* kBoots[] = {"tpm2", "tpm12", "no-tpm"}; // as the key's shape lists them
    // Choice returns an index into kBoots, so a word added to the key needs its entry here at the
    // same position.
    boot = kBoots[root.Choice(kBoot)];
    if (regions.empty()) {
      root.Fail("memory_boot", "names the boot a [[memory]] map is of, and the profile has none");
    }
  }
}

} // namespace sim
