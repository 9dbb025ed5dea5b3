/*
 * Compares two decoded tables and renders the differences as text or JSON. DiffDmar turns header
 * fields, structures and device scopes into strings and compares those. Structures are paired by a
 * key built from their identifying fields, so one that merely moved to another offset is no
 * change. Findings are paired by id and structure key for the same reason. The resulting DmarDiff
 * holds strings, offsets and copied findings, from which DiffText and DiffJson print; both take
 * the two sides again for their names.
 */
#include "tools/dmarsim/DmarDiff.h"

#include <algorithm>
#include <map>

#include "sim/Text.h"
#include "tools/dmarsim/DmarJson.h"

namespace dmarsim {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The cast is needed because %llX expects unsigned long long, which std::uint64_t is not on every
// platform. There is no padding: 0xFED90000 prints as written here.
std::string Hex(std::uint64_t v) {
  return sim::Sprintf("0x%llX", static_cast<unsigned long long>(v));
}

// DiffDmar compares two of these lists position by position, so the names and their order must not
// depend on the header's contents.
Fields HeaderFields(const DmarHeader& h) {
  return {{"signature", DmarQuoted(h.signature)},
          {"length", std::to_string(h.length)},
          {"revision", std::to_string(h.revision)},
          {"checksum", Hex(h.checksum)},
          {"oemId", DmarQuoted(h.oemId)},
          {"oemTableId", DmarQuoted(h.oemTableId)},
          {"oemRevision", Hex(h.oemRevision)},
          {"creatorId", Hex(h.creatorId)},
          {"creatorRevision", Hex(h.creatorRevision)},
          {"hostAddressWidth", DmarWidthText(h.hostAddressWidth)},
          {"flags", DmarFlagText(h.flags, kDmarHeaderFlags)}};
}

// The fields of a structure beside its key, by name.
Fields StructureFields(const DmarStructure& s) {
  // The length is listed for every shape, so two structures with the same key but different sizes
  // still show as changed.
  Fields f = {{"length", std::to_string(s.length)}};
  // The named fields mean something only after a full decode. Otherwise the raw bytes stand in for
  // them as one hex string, so 01h and ABh become "01AB"; the decoder fills them for unknown
  // types.
  if (s.shape != DmarStructure::Shape::kDecoded) {
    std::string raw;
    for (std::uint8_t b : s.raw) {
      raw += sim::Sprintf("%02X", b);
    }
    f.push_back({"bytes", raw});
    return f;
  }
  // Segment, register base, region and device number are absent because Key already holds them:
  // where they differ, the structures do not pair at all. RMRR needs no case for that reason.
  switch (s.type) {
  case EFI_ACPI_DMAR_TYPE_DRHD:
    f.insert(f.end(), {{"flags", DmarFlagText(s.flags, s.type)}, {"size", Hex(s.size)}});
    break;
  case EFI_ACPI_DMAR_TYPE_ATSR:
  case EFI_ACPI_DMAR_TYPE_SATC:
    f.push_back({"flags", DmarFlagText(s.flags, s.type)});
    break;
  case EFI_ACPI_DMAR_TYPE_RHSA:
    f.push_back({"proximityDomain", std::to_string(s.proximityDomain)});
    break;
  case EFI_ACPI_DMAR_TYPE_ANDD:
    f.push_back({"objectName", DmarQuoted(s.objectName)});
    break;
  }
  // Listed only when nonzero, so a field can exist on one side alone. Going from 0 to 1 is
  // reported as a change from "" to "0x1".
  if (s.reserved != 0) {
    f.push_back({"reserved", Hex(s.reserved)});
  }
  return f;
}

// Tells a missing field from one whose value is empty, which ValueOf cannot do.
bool Has(const Fields& fields, const std::string& name) {
  return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
}

// The value of a field by name, or "" when the structure has no such field.
std::string ValueOf(const Fields& fields, const std::string& name) {
  for (const auto& f : fields) {
    if (f.first == name) {
      return f.second;
    }
  }
  return "";
}

// A change of one kind at these offsets, without fields or scopes yet.
StructureChange Change(StructureChange::Kind kind, const std::string& key, std::size_t before,
                       std::size_t after) {
  StructureChange change;
  change.kind = kind;
  change.key = key;
  change.before = before;
  change.after = after;
  return change;
}

// Declared ahead because OneSided uses it before its definition.
std::vector<std::string> ScopeTexts(const DmarStructure& s);

// A structure on one side only: every field and scope of it, on that side.
StructureChange OneSided(StructureChange::Kind kind, const std::string& key,
                         const DmarStructure& s) {
  // The side without the structure gets offset 0 and empty values. A structure added at 78h has
  // before 0, after 78h and fields such as {"size", "", "0x0"}; the printers rely on the kind to
  // know which offset counts.
  const bool added = kind == StructureChange::Kind::kAdded;
  StructureChange change = Change(kind, key, added ? 0 : s.offset, added ? s.offset : 0);
  for (const auto& [field, value] : StructureFields(s)) {
    change.fields.push_back({field, added ? "" : value, added ? value : ""});
  }
  (added ? change.scopesAdded : change.scopesRemoved) = ScopeTexts(s);
  return change;
}

// Decides which structures count as the same one in both tables. A field put in the key turns a
// difference in it into a removal plus an addition; a field left to StructureFields turns it into
// a change.
std::string Key(const DmarStructure& s) {
  const std::string name = DmarStructureName(s.type);
  // Without a full decode the identifying fields cannot be relied on, so the type name is all
  // there is. Several such structures are told apart by the numbers Keys adds.
  if (s.shape != DmarStructure::Shape::kDecoded) {
    return name;
  }
  switch (s.type) {
  case EFI_ACPI_DMAR_TYPE_DRHD:
    return sim::Sprintf("DRHD segment %u register base %s", s.segment, Hex(s.registerBase).c_str());
  case EFI_ACPI_DMAR_TYPE_RMRR:
    // Both ends of the region identify an RMRR, so one whose limit grows shows as one RMRR removed
    // and another added.
    return sim::Sprintf("RMRR segment %u region %s-%s", s.segment, Hex(s.baseAddress).c_str(),
                        Hex(s.limitAddress).c_str());
  case EFI_ACPI_DMAR_TYPE_ATSR:
  case EFI_ACPI_DMAR_TYPE_SATC:
    // The segment is all that identifies these two types; flags and scopes are compared as
    // contents.
    return sim::Sprintf("%s segment %u", name.c_str(), s.segment);
  case EFI_ACPI_DMAR_TYPE_RHSA:
    return "RHSA register base " + Hex(s.registerBase);
  case EFI_ACPI_DMAR_TYPE_ANDD:
    return sim::Sprintf("ANDD device number %u", s.deviceNumber);
  }
  return name;
}

// This string is the scope's identity in Minus, as well as what is printed. The offset is left out
// so that a scope which only moved compares equal. An endpoint reads "type 1 PCI Endpoint Device
// enumeration ID 0x00  path 00:02.0".
std::string ScopeText(const DmarScope& c) {
  std::string text = sim::Sprintf("type %u %s  enumeration ID 0x%02X  path %s", c.type,
                                  DmarScopeName(c.type), c.enumerationId, DmarScopePath(c).c_str());
  if (c.flags != 0) {
    text += sim::Sprintf("  flags 0x%02X", c.flags);
  }
  return text;
}

// Each structure's key, numbered when a table has it more than once ("... #2").
std::vector<std::string> Keys(const DmarDecoding& d) {
  std::vector<std::string> keys;
  std::map<std::string, int> seen;
  for (const DmarStructure& s : d.structures) {
    const std::string key = Key(s);
    // Numbers follow table order, so equal keys pair first with first and second with second. If
    // the first of two is dropped, the remaining one is compared with the old first and "#2" is
    // reported as removed.
    const int n = ++seen[key];
    keys.push_back(n == 1 ? key : key + sim::Sprintf(" #%d", n));
  }
  return keys;
}

// Elements of a not in b, counting repeats.
std::vector<std::string> Minus(std::vector<std::string> a, std::vector<std::string> b) {
  // Both lists are taken by value because each match is struck from b, so one element of b cancels
  // one of a. With a = {x, x, y} and b = {x} the result is {x, y}. Order within the lists does not
  // matter, so reordered scopes are no difference.
  std::vector<std::string> out;
  for (const std::string& x : a) {
    auto it = std::find(b.begin(), b.end(), x);
    if (it == b.end()) {
      out.push_back(x);
    } else {
      b.erase(it);
    }
  }
  return out;
}

std::vector<std::string> ScopeTexts(const DmarStructure& s) {
  std::vector<std::string> out;
  for (const DmarScope& c : s.scopes) {
    out.push_back(ScopeText(c));
  }
  return out;
}

// A finding named by what it is about rather than by where, since offsets move when a
// structure is added: its id and the key of the structure it lies in (or "header").
std::vector<std::string> FindingKeys(const DmarSide& side, const std::vector<std::string>& keys) {
  // keys must be the result of Keys for this side's decoding, since it is indexed like the
  // structures.
  std::vector<std::string> out;
  for (const LintFinding& f : side.lint.findings) {
    std::string where = "header";
    for (std::size_t i = 0; i < side.decoding.structures.size(); ++i) {
      // Structures lie at rising offsets, so the last one that starts at or before the finding is
      // the one it belongs to. With structures at 30h and 50h, a finding at 58h gets the second
      // key, and one at 25h gets none and stays with "header".
      if (side.decoding.structures[i].offset <= f.offset) {
        where = keys[i];
      }
    }
    out.push_back(f.id + "|" + where);
  }
  return out;
}

// Works like Minus on the keys but returns the findings behind them, so ka must be parallel to
// a.lint.findings. If A has the same key twice and B once, the first is cancelled and A's second
// finding is returned.
std::vector<LintFinding> FindingsMinus(const DmarSide& a, const std::vector<std::string>& ka,
                                       const std::vector<std::string>& kb) {
  std::vector<std::string> left = kb;
  std::vector<LintFinding> out;
  for (std::size_t i = 0; i < ka.size(); ++i) {
    auto it = std::find(left.begin(), left.end(), ka[i]);
    if (it == left.end()) {
      out.push_back(a.lint.findings[i]);
    } else {
      left.erase(it);
    }
  }
  return out;
}

const char* KindName(StructureChange::Kind kind) {
  switch (kind) {
  case StructureChange::Kind::kAdded:
    return "added";
  case StructureChange::Kind::kRemoved:
    return "removed";
  // Leaves the switch for the return at the end, so the function returns a name on every path
  // without a default case.
  case StructureChange::Kind::kChanged:
    break;
  }
  return "changed";
}

} // namespace

