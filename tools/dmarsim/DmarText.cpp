// The readable decode of a DMAR table, rendered from the decoder's records.
#include <array>

#include "sim/Text.h"
#include "tools/dmarsim/DmarDecoder.h"

namespace dmarsim {
namespace {

// Seven columns: the six of an offset such as [030h] and the space after it, so nested lines start
// under the structure's name.
constexpr const char* kIndent = "       ";

// At least three hex digits, so offset 48 shows as [030h]; from 1000h on the text grows and the
// columns shift.
std::string Off(std::size_t offset) {
  return sim::Sprintf("[%03zXh]", offset);
}

// ASCII from space to tilde, whatever the locale. The parameter is unsigned, so bytes from 0x80 up
// compare as large values and not as negative ones.
bool Printable(std::uint8_t c) {
  return c >= 0x20 && c < 0x7F;
}

struct FlagName {
  std::uint32_t bit;
  const char* name;
};

// FlagText lists names in the order of these tables, and a bit that has no entry here shows as
// reserved.
constexpr std::array<FlagName, 3> kHeaderFlags{{
    {0x01, "INTR_REMAP"},
    {0x02, "X2APIC_OPT_OUT"},
    {0x04, "DMA_CTRL_PLATFORM_OPT_IN"},
}};
constexpr std::array<FlagName, 1> kDrhdFlags{{{0x01, "INCLUDE_PCI_ALL"}}};
constexpr std::array<FlagName, 1> kAtsrFlags{{{0x01, "ALL_PORTS"}}};
constexpr std::array<FlagName, 1> kSatcFlags{{{0x01, "ATC_REQUIRED"}}};

// The names of a flags field's bits: none for a type whose flags have no names.
std::span<const FlagName> FlagNamesOf(std::uint32_t type) {
  switch (type) {
  case kDmarHeaderFlags:
    return kHeaderFlags;
  case EFI_ACPI_DMAR_TYPE_DRHD:
    return kDrhdFlags;
  case EFI_ACPI_DMAR_TYPE_ATSR:
    return kAtsrFlags;
  case EFI_ACPI_DMAR_TYPE_SATC:
    return kSatcFlags;
  }
  return {};
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 0x200000 is "2
// MiB", 0x181000 is "1540 KiB" and 4097 is "4097 bytes". Zero passes the second test and shows as
// "0 KiB".
std::string SizeText(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    return sim::Sprintf("%llu MiB", static_cast<unsigned long long>(bytes >> 20));
  }
  if (bytes % 1024 == 0) {
    return sim::Sprintf("%llu KiB", static_cast<unsigned long long>(bytes >> 10));
  }
  return sim::Sprintf("%llu bytes", static_cast<unsigned long long>(bytes));
}

// %llX needs exactly unsigned long long, while std::uint64_t is unsigned long on some platforms.
unsigned long long U(std::uint64_t v) {
  return static_cast<unsigned long long>(v);
}

class Renderer {
public:
  explicit Renderer(const DmarDecoding& d) : d_(d) {}

  std::string Run() {
    Header();
    // Without a complete header there are no structures to show: the report is then the header
    // fields the file holds, the header's problems and the summary.
    if (d_.header.present) {
      Line("");
      for (std::size_t i = 0; i < d_.structures.size(); ++i) {
        Structure(i);
      }
      Problems(DmarProblem::Place::kWalkEnd, "");
      bool first = true;
      // The blank line comes with the first cross-check problem, so a table without one gets no
      // stray gap before the summary.
      for (const DmarProblem& p : d_.problems) {
        if (p.place == DmarProblem::Place::kCrossCheck) {
          if (first) {
            Line("");
            first = false;
          }
          Line("PROBLEM " + p.Text());
        }
      }
    }
    Summary();
    // A member is not moved implicitly on return. The move empties text_, so a Renderer serves one
    // Run.
    return std::move(text_);
  }

private:
  void Line(const std::string& s) { text_ += s + "\n"; }

  // The longest label, "Host Address Width", has 18 characters, so 19 columns keep the values
  // aligned.
  void Field(std::size_t offset, const char* label, const std::string& value) {
    Line(sim::Sprintf("%s %-19s %s", Off(offset).c_str(), label, value.c_str()));
  }

