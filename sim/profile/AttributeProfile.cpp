#include "sim/profile/AttributeProfile.h"

#include "sim/Text.h"
#include "sim/profile/ProfileTable.h"
#include "sim/profile/SetupNames.h"

namespace sim {

namespace {

void ParseService(ProfileTable& table, AttributeServiceProfile& service) {
  table.Read(Key("[attributes], [attribute_defaults], [pm], [platform_info], [namespace_map] "
                 "present"),
             service.present);
  table.Read(Key("[attributes], [attribute_defaults], [pm], [platform_info], [namespace_map] "
                 "fail"),
             service.fail);
}

// The attribute services give a value's size in 16 bits.
constexpr std::size_t kLargestValue = 0xFFFF;

// UTF-8 text of the file (a key or a string value) as the UTF-16 the services store.
std::u16string Utf16Of(ProfileTable& table, const std::string& key, const std::string& text) {
  std::u16string units;
  // npos means the whole text was converted; any other result is the position of the bad byte,
  // which the message reports.
  if (std::size_t bad = Utf8ToUtf16(text, &units); bad != std::string::npos) {
    table.Fail(key, Sprintf("is not UTF-8 at byte %zu", bad));
  }
  return units;
}

// A value written as a string (stored UTF-16 with its NUL) or as a list of raw bytes.
std::vector<std::uint8_t> ParseValue(ProfileTable& table, const ProfileKey& row,
                                     const std::string& key, const toml::node& node) {
  std::vector<std::uint8_t> bytes;
  if (node.is_string()) {
    const std::u16string units = Utf16Of(table, key, node.as_string()->get());
    bytes.reserve(2 * units.size() + 2);
    for (char16_t unit : units) {
      bytes.push_back(static_cast<std::uint8_t>(unit));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
  } else if (node.is_array()) {
    const std::vector<std::int64_t> list = *table.IntegerArray(row, key);
    for (auto byte : list) {
      bytes.push_back(static_cast<std::uint8_t>(byte));
    }
  } else {
    table.Fail(key, "expected a string or an array of integers (bytes 0 to 255)");
  }
  if (bytes.size() > kLargestValue) {
    table.Fail(key,
               Sprintf("is %zu bytes; the attribute services carry at most 65535", bytes.size()));
  }
  return bytes;
}

void ParseValues(ProfileTable& table, const ProfileKey& row,
                 std::map<std::u16string, std::vector<std::uint8_t>>& out) {
  // The keys come sorted, so each new name most often belongs at the end.
  table.ForEach(row, [&](const std::string& key, const toml::node& node) {
    out.insert_or_assign(out.end(), Utf16Of(table, key, key), ParseValue(table, row, key, node));
  });
  table.Finish();
}

void ParseAttributes(ProfileTable& table, AttributeServicesProfile& out) {
  ParseService(table, out.attributes);
  table.Read(Key("[attributes] fail_set"), out.failSet);
  if (auto values = table.Table("values")) {
    ParseValues(*values, Key("[attributes.values] NAME"), out.values);
  }
  if (auto errors = table.Table("errors")) {
    for (const std::string& key : errors->Keys()) {
      errors->ReadNamed(Key("[attributes.errors] NAME"), key,
                        out.errors[Utf16Of(*errors, key, key)]);
    }
    errors->Finish();
  }
  if (auto sizes = table.Table("reported_size")) {
    for (const std::string& key : sizes->Keys()) {
      sizes->ReadNamed(Key("[attributes.reported_size] NAME"), key,
                       out.reportedSizes[Utf16Of(*sizes, key, key)]);
    }
    sizes->Finish();
  }
  table.Finish();
}

NamespaceMapRowProfile ParseMapRow(ProfileTable& table) {
  NamespaceMapRowProfile row;
  table.Read(Key("map row offset"), row.offset);
  table.Read(Key("map row size"), row.size);
  table.Read(Key("map row value"), row.value);
  table.Finish();
  return row;
}

void ParseNamespaceMap(ProfileTable& table, AttributeServicesProfile& out) {
  ParseService(table, out.namespaceMap);
  if (auto structures = table.Table("structures")) {
    for (const std::string& name : structures->Keys()) {
      if (FindSetupStructureInfo(name) == nullptr) {
        structures->Fail(name, "not a setup structure (SocketIioConfig, Setup, PchSetup, ...)");
      }
      std::vector<NamespaceMapRowProfile> rows;
      for (auto& row :
           structures->TableArray(Key("[namespace_map.structures] STRUCTURE"), "map row", name)) {
        rows.push_back(ParseMapRow(row));
      }
      out.mapEntries.emplace_back(name, std::move(rows));
    }
    structures->Finish();
  }
  table.Finish();
}

PcdProfile ParsePcd(ProfileTable& table) {
  PcdProfile pcd;
  constexpr const ProfileKey& kSpace = Key("[[pcd]] space");
  if (!table.Has(kSpace)) {
    table.Fail("space", "missing (the token space GUID)");
  }
  table.Read(kSpace, pcd.space);
  table.Read(Key("[[pcd]] token"), pcd.token);
  table.Read(Key("[[pcd]] type"), pcd.type);
  // The values each type holds; a u64 above INT64_MAX cannot be written as a TOML integer.
  struct PcdType {
    const char* name;
    std::int64_t max;
  };
  static constexpr PcdType kTypes[] = {
      {"u8", 0xFF}, {"u16", 0xFFFF}, {"u32", 0xFFFFFFFF}, {"u64", INT64_MAX}, {"bool", 1},
  };
  const PcdType* type = nullptr;
  for (const PcdType& known : kTypes) {
    if (pcd.type == known.name) {
      type = &known;
    }
  }
  if (type == nullptr) {
    table.Fail("type", "expected u8, u16, u32, u64 or bool");
  }
  const toml::node* value = table.Node(Key("[[pcd]] value"));
  if (value != nullptr && value->is_boolean()) {
    pcd.value = *value->value<bool>() ? 1 : 0;
  } else if (value != nullptr && value->is_integer()) {
    std::int64_t number = *value->value<std::int64_t>();
    if (number < 0 || number > type->max) {
      table.Fail("value",
                 Sprintf("%lld does not fit a %s PCD (0 to %lld)", static_cast<long long>(number),
                         type->name, static_cast<long long>(type->max)));
    }
    pcd.value = static_cast<std::uint64_t>(number);
  } else if (value != nullptr) {
    table.Fail("value", "expected an integer or a Boolean");
  }
  table.Read(Key("[[pcd]] fail_set"), pcd.failSet);
  table.Finish();
  return pcd;
}

} // namespace

void ParseAttributeServices(ProfileTable& root, AttributeServicesProfile& out) {
  if (auto table = root.Table("attributes")) {
    ParseAttributes(*table, out);
  }
  if (auto table = root.Table("attribute_defaults")) {
    ParseService(*table, out.defaults);
    if (auto values = table->Table("values")) {
      ParseValues(*values, Key("[attribute_defaults.values] NAME"), out.defaultValues);
    }
    table->Finish();
  }
  if (auto table = root.Table("pm")) {
    ParseService(*table, out.pm);
    if (auto wyl = table->Table("wyl")) {
      for (const std::string& key : wyl->Keys()) {
        std::string value;
        wyl->ReadNamed(Key("[pm.wyl] NAME"), key, value);
        out.wylValues[Utf16Of(*wyl, key, key)] = Utf16Of(*wyl, key, value);
      }
      wyl->Finish();
    }
    table->Finish();
  }
  if (auto table = root.Table("platform_info")) {
    ParseService(*table, out.platformInfo);
    table->Read(Key("[platform_info] record"), out.platformRecord);
    table->Read(Key("[platform_info] id"), out.platformId);
    table->Finish();
  }
  if (auto table = root.Table("namespace_map")) {
    ParseNamespaceMap(*table, out);
  }
  for (auto& pcd : root.TableArray("pcd")) {
    out.pcds.push_back(ParsePcd(pcd));
  }
}

std::string AttributeValueText(const std::vector<std::uint8_t>& bytes) {
  // The even size matters beyond this test: it lets the loop below read bytes in pairs without
  // running off the end. Fewer than two bytes, or no zero unit at the end, means hex.
  bool text = bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[bytes.size() - 1] == 0 &&
              bytes[bytes.size() - 2] == 0;
  // Stops at the first unit outside 0x20 to 0x7E and leaves out the final NUL. The bytes 41 00 42
  // 00 00 00 print as "AB", and two zero bytes as an empty pair of quotes. A number can look like
  // text too: 41 00 00 00 prints as "A".
  for (std::size_t i = 0; text && i + 2 < bytes.size(); i += 2) {
    const unsigned unit = bytes[i] | (bytes[i + 1] << 8);
    text = unit >= 0x20 && unit < 0x7F;
  }
  if (text) {
    // Printable ASCII: each unit's low byte is its character.
    std::string quoted;
    quoted.reserve(bytes.size() / 2 + 1);
    quoted += '"';
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 2) {
      quoted += static_cast<char>(bytes[i]);
    }
    quoted += '"';
    return quoted;
  }
  std::string hex = "[";
  // The separator goes before each byte but the first, so 01 02 gives [0x01, 0x02] and an empty
  // value gives [].
  for (std::size_t i = 0; i < bytes.size(); i++) {
    hex += Sprintf(i == 0 ? "0x%02X" : ", 0x%02X", bytes[i]);
  }
  return hex + "]";
}

std::optional<std::string> AttributeString(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) {
    return std::nullopt;
  }
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); i++) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  if (units.find(u'\0') != units.size() - 1) {
    return std::nullopt;
  }
  units.pop_back();
  return Utf16ToUtf8(units);
}

} // namespace sim