// Keys are unique within a side thanks to their numbers, so each structure of B meets at most one
// of A. B is walked first and A afterwards, which gives the order DmarDiff promises.
DmarDiff DiffDmar(const DmarSide& a, const DmarSide& b) {
  DmarDiff diff;
  const Fields ha = HeaderFields(a.decoding.header), hb = HeaderFields(b.decoding.header);
  // Both lists come from HeaderFields, so index i names the same field on both sides.
  for (std::size_t i = 0; i < ha.size(); ++i) {
    if (ha[i].second != hb[i].second) {
      diff.header.push_back({ha[i].first, ha[i].second, hb[i].second});
    }
  }

  const std::vector<std::string> ka = Keys(a.decoding), kb = Keys(b.decoding);
  for (std::size_t j = 0; j < kb.size(); ++j) {
    const DmarStructure& sb = b.decoding.structures[j];
    const auto found = std::find(ka.begin(), ka.end(), kb[j]);
    if (found == ka.end()) {
      diff.structures.push_back(OneSided(StructureChange::Kind::kAdded, kb[j], sb));
      continue;
    }
    // Keys returns one key per structure in table order, so the position of the key is also the
    // index of the structure.
    const DmarStructure& sa = a.decoding.structures[static_cast<std::size_t>(found - ka.begin())];
    StructureChange change = Change(StructureChange::Kind::kChanged, kb[j], sa.offset, sb.offset);
    const Fields fa = StructureFields(sa), fb = StructureFields(sb);
    // Fields of B come first, with "" as the old value where A lacks them; the loop after this
    // adds those found in A alone.
    for (const auto& field : fb) {
      const std::string before = ValueOf(fa, field.first);
      if (before != field.second) {
        change.fields.push_back({field.first, before, field.second});
      }
    }
    for (const auto& field : fa) {
      if (!Has(fb, field.first)) {
        change.fields.push_back({field.first, field.second, ""});
      }
    }
    change.scopesAdded = Minus(ScopeTexts(sb), ScopeTexts(sa));
    change.scopesRemoved = Minus(ScopeTexts(sa), ScopeTexts(sb));
    // The offsets are not looked at here: a pair that differs in position alone is dropped.
    if (!change.fields.empty() || !change.scopesAdded.empty() || !change.scopesRemoved.empty()) {
      diff.structures.push_back(std::move(change));
    }
  }
  // Only keys missing from B are left to report, since the pairs were handled above.
  for (std::size_t i = 0; i < ka.size(); ++i) {
    if (std::find(kb.begin(), kb.end(), ka[i]) == kb.end()) {
      diff.structures.push_back(
          OneSided(StructureChange::Kind::kRemoved, ka[i], a.decoding.structures[i]));
    }
  }

  // Message and offset play no part in the match. A finding in a DRHD whose register base changed
  // has a new key, so it shows up both as disappeared and as appeared.
  const std::vector<std::string> fa = FindingKeys(a, ka), fb = FindingKeys(b, kb);
  diff.appeared = FindingsMinus(b, fb, fa);
  diff.disappeared = FindingsMinus(a, fa, fb);
  return diff;
}