  void Problems(DmarProblem::Place place, const char* indent) {
    for (const DmarProblem& p : d_.problems) {
      if (p.place == place) {
        Line(std::string(indent) + "PROBLEM " + p.Text());
      }
    }
  }

  // The value of after says where in the structure a problem prints: 0 below its own line, i + 1
  // below scope i, and the number of scopes plus one at the end. Structure must ask for each of
  // these in turn, since a value it skips prints nowhere.
  void StructureProblems(std::size_t index, std::size_t after) {
    for (const DmarProblem& p : d_.problems) {
      if (p.place == DmarProblem::Place::kStructure && p.structure == index && p.after == after) {
        Line(std::string(kIndent) + "PROBLEM " + p.Text());
      }
    }
  }

  // The header fields the file holds, then the header's problems.
  void Header() {
    const DmarHeader& h = d_.header;
    const std::size_t size = d_.fileSize;
    auto has = [&](std::size_t off, std::size_t n) { return off + n <= size; };
    Line(sim::Sprintf("DMAR table image, %zu bytes", size));
    if (has(0, 4)) {
      Field(0, "Signature", DmarQuoted(h.signature));
    }
    if (has(4, 4)) {
      Field(4, "Length", sim::Sprintf("%u (0x%X)", h.length, h.length));
    }
    if (has(8, 1)) {
      Field(8, "Revision", sim::Sprintf("%u", h.revision));
    }
    if (has(9, 1)) {
      std::string verdict;
      if (h.present) {
        verdict = !d_.complete  ? "  (not checked: the table is incomplete)"
                  : d_.sum == 0 ? "  (table sums to 0)"
                                : sim::Sprintf("  (table sums to 0x%02X)", d_.sum);
      }
      Field(9, "Checksum", sim::Sprintf("0x%02X", h.checksum) + verdict);
    }
    if (has(10, 6)) {
      Field(10, "OEM ID", DmarQuoted(h.oemId));
    }
    if (has(16, 8)) {
      Field(16, "OEM Table ID", DmarQuoted(h.oemTableId));
    }
    if (has(24, 4)) {
      Field(24, "OEM Revision", sim::Sprintf("0x%08X", h.oemRevision));
    }
    if (has(28, 4)) {
      std::string id;
      bool printable = true;
      for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<std::uint8_t>(h.creatorId >> (8 * i));
        id += static_cast<char>(c);
        printable = printable && Printable(c);
      }
      const std::string value = sim::Sprintf("0x%08X", h.creatorId);
      Field(28, "Creator ID", printable ? value + " " + DmarQuoted(id) : value);
    }
    if (has(32, 4)) {
      Field(32, "Creator Revision", sim::Sprintf("0x%08X", h.creatorRevision));
    }
    if (has(36, 1)) {
      Field(36, "Host Address Width", DmarWidthText(h.hostAddressWidth));
    }
    if (has(37, 1)) {
      Field(37, "Flags", DmarFlagText(h.flags, kDmarHeaderFlags));
    }
    if (has(38, 10)) {
      std::string dump;
      bool zero = true;
      for (std::uint8_t c : h.reserved) {
        dump += sim::Sprintf("%s%02X", dump.empty() ? "" : " ", c);
        zero = zero && c == 0;
      }
      if (!zero) {
        Field(38, "Reserved", dump);
      }
    }
    Problems(DmarProblem::Place::kHeader, "");
  }

  std::string DrhdLine(const DmarStructure& s) {
    std::string sizeText = sim::Sprintf("size 0x%02X (2^%u pages, %s", s.size, s.size & 0xFu,
                                        SizeText(std::uint64_t{4096} << (s.size & 0xFu)).c_str());
    if (s.size & 0xF0) {
      sizeText += sim::Sprintf(", reserved bits 0x%02X", s.size & 0xF0u);
    }
    sizeText += ")";
    return sim::Sprintf("  flags %s  %s  segment %u  register base 0x%016llX",
                        DmarFlagText(s.flags, s.type).c_str(), sizeText.c_str(), s.segment,
                        U(s.registerBase));
  }

