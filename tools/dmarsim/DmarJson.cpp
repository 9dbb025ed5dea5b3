/*
 * Builds the JSON form of a decoded table and of its lint findings. DmarTableJson writes size,
 * bytes and problems for any image, then adds the header and structures as far as the decode
 * allows. StructureJson selects the members by structure type, and ScopesJson nests the device
 * scopes. LintDocument wraps LintJson and adds the schema version, while FindingJson gives a
 * finding the same form wherever it appears.
 */
#include "tools/dmarsim/DmarJson.h"

#include "sim/Text.h"

namespace dmarsim {
namespace {

using nlohmann::json;

// A 64-bit field: always a hex string, which every JSON reader keeps exactly.
json Wide(std::uint64_t value) {
  // Readers that hold numbers as doubles lose exactness above 2^53, which a register base or
  // region address can exceed.
  return sim::Sprintf("0x%llX", static_cast<unsigned long long>(value));
}

json ScopesJson(const DmarStructure& s) {
  // Starts as an array so that a structure without scopes gives [] and not null.
  json scopes = json::array();
  for (const DmarScope& c : s.scopes) {
    json path = json::array();
    for (const auto& [dev, fn] : c.path) {
      // Device and function are hex, so the pair (1Ch, 0) becomes "1C.0". The start bus is a
      // member of its own, not part of the path.
      path.push_back(sim::Sprintf("%02X.%X", dev, fn));
    }
    scopes.push_back({{"offset", c.offset},
                      {"type", c.type},
                      {"length", c.length},
                      {"enumerationId", c.enumerationId},
                      {"startBus", c.startBus},
                      {"path", path}});
  }
  return scopes;
}

json StructureJson(const DmarStructure& s) {
  json j = {{"offset", s.offset},
            {"type", s.type},
            {"name", DmarStructureName(s.type)},
            {"length", s.length}};
  // Without a full decode the fields still hold their defaults, so only the position, type and
  // length are written.
  if (s.shape != DmarStructure::Shape::kDecoded) {
    return j;
  }
  switch (s.type) {
  case EFI_ACPI_DMAR_TYPE_DRHD:
    j["flags"] = s.flags;
    j["flagNames"] = DmarFlagNames(s.flags, s.type);
    j["size"] = s.size;
    j["segment"] = s.segment;
    j["registerBase"] = Wide(s.registerBase);
    j["scopes"] = ScopesJson(s);
    break;
  case EFI_ACPI_DMAR_TYPE_RMRR:
    j["segment"] = s.segment;
    j["baseAddress"] = Wide(s.baseAddress);
    j["limitAddress"] = Wide(s.limitAddress);
    j["scopes"] = ScopesJson(s);
    break;
  case EFI_ACPI_DMAR_TYPE_ATSR:
  case EFI_ACPI_DMAR_TYPE_SATC:
    j["flags"] = s.flags;
    j["flagNames"] = DmarFlagNames(s.flags, s.type);
    j["segment"] = s.segment;
    j["scopes"] = ScopesJson(s);
    break;
  case EFI_ACPI_DMAR_TYPE_RHSA:
    j["registerBase"] = Wide(s.registerBase);
    j["proximityDomain"] = s.proximityDomain;
    break;
  case EFI_ACPI_DMAR_TYPE_ANDD:
    j["deviceNumber"] = s.deviceNumber;
    j["objectName"] = s.objectName;
    break;
  }
  return j;
}

} // namespace

json DmarTableJson(const DmarDecoding& d, std::span<const std::uint8_t> bytes) {
  json document;
  document["size"] = bytes.size();
  document["bytes"] = sim::HexText(bytes.data(), bytes.size());
  json problems = json::array();
  for (const DmarProblem& p : d.problems) {
    problems.push_back(p.Text());
  }
  document["problems"] = problems;
  // Readers must expect "header" and "structures" to be absent here, not empty; size, bytes and
  // problems are already in place.
  if (!d.header.present) {
    return document;
  }
  const DmarHeader& h = d.header;
  // The width appears twice: as the raw field and as bits, which is one more. A field of 38 gives
  // 39 bits.
  document["header"] = {{"signature", h.signature},
                        {"length", h.length},
                        {"revision", h.revision},
                        {"checksum", h.checksum},
                        {"oemId", h.oemId},
                        {"oemTableId", h.oemTableId},
                        {"oemRevision", h.oemRevision},
                        {"creatorId", h.creatorId},
                        {"creatorRevision", h.creatorRevision},
                        {"hostAddressWidth", h.hostAddressWidth},
                        {"hostAddressWidthBits", h.hostAddressWidth + 1},
                        {"flags", h.flags},
                        {"flagNames", DmarFlagNames(h.flags, kDmarHeaderFlags)}};
  json structures = json::array();
  for (const DmarStructure& s : d.structures) {
    // Ending the loop loses nothing whole: the walk stopped at a short header, and a cut structure
    // runs into the end of the table.
    if (s.shape == DmarStructure::Shape::kShortHeader || s.cut) {
      break; // only whole structures
    }
    structures.push_back(StructureJson(s));
  }
  document["structures"] = structures;
  return document;
}

json FindingJson(const LintFinding& f) {
  return {{"id", f.id},
          {"severity", SeverityName(f.severity)},
          {"offset", f.offset},
          {"message", f.message}};
}

json LintJson(const LintResult& lint) {
  json findings = json::array();
  for (const LintFinding& f : lint.findings) {
    findings.push_back(FindingJson(f));
  }
  json skipped = json::array();
  for (const LintSkip& s : lint.skipped) {
    skipped.push_back({{"id", s.id}, {"reason", s.reason}});
  }
  return {{"findings", findings}, {"skipped", skipped}};
}

json LintDocument(const LintResult& lint) {
  // The version goes on the outer document alone, so LintJson can be embedded in a larger one.
  json document = LintJson(lint);
  document["schemaVersion"] = kJsonSchemaVersion;
  return document;
}

} // namespace dmarsim