std::string DiffText(const DmarDiff& diff, const DmarSide& a, const DmarSide& b) {
  std::string text = "--- A " + a.name + "\n+++ B " + b.name + "\n";
  // Equal also covers the findings, so this is reached only when those match too.
  if (diff.Equal()) {
    return text + "The tables are equal as structures.\n";
  }
  if (!diff.header.empty()) {
    text += "\nHeader\n";
    for (const FieldChange& f : diff.header) {
      text +=
          sim::Sprintf("  %-17s %s -> %s\n", f.field.c_str(), f.before.c_str(), f.after.c_str());
    }
  }
  if (!diff.structures.empty()) {
    text += "\nStructures\n";
  }
  for (const StructureChange& s : diff.structures) {
    switch (s.kind) {
    case StructureChange::Kind::kAdded:
      // Offsets have at least three hex digits, so 30h prints as 030h. Only the side that holds
      // the structure is named.
      text += sim::Sprintf("  + %s (B at %03zXh)\n", s.key.c_str(), s.after);
      break;
    case StructureChange::Kind::kRemoved:
      text += sim::Sprintf("  - %s (A at %03zXh)\n", s.key.c_str(), s.before);
      break;
    case StructureChange::Kind::kChanged:
      text += sim::Sprintf("  ~ %s (A at %03zXh, B at %03zXh)\n", s.key.c_str(), s.before, s.after);
      break;
    }
    for (const FieldChange& f : s.fields) {
      // A changed field shows both values, with "(none)" for a side that lacks it. An added or
      // removed structure has one side filled, so the other branch prints whichever value is not
      // empty.
      if (s.kind == StructureChange::Kind::kChanged) {
        text += sim::Sprintf("      %-15s %s -> %s\n", f.field.c_str(),
                             f.before.empty() ? "(none)" : f.before.c_str(),
                             f.after.empty() ? "(none)" : f.after.c_str());
      } else {
        text += sim::Sprintf("      %-15s %s\n", f.field.c_str(),
                             (f.after.empty() ? f.before : f.after).c_str());
      }
    }
    for (const std::string& scope : s.scopesRemoved) {
      text += "      - scope " + scope + "\n";
    }
    for (const std::string& scope : s.scopesAdded) {
      text += "      + scope " + scope + "\n";
    }
  }
  if (!diff.appeared.empty() || !diff.disappeared.empty()) {
    text += "\nLint findings\n";
  }
  // Findings that went away come before new ones, in the same order as the scopes above. Each
  // offset belongs to the table named beside it.
  for (const LintFinding& f : diff.disappeared) {
    text += sim::Sprintf("  - %s [%03zXh in A] %s: %s\n", SeverityName(f.severity), f.offset,
                         f.id.c_str(), f.message.c_str());
  }
  for (const LintFinding& f : diff.appeared) {
    text += sim::Sprintf("  + %s [%03zXh in B] %s: %s\n", SeverityName(f.severity), f.offset,
                         f.id.c_str(), f.message.c_str());
  }
  return text;
}