  std::string RmrrLine(const DmarStructure& s) {
    std::string line = sim::Sprintf("  segment %u  base 0x%016llX  limit 0x%016llX", s.segment,
                                    U(s.baseAddress), U(s.limitAddress));
    // The limit is the last byte of the region, hence the + 1: base 0x7B000000 with limit
    // 0x7B7FFFFF is 8 MiB. No size is shown for a limit below the base, or for the full 64-bit
    // range, where the + 1 would wrap to 0.
    if (s.limitAddress >= s.baseAddress && s.limitAddress - s.baseAddress != UINT64_MAX) {
      line += " (" + SizeText(s.limitAddress - s.baseAddress + 1) + ")";
    }
    // The hex digits follow the width of the reserved field: four here for two bytes, two in ATSR
    // and SATC, eight in RHSA and six in ANDD.
    if (s.reserved != 0) {
      line += sim::Sprintf("  reserved 0x%04X", s.reserved);
    }
    return line;
  }

  std::string AtsrOrSatcLine(const DmarStructure& s) {
    std::string line =
        sim::Sprintf("  flags %s  segment %u", DmarFlagText(s.flags, s.type).c_str(), s.segment);
    if (s.reserved != 0) {
      line += sim::Sprintf("  reserved 0x%02X", s.reserved);
    }
    return line;
  }

  std::string RhsaLine(const DmarStructure& s) {
    std::string line = sim::Sprintf("  register base 0x%016llX  proximity domain %u",
                                    U(s.registerBase), s.proximityDomain);
    if (s.reserved != 0) {
      line += sim::Sprintf("  reserved 0x%08X", s.reserved);
    }
    return line;
  }

  std::string AnddLine(const DmarStructure& s) {
    std::string line = sim::Sprintf("  ACPI device number %u  object name %s", s.deviceNumber,
                                    DmarQuoted(s.objectName).c_str());
    if (s.reserved != 0) {
      line += sim::Sprintf("  reserved 0x%06X", s.reserved);
    }
    return line;
  }

  // Structure calls this for decoded shapes only. A type without a case adds nothing after its
  // name and length.
  std::string FieldsLine(const DmarStructure& s) {
    switch (s.type) {
    case EFI_ACPI_DMAR_TYPE_DRHD:
      return DrhdLine(s);
    case EFI_ACPI_DMAR_TYPE_RMRR:
      return RmrrLine(s);
    case EFI_ACPI_DMAR_TYPE_ATSR:
    case EFI_ACPI_DMAR_TYPE_SATC:
      return AtsrOrSatcLine(s);
    case EFI_ACPI_DMAR_TYPE_RHSA:
      return RhsaLine(s);
    case EFI_ACPI_DMAR_TYPE_ANDD:
      return AnddLine(s);
    }
    return "";
  }

  void ScopeLine(const DmarScope& c) {
    std::string line = sim::Sprintf("%s%s type %u %-21s  length %u", kIndent, Off(c.offset).c_str(),
                                    c.type, DmarScopeName(c.type), c.length);
    // Flags and reserved are left out when zero, which keeps the usual scope line short.
    if (c.flags != 0) {
      line += sim::Sprintf("  flags 0x%02X", c.flags);
    }
    if (c.reserved != 0) {
      line += sim::Sprintf("  reserved 0x%02X", c.reserved);
    }
    line += sim::Sprintf("  enumeration ID 0x%02X  start bus 0x%02X  path ", c.enumerationId,
                         c.startBus);
    Line(line + DmarScopePath(c));
  }