nlohmann::json DiffJson(const DmarDiff& diff, const DmarSide& a, const DmarSide& b) {
  using nlohmann::json;
  // A field a side does not have is null there.
  auto side = [](const std::string& value) { return value.empty() ? json(nullptr) : json(value); };
  auto fields = [&](const std::vector<FieldChange>& changes) {
    json out = json::array();
    for (const FieldChange& f : changes) {
      out.push_back({{"field", f.field}, {"a", side(f.before)}, {"b", side(f.after)}});
    }
    return out;
  };
  json structures = json::array();
  for (const StructureChange& s : diff.structures) {
    // Both offsets start as null and are filled only for the side that has the structure, so a
    // reader never sees the placeholder 0 that OneSided stores.
    json j = {
        {"change", KindName(s.kind)}, {"key", s.key}, {"offsetA", nullptr}, {"offsetB", nullptr}};
    if (s.kind != StructureChange::Kind::kAdded) {
      j["offsetA"] = s.before;
    }
    if (s.kind != StructureChange::Kind::kRemoved) {
      j["offsetB"] = s.after;
    }
    j["fields"] = fields(s.fields);
    j["scopesAdded"] = s.scopesAdded;
    j["scopesRemoved"] = s.scopesRemoved;
    structures.push_back(j);
  }
  // Created as arrays so that an empty list is written as [] and not as null.
  json appeared = json::array(), disappeared = json::array();
  for (const LintFinding& f : diff.appeared) {
    appeared.push_back(FindingJson(f));
  }
  for (const LintFinding& f : diff.disappeared) {
    disappeared.push_back(FindingJson(f));
  }
  // Inner braces made of name and value pairs become JSON objects, which is how "findings" gets
  // its two members.
  return {{"schemaVersion", kJsonSchemaVersion},
          {"a", a.name},
          {"b", b.name},
          {"equal", diff.Equal()},
          {"header", fields(diff.header)},
          {"structures", structures},
          {"findings", {{"appeared", appeared}, {"disappeared", disappeared}}}};
}

} // namespace dmarsim