  void Structure(std::size_t index) {
    const DmarStructure& s = d_.structures[index];
    const std::string name = DmarStructureName(s.type);
    // The length is padded to three columns so the text that follows lines up. The short-header
    // line ends with the length and is built without padding.
    const std::string head =
        sim::Sprintf("%s %s  length %-3u", Off(s.offset).c_str(), name.c_str(), s.length);
    switch (s.shape) {
    case DmarStructure::Shape::kShortHeader:
      Line(sim::Sprintf("%s %s  length %u", Off(s.offset).c_str(), name.c_str(), s.length));
      break;
    case DmarStructure::Shape::kTooShort:
      Line(head + "  too short to decode");
      break;
    case DmarStructure::Shape::kFixedCut:
      Line(head + "  fixed part cut off by the end of the table");
      break;
    case DmarStructure::Shape::kUnknownType:
      Line(sim::Sprintf("%s unknown type %u, length %u: skipped", Off(s.offset).c_str(), s.type,
                        s.length));
      // The raw bytes begin after the four-byte type and length, hence the + 4. Twenty raw bytes
      // of a structure at 030h give a line at 034h and one at 044h.
      for (std::size_t p = 0; p < s.raw.size(); p += 16) {
        std::string line = kIndent + Off(s.offset + 4 + p);
        for (std::size_t i = p; i < s.raw.size() && i < p + 16; ++i) {
          line += sim::Sprintf(" %02X", s.raw[i]);
        }
        Line(line);
      }
      break;
    case DmarStructure::Shape::kDecoded:
      Line(head + FieldsLine(s));
      break;
    }
    // From here the calls follow the values of after in rising order, which puts each problem
    // right below the line it belongs to.
    StructureProblems(index, 0);
    for (std::size_t i = 0; i < s.scopes.size(); ++i) {
      ScopeLine(s.scopes[i]);
      StructureProblems(index, i + 1);
    }
    // Zero can mean "no cut scope" because offset 0 is the table's signature and never a scope.
    if (s.cutScopeAt != 0) {
      Line(sim::Sprintf("%s%s device scope cut off by the end of the table", kIndent,
                        Off(s.cutScopeAt).c_str()));
    }
    StructureProblems(index, s.scopes.size() + 1);
  }

  void Summary() {
    unsigned counts[7] = {};
    unsigned scopes = 0;
    for (const DmarStructure& s : d_.structures) {
      if (s.shape == DmarStructure::Shape::kShortHeader) {
        continue; // not counted: the walk stopped on it
      }
      ++counts[s.type < 6 ? s.type : 6];
      scopes += static_cast<unsigned>(s.scopes.size());
    }
    Line("");
    Line(sim::Sprintf("Structures: %u DRHD, %u RMRR, %u ATSR, %u RHSA, %u ANDD, %u SATC, %u "
                      "unknown; %u device scope%s",
                      counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6],
                      scopes, scopes == 1 ? "" : "s"));
    const std::size_t n = d_.problems.size();
    Line(n == 0 ? std::string("No problems found.")
                : sim::Sprintf("%zu problem%s found.", n, n == 1 ? "" : "s"));
  }

  // Only a reference: the decoding must outlive the renderer.
  const DmarDecoding& d_;
  std::string text_;
};

} // namespace

// The quotes make trailing spaces visible. A quote inside the field becomes \x22 and a zero byte
// \x00, so the closing quote stays unambiguous.
std::string DmarQuoted(const std::string& field) {
  std::string out = "\"";
  for (char ch : field) {
    const auto c = static_cast<std::uint8_t>(ch);
    out += Printable(c) && c != '"' ? std::string(1, ch) : sim::Sprintf("\\x%02X", c);
  }
  return out + "\"";
}

std::string DmarText(const DmarDecoding& decoding) {
  return Renderer(decoding).Run();
}

std::vector<std::string> DmarFlagNames(std::uint32_t flags, std::uint32_t type) {
  std::vector<std::string> names;
  std::uint32_t rest = flags;
  for (const FlagName& f : FlagNamesOf(type)) {
    if (flags & f.bit) {
      names.emplace_back(f.name);
      rest &= ~f.bit;
    }
  }
  if (rest != 0) {
    names.push_back(sim::Sprintf("reserved 0x%02X", rest));
  }
  return names;
}

std::string DmarFlagText(std::uint32_t flags, std::uint32_t type) {
  std::string text = sim::Sprintf("0x%02X", flags);
  const std::vector<std::string> names = DmarFlagNames(flags, type);
  for (std::size_t i = 0; i < names.size(); i++) {
    text += (i == 0 ? " (" : ", ") + names[i];
  }
  return names.empty() ? text : text + ")";
}

std::string DmarWidthText(std::uint8_t field) {
  return sim::Sprintf("%u (%u-bit DMA addressing)", field, field + 1u);
}

} // namespace dmarsim
