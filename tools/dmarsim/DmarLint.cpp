/*
 * Turns a decoding into findings that tell what Linux and Xen do with each irregularity. A Linter
 * first takes over the decoder's problems and gives them a severity and a consequence. When the
 * header is present, it then checks the header and each fully decoded structure against its own
 * rules, some of which look at the other structures or at a memory map. Findings are gathered in
 * one result and sorted by offset at the end. kRules supplies severities and standard consequences
 * by id; cases that differ pass their own text.
 */
#include "tools/dmarsim/DmarLint.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "sim/Text.h"

namespace dmarsim {
namespace {

// A rule whose consequence depends on the case (rmrr-not-reserved, drhd-unaligned-base,
// scope-device-twice, haw-narrow, ...) has no fixed text: each case passes its own.
struct Rule {
  // Matches the id in DmarProblem and LintFinding, so renaming one here means renaming it wherever
  // it is raised.
  const char* id;
  // The default; AddCase can override it for a single case.
  LintSeverity severity;
  const char* consequence; // what Linux 6.1 does, then what Xen 4.17 does where it differs
};

constexpr LintSeverity kError = LintSeverity::kError;
constexpr LintSeverity kWarning = LintSeverity::kWarning;

// Every finding's identifier, its severity (the worse of the two consumers') and what they
// do with it; docs/lint.md lists the same.
constexpr std::array<Rule, 30> kRules{{
    {"table-short", kError, "Linux cannot read the table; no DMA is remapped"},
    {"table-signature", kError, "Linux does not take it for a DMAR table; no DMA is remapped"},
    {"table-length", kError,
     "Linux reads the structures the header Length covers; what lies beyond is lost, or the "
     "table is refused"},
    {"table-checksum", kError,
     "Linux names the table's checksum a firmware bug (incorrect checksum in table [DMAR])"},
    {"structure-length", kError,
     "Linux stops parsing at this structure and refuses the table; no DMA is remapped; Xen "
     "refuses it too where the length is below the type's fixed part (invalid ACPI DMAR entry "
     "length), and reads a structure that runs past the table's end from the memory after it"},
    {"structure-order", kWarning,
     "Linux takes the structures in table order and accepts it; only an RHSA before its DRHD "
     "finds no unit; Xen accepts any order, that RHSA's too"},
    {"scope-length", kError,
     "Linux miscounts the structure's device scopes; its devices are not bound as listed; Xen "
     "refuses the table where a scope is shorter than 8 bytes (invalid device scope), and "
     "otherwise reads the scope's path from the bytes after it"},
    {"scope-path", kError, nullptr},
    {"rhsa-length", kWarning, "the bytes past the 20-byte RHSA are no field of it"},
    {"andd-name", kError,
     "Linux names it a firmware bug (ANDD object name is not NUL-terminated) and refuses the "
     "table; no DMA is remapped; Xen passes over ANDD structures without reading them"},
    {"drhd-include-all-twice", kError, nullptr},
    {"drhd-include-all-not-last", kWarning,
     "Linux moves the INCLUDE_PCI_ALL unit behind the others itself; a reader that takes the "
     "table in order gives it devices of the later units"},
    {"drhd-duplicate-base", kError,
     "Linux ignores this unit; the devices in its scope are not translated; Xen takes it as a "
     "second unit on the same registers and hangs at boot (QI wait descriptor taking too long)"},
    {"drhd-zero-base", kError,
     "Linux names it a firmware bug (DMAR reported at address 0) and refuses the table; no DMA "
     "is remapped"},
    {"drhd-unaligned-base", kError, nullptr},
    {"drhd-base-above-width", kWarning,
     "Linux does not compare the two: it maps the unit's registers at the base as given"},
    {"rmrr-limit-below-base", kError,
     "Linux names the RMRR a firmware bug (bad RMRR); Xen refuses the whole table (failed to "
     "parse ACPI DMAR), unless none of the RMRR's devices exists, when it drops the RMRR: no DMA "
     "is remapped"},
    {"rmrr-unaligned", kError, nullptr},
    {"rmrr-not-reserved", kError, nullptr},
    {"rmrr-overlap", kError,
     "Linux maps both direct for their devices; Xen refuses the whole table (Overlapping RMRRs): "
     "no DMA is remapped"},
    {"segment-without-drhd", kWarning,
     "Linux prints the structure's line and nothing comes of it: no unit translates the "
     "segment"},
    {"rhsa-no-drhd", kError, nullptr},
    {"scope-type-reserved", kError, "Linux ignores the device scope (unsupported device scope)"},
    {"scope-namespace-outside-drhd", kWarning,
     "Linux binds ACPI namespace devices to units through DRHD scopes only and passes over this "
     "one without a word"},
    {"scope-ioapic-hpet-outside-drhd", kWarning,
     "Linux reads IOAPIC and HPET scopes of DRHDs only, for interrupt remapping, and passes over "
     "this one without a word"},
    {"scope-device-twice", kError, nullptr},
    {"haw-narrow", kWarning, nullptr},
    {"intr-remap-not-offered", kWarning,
     "Linux does not remap interrupts and says nothing; where the processors have x2APIC it "
     "turns x2APIC off (IRQ remapping doesn't support X2APIC mode), and processors whose APIC "
     "ID does not fit in 8 bits stay offline; Xen says the platform firmware does not support "
     "interrupt remapping and turns it off (Interrupt remapping disabled); where the processors "
     "have x2APIC it stays in xAPIC mode (Not enabling x2APIC (upon firmware request)), and it "
     "panics at boot when the firmware has turned x2APIC on (IOMMU requests xAPIC mode, but "
     "x2APIC already enabled by firmware)"},
    {"x2apic-opt-out", kWarning, nullptr},
    {"dma-ctrl-opt-in", kWarning,
     "Linux takes it that the firmware kept DMA remapped until hand-off: it reports pre-boot DMA "
     "protection to the drivers of external ports and, where a PCI port faces outside, turns "
     "remapping on even where it is off by default (force enabled due to platform opt in); Xen "
     "does not read the flag: its remapping follows its own command line only"},
}};

// Compares the text of the ids, not their pointers, so ids that arrive in a std::string from the
// decoder match too.
const Rule& RuleFor(std::string_view id) {
  for (const Rule& r : kRules) {
    if (id == r.id) {
      return r;
    }
  }
  return kRules[0]; // every id raised here is in the table; the tests walk them all
}

// Printf's %llX needs exactly this type, which std::uint64_t is not on every platform.
unsigned long long U(std::uint64_t v) {
  return static_cast<unsigned long long>(v);
}

// The shape matters as much as the type: a DRHD that was cut or too short has fields that were
// never read, and must not be compared with others.
bool Decoded(const DmarStructure& s, std::uint16_t type) {
  return s.type == type && s.shape == DmarStructure::Shape::kDecoded;
}

// Who a device scope names: a PCI device by its path, the others by their enumeration ID.
std::string DeviceKey(const DmarScope& c) {
  // Types 1 and 2 share the prefix "pci", so the same path listed once as each type counts as one
  // device.
  if (c.type == 1 || c.type == 2) {
    return "pci " + DmarScopePath(c);
  }
  return sim::Sprintf("%s %u", DmarScopeName(c.type), c.enumerationId);
}

// The readable counterpart of DeviceKey. It chooses by the same types, so the message names the
// device by what made it match.
std::string DeviceText(const DmarScope& c) {
  if (c.type == 1 || c.type == 2) {
    return DmarScopePath(c);
  }
  return sim::Sprintf("%s with enumeration ID 0x%02X", DmarScopeName(c.type), c.enumerationId);
}

// An e820 type as a kind of memory: "usable RAM", "ACPI data", "reserved memory"...
std::string MemoryText(std::uint32_t type) {
  // Types 3 and 4 are used by name as they are; other types get " memory" appended so that the
  // text fits into "its end lies in ...".
  switch (type) {
  case 1:
    return "usable RAM";
  case 2:
    return "reserved memory";
  case 3:
  case 4:
    return sim::E820TypeName(type);
  default:
    return sim::E820TypeName(type) + " memory";
  }
}

// Holds the state of one run. It keeps a reference to the decoding and a pointer to the memory
// map, so both must outlive it.
class Linter {
public:
  Linter(const DmarDecoding& d, const std::vector<sim::MemoryRegion>* memory)
      : d_(d), memory_(memory) {}

  LintResult Run() {
    // Problems of the decode come first, and they are taken even from an image too short for a
    // header.
    for (const DmarProblem& p : d_.problems) {
      FromDecoder(p);
    }
    // Without a full header the width and flags may be mere defaults, and checking those would
    // give findings about bytes the image does not hold.
    if (d_.header.present) {
      Header();
      for (const DmarStructure& s : d_.structures) {
        Structure(s);
      }
    }
    // Stable, because many findings share an offset: those of one structure stay in the order they
    // were raised, with the decoder's ahead of the linter's.
    std::stable_sort(
        out_.findings.begin(), out_.findings.end(),
        [](const LintFinding& a, const LintFinding& b) { return a.offset < b.offset; });
    // A plain return of a member would copy it. Moving leaves the linter empty, so Run is meant to
    // be called once per object.
    return std::move(out_);
  }

private:
  // For rules whose consequence does not vary. A rule without a text has a null pointer, which
  // must not reach std::string, hence the empty string in its place.
  void Add(const std::string& id, std::size_t offset, const std::string& what) {
    const char* consequence = RuleFor(id).consequence;
    AddCase(id, offset, what, consequence != nullptr ? consequence : "");
  }

  // A finding whose consequence is the case's; its severity the rule's unless given.
  void AddCase(const std::string& id, std::size_t offset, const std::string& what,
               const std::string& consequence, std::optional<LintSeverity> severity = {}) {
    // What was found and what follows from it are joined into one message by a semicolon, so
    // neither part should bring its own at the join.
    out_.findings.push_back(
        {id, severity.value_or(RuleFor(id).severity), offset, what + "; " + consequence});
  }

  // The decoder's problems; those whose consequence depends on the case get it here.
  void FromDecoder(const DmarProblem& p) {
    // Finds a structure only when the problem lies exactly at its start. The special cases need
    // its segment, register base or limit, so without one they fall through to the plain Add. For
    // an RMRR, the limit is the last byte: at 7B800000h, the region has just one byte in its last
    // page.
    const DmarStructure* s = StructureAt(p.offset);
    if (p.id == "drhd-include-all-twice" && s != nullptr) {
      AddCase(p.id, p.offset, p.message,
              "Linux gives every remaining device of the segment to the first INCLUDE_PCI_ALL "
              "unit; this unit translates nothing; " +
                  std::string(s->segment == 0
                                  ? "Xen allows one INCLUDE_PCI_ALL unit in segment 0 and "
                                    "refuses the table (Only one INCLUDE_ALL device scope is "
                                    "allowed): no DMA is remapped"
                                  : "Xen gives them to the segment's last INCLUDE_PCI_ALL unit "
                                    "instead"));
    } else if (p.id == "rhsa-no-drhd" && s != nullptr) {
      // Searches the whole table and not just what precedes the RHSA, since the order is what
      // separates the two readers: Linux needs the DRHD first, Xen does not.
      const bool later = std::any_of(d_.structures.begin(), d_.structures.end(), [&](auto& d) {
        return Decoded(d, EFI_ACPI_DMAR_TYPE_DRHD) && d.registerBase == s->registerBase;
      });
      AddCase(p.id, p.offset, p.message,
              "Linux names it a firmware bug (RHSA refers to a non-existent unit); the proximity "
              "domain is not used; " +
                  std::string(later ? "Xen, which matches the RHSAs to the units once it has "
                                      "read them all, finds the unit and uses the domain"
                                    : "Xen says nothing"));
    } else if (p.id == "rmrr-unaligned" && s != nullptr) {
      // Xen maps from the base's page up to the page boundary at or after the limit.
      AddCase(p.id, p.offset, p.message,
              "Linux names the RMRR a firmware bug (bad RMRR) and maps it direct for the RMRR's "
              "devices all the same; " +
                  std::string((s->limitAddress & 0xFFF) == 0
                                  ? "Xen says nothing and maps direct the pages the region "
                                    "touches but the last, which holds only its last byte"
                                  : "Xen says nothing and maps direct the pages the region "
                                    "touches"));
    } else if (p.id == "scope-path" && ScopeLengthAt(p.offset) < 8) {
      // A scope has 6 bytes before its path and 2 for each path entry, so 8 is the least that
      // holds one entry. Below that Xen gives up the table, not just the scope.
      AddCase(p.id, p.offset, p.message,
              "Linux cannot match this device scope to a device; Xen refuses the table (invalid "
              "device scope): no DMA is remapped");
    } else if (p.id == "scope-path") {
      AddCase(p.id, p.offset, p.message, "Linux cannot match this device scope to a device");
    } else {
      // Everything else has a consequence that does not depend on the table's contents.
      Add(p.id, p.offset, p.message);
    }
  }

  const DmarStructure* StructureAt(std::size_t offset) const {
    for (const DmarStructure& s : d_.structures) {
      if (s.offset == offset) {
        return &s;
      }
    }
    return nullptr;
  }

  // Returns 0 when no decoded scope starts at this offset, which the caller counts as shorter than
  // 8.
  unsigned ScopeLengthAt(std::size_t offset) const {
    for (const DmarStructure& s : d_.structures) {
      for (const DmarScope& c : s.scopes) {
        if (c.offset == offset) {
          return c.length;
        }
      }
    }
    return 0;
  }

  // Linux checks the width only against the 4 KiB page (parse_dmar_table) and prints it;
  // Xen refuses only a width field of 0 (acpi_parse_dmar).
  void Header() {
    // The field is the width minus one, and the sum is made in unsigned, so a field of 255 gives
    // 256 and does not wrap to 0.
    const unsigned bits = d_.header.hostAddressWidth + 1u;
    // The cases run from worst to mildest and exclude one another, so a table gets at most one
    // haw-narrow finding. The offset 36 is that of the width byte, and 37 below that of the flags.
    if (bits == 1) {
      AddCase("haw-narrow", 36, sim::Sprintf("host address width is %u bit", bits),
              "Linux refuses the table (Invalid DMAR haw); Xen too (Zero: Invalid DMAR width); no "
              "DMA is remapped",
              kError);
    } else if (bits < 12) {
      // From 2 to 11 bits an address does not even span a 4 KiB page, which takes 12. Linux
      // refuses that, so the severity is raised to error.
      AddCase("haw-narrow", 36, sim::Sprintf("host address width is %u bits", bits),
              "Linux refuses the table (Invalid DMAR haw); no DMA is remapped; Xen prints the "
              "width and goes on",
              kError);
    } else if (bits < 39) {
      // From 12 to 38 bits both go on, so the rule's own severity, a warning, stands.
      AddCase("haw-narrow", 36, sim::Sprintf("host address width is %u bits", bits),
              "Linux prints the width and goes on: it uses the field for nothing else, and "
              "each unit's page tables follow the unit's own capabilities");
    }
    HeaderFlags();
  }

  // Both read the flags for interrupt remapping (Linux: dmar_ir_support, dmar_x2apic_optout,
  // dmar_platform_optin; Xen: platform_supports_intremap, platform_supports_x2apic).
  void HeaderFlags() {
    // Bit 0 is INTR_REMAP, bit 1 X2APIC_OPT_OUT and bit 2 DMA_CTRL_PLATFORM_OPT_IN. Flags of 0x05
    // give just the opt-in finding; 0x02 gives two, remapping not offered and an opt-out without
    // effect.
    const std::uint8_t flags = d_.header.flags;
    const std::string what = sim::Sprintf("header flags 0x%02X: ", flags);
    if ((flags & 1) == 0) {
      Add("intr-remap-not-offered", 37,
          what + "INTR_REMAP is clear, the platform offers no interrupt remapping");
    }
    // The opt-out matters only together with INTR_REMAP, so both bits are tested before the
    // consequences for x2APIC are spelled out.
    if ((flags & 2) != 0 && (flags & 1) != 0) {
      AddCase("x2apic-opt-out", 37,
              what + "X2APIC_OPT_OUT is set, the firmware asks for interrupt remapping in xAPIC "
                     "mode",
              "Linux remaps interrupts in xAPIC mode and, where the processors have x2APIC, "
              "turns x2APIC off (x2apic is disabled because BIOS sets x2apic opt out bit): "
              "processors whose APIC ID does not fit in 8 bits stay offline; Xen stays in xAPIC "
              "mode (Not enabling x2APIC (upon firmware request)), and panics at boot when the "
              "firmware has turned x2APIC on (IOMMU requests xAPIC mode, but x2APIC already "
              "enabled by firmware)");
    } else if ((flags & 2) != 0) {
      // Same id as above but a harmless outcome, which is why the rule has no standard text.
      AddCase("x2apic-opt-out", 37, what + "X2APIC_OPT_OUT is set, INTR_REMAP clear",
              "Linux and Xen read the opt-out only where interrupt remapping is offered: it "
              "changes nothing");
    }
    if ((flags & 4) != 0) {
      Add("dma-ctrl-opt-in", 37,
          what + "DMA_CTRL_PLATFORM_OPT_IN is set, the firmware says it protected DMA until "
                 "hand-off");
    }
  }

  void Structure(const DmarStructure& s) {
    // Structures that could not be fully read have had their problem reported by the decoder, and
    // their remaining fields would mislead the checks below.
    if (s.shape != DmarStructure::Shape::kDecoded) {
      return;
    }
    // A type without a case here goes straight on to the scope checks.
    switch (s.type) {
    case EFI_ACPI_DMAR_TYPE_DRHD:
      Drhd(s);
      break;
    case EFI_ACPI_DMAR_TYPE_RMRR:
      Rmrr(s);
      SegmentServed(s);
      break;
    case EFI_ACPI_DMAR_TYPE_ATSR:
    case EFI_ACPI_DMAR_TYPE_SATC:
      SegmentServed(s);
      break;
    }
    // Runs after the checks of the structure itself, so at equal offsets the scope findings follow
    // those.
    Scopes(s);
  }

  void Drhd(const DmarStructure& s) {
    // Zero is handled apart because it also passes the alignment test; a base gets one of the two
    // findings, not both.
    if (s.registerBase == 0) {
      Add("drhd-zero-base", s.offset, "DRHD register base is 0");
    } else if ((s.registerBase & 0xFFF) != 0) {
      UnalignedBase(s);
    }
    const unsigned bits = d_.header.hostAddressWidth + 1u;
    // Shifting a 64-bit value by 64 or more is undefined, and no base can exceed such a width, so
    // the test on bits comes first. With 39 bits, 0x8000000000 shifts to 1 and is reported, while
    // 0xFED90000 shifts to 0.
    if (bits < 64 && (s.registerBase >> bits) != 0) {
      Add("drhd-base-above-width", s.offset,
          sim::Sprintf("DRHD register base 0x%llX is above the %u-bit host address width",
                       U(s.registerBase), bits));
    }
    for (const DmarStructure& d : d_.structures) {
      // Stops at the unit itself, so only the later of two duplicates is reported. Comparing
      // addresses works because s is an element of the same vector.
      if (&d == &s) {
        break;
      }
      if (Decoded(d, EFI_ACPI_DMAR_TYPE_DRHD) && d.segment == s.segment &&
          d.registerBase == s.registerBase) {
        Add("drhd-duplicate-base", s.offset,
            sim::Sprintf("DRHD register base 0x%llX is that of the DRHD at %03zXh in segment %u",
                         U(s.registerBase), d.offset, s.segment));
        // One finding is enough, even if several earlier units have this base.
        break;
      }
    }
  }

  // Linux maps 4 KiB from the base as the unit's registers (map_iommu) and reads the
  // capability registers at 8 and 0x10 from it. What it finds depends on what lies there.
  // Xen does the same (iommu_alloc) whatever lies there, and waits for the unit to answer.
  static constexpr const char* kXenUnalignedBase =
      "Xen does not check the base: it drives the unit by the registers it finds there, and "
      "panics at boot when they do not answer as a unit's (DMAR hardware malfunction)";
  void UnalignedBase(const DmarStructure& s) {
    const std::string what =
        sim::Sprintf("DRHD register base 0x%llX is not 4 KiB aligned", U(s.registerBase));
    // Looks at units before and after this one, since a clash over registers does not depend on
    // table order.
    for (const DmarStructure& d : d_.structures) {
      // A later DRHD with this base in this segment is dropped before its registers are.
      const bool duplicate = d.registerBase == s.registerBase && d.segment == s.segment;
      // The smaller base is taken from the larger, as an unsigned difference the other way round
      // would wrap to a huge number.
      const std::uint64_t apart = d.registerBase > s.registerBase ? d.registerBase - s.registerBase
                                                                  : s.registerBase - d.registerBase;
      // Two 4 KiB windows overlap when their starts are less than 0x1000 apart. A unit at
      // 0xFED90800 clashes with one at 0xFED90000 (0x800 apart), but not with one at 0xFED91800.
      if (&d != &s && Decoded(d, EFI_ACPI_DMAR_TYPE_DRHD) && !duplicate && apart < 0x1000) {
        AddCase("drhd-unaligned-base", s.offset,
                what + sim::Sprintf(": its 4 KiB of registers overlap those of the DRHD at "
                                    "%03zXh (0x%llX)",
                                    d.offset, U(d.registerBase)),
                "Linux cannot reserve the registers of both units and refuses the table (Parse "
                "DMAR table failure); no DMA is remapped; " +
                    std::string(kXenUnalignedBase));
        // The clash makes Linux refuse the whole table, so what it would read at the base no
        // longer matters.
        return;
      }
    }
    // Splits the base into its page and the distance into it: 0xFED90040 gives 0x40 and
    // 0xFED90000.
    const std::uint64_t into = s.registerBase & 0xFFF;
    const std::uint64_t page = s.registerBase - into;
    // Tests the further of the two capability registers, at 0x10 from the base. At 0x40 into the
    // page the sum is 0x50, so both reads land among the page's first registers; at 0xF0 it is
    // 0x100 and the other case applies.
    if (into + 0x10 < 0x100) {
      AddCase("drhd-unaligned-base", s.offset,
              what + sim::Sprintf(": it is 0x%llX bytes into the page at 0x%llX, among the "
                                  "registers every remapping unit starts its page with",
                                  U(into), U(page)),
              sim::Sprintf("where a unit's registers start at 0x%llX, Linux takes its registers "
                           "at 0x%llX and 0x%llX for the capabilities and drives the unit by "
                           "them, which can panic the kernel (DMAR hardware is malfunctioning); %s",
                           U(page), U(into + 8), U(into + 0x10), kXenUnalignedBase));
    } else {
      // The wording stays conditional because the table does not tell what lies at these
      // addresses.
      AddCase("drhd-unaligned-base", s.offset,
              what + sim::Sprintf(": it is 0x%llX bytes into the page at 0x%llX, past the "
                                  "registers every remapping unit starts its page with",
                                  U(into), U(page)),
              "where nothing answers there, Linux reads capabilities of zero (no supported "
              "address widths) and does not translate for this unit; " +
                  std::string(kXenUnalignedBase));
    }
  }

  void Rmrr(const DmarStructure& s) {
    // The checks below take base and limit as the first and last byte, and a reversed region would
    // give them meaningless results.
    if (s.limitAddress < s.baseAddress) {
      return; // a problem of the decode already
    }
    // Needs no memory map, so it comes before the test for one.
    RmrrOverlap(s);
    if (memory_ == nullptr) {
      // Records that the rule was not checked, so that its absence from the findings is not taken
      // for a pass.
      Skip("rmrr-not-reserved", "no memory map (--memory-map FILE, or [[memory]] in the profile)");
      return;
    }
    RmrrInMemory(s);
  }

  // Xen refuses an RMRR that shares a byte with one it kept before (acpi_parse_one_rmrr),
  // whatever their segments; it keeps those that list a device (a scope of type 1 to 4).
  void RmrrOverlap(const DmarStructure& s) {
    for (const DmarStructure& d : d_.structures) {
      // Only RMRRs ahead of this one count, so an overlapping pair is reported once, at the later.
      if (&d == &s) {
        return;
      }
      // Mirrors what Xen holds on to: an earlier RMRR with a reversed region, or without a scope
      // of type 1 to 4, cannot cause the clash.
      const bool kept = Decoded(d, EFI_ACPI_DMAR_TYPE_RMRR) && d.limitAddress >= d.baseAddress &&
                        std::any_of(d.scopes.begin(), d.scopes.end(),
                                    [](const DmarScope& c) { return c.type >= 1 && c.type <= 4; });
      // Limits are inclusive, hence <= on both sides. 0x1000-0x1FFF overlaps a region that starts
      // at 0x1FFF, but not one that starts at 0x2000.
      if (kept && s.baseAddress <= d.limitAddress && d.baseAddress <= s.limitAddress) {
        Add("rmrr-overlap", s.offset,
            sim::Sprintf("RMRR region 0x%llX-0x%llX overlaps that of the RMRR at %03zXh "
                         "(0x%llX-0x%llX)",
                         U(s.baseAddress), U(s.limitAddress), d.offset, U(d.baseAddress),
                         U(d.limitAddress)));
        return;
      }
    }
  }

  // Xen takes an RMRR that lies wholly in ranges of one type, reserved, ACPI NVS or ACPI
  // data, that continue one another (e820_all_mapped), and warns of any other.
  static bool XenTakes(const std::vector<sim::MemoryRegion>& map, const DmarStructure& s) {
    // Each type gets its own pass from the base, because ranges of different types may not be
    // combined. A region half in reserved memory and half in ACPI NVS fails all three passes.
    for (const std::uint32_t type : {2u, 3u, 4u}) {
      std::uint64_t next = s.baseAddress;
      for (const sim::MemoryRegion& r : map) {
        // Passes over ranges of another type, ranges that start beyond the first uncovered byte
        // and ranges that end before it. Subtracting 1 from the length first keeps the sum from
        // wrapping for a range that ends at the top of the address space.
        if (r.type != type || r.base > next || r.base + (r.length - 1) < next) {
          continue;
        }
        if (r.base + (r.length - 1) >= s.limitAddress) {
          return true;
        }
        // Reached only when the range ends below the limit, so the sum cannot overflow. One pass
        // suffices because the caller hands over a map sorted by base.
        next = r.base + r.length;
      }
    }
    return false;
  }

  // As Linux checks an RMRR (arch_rmrr_sanity_check, e820__get_entry_type): from the base it
  // follows the map's ranges while they continue one another, and the range that reaches
  // the end decides; it passes when that one is reserved or ACPI NVS. The ranges before it
  // are not looked at.
  void RmrrInMemory(const DmarStructure& s) {
    // A copy, since it is sorted and the caller's map is const. The walk below goes through it
    // once, and a range listed too early would be passed over and leave a false gap.
    std::vector<sim::MemoryRegion> map = *memory_;
    std::stable_sort(
        map.begin(), map.end(),
        [](const sim::MemoryRegion& a, const sim::MemoryRegion& b) { return a.base < b.base; });
    // Reserved memory (2) and ACPI NVS (4) satisfy Linux. ACPI data (3) does not, though XenTakes
    // accepts it, so the two can disagree about the same region.
    const auto passes = [](std::uint32_t type) { return type == 2 || type == 4; };
    std::uint64_t next = s.baseAddress; // the first byte not yet covered
    // Stays empty when the ranges break off before the limit.
    std::optional<std::uint32_t> endType;
    std::optional<sim::MemoryRegion> firstBad; // the first part, before the end, that fails
    bool ram = false;
    for (const sim::MemoryRegion& r : map) {
      const std::uint64_t last = r.base + (r.length - 1);
      // A range that starts after next leaves a gap, so it is skipped and next stays at the first
      // uncovered byte. Later ranges start no lower and are skipped too.
      if (last < next || r.base > s.limitAddress || r.base > next) {
        continue;
      }
      // Notes usable RAM in any range the walk uses, the last included, as it worsens the
      // consequence and can raise the severity.
      ram = ram || r.type == 1;
      // This range holds the last byte and decides for Linux. Leaving here also keeps last + 1
      // from overflowing when a range reaches the top of the address space.
      if (last >= s.limitAddress) {
        endType = r.type;
        break;
      }
      // Begins at next, not at the range's base, so that only the part inside the region is named.
      // For a region 0x1000-0x3FFF and RAM at 0-0x1FFF, it records 0x1000-0x1FFF.
      if (!passes(r.type) && !firstBad) {
        firstBad = sim::MemoryRegion{next, last - next + 1, r.type};
      }
      next = last + 1;
    }
    const std::string what = sim::Sprintf("RMRR region 0x%llX-0x%llX is not inside reserved "
                                          "memory",
                                          U(s.baseAddress), U(s.limitAddress));
    const std::string ramOut = ram ? ", while the kernel hands the RAM in it out" : "";
    const std::string refused = "Linux names it a firmware bug (no firmware reserved region can "
                                "cover this RMRR, bad RMRR) and maps it direct for the RMRR's "
                                "devices all the same" +
                                ramOut;
    // Worked out once, since Xen's verdict is independent of Linux's and goes into each message
    // below.
    const bool xenTakes = XenTakes(map, s);
    const std::string xen = xenTakes ? "Xen says nothing: it takes a region that lies wholly in "
                                       "reserved memory, ACPI NVS or ACPI data"
                                     : "Xen warns (not in reserved memory; need "
                                       "\"iommu_inclusive_mapping=1\"?) and maps it direct all "
                                       "the same";
    // The four cases run from what Linux objects to down to what only Xen does. A region that
    // satisfies both leaves no finding.
    if (!endType) {
      std::uint64_t gapLast = s.limitAddress; // up to the next range that starts inside
      // Shrinks the gap to the nearest range above it. For a region 0x1000-0x4FFF with ranges at
      // 0x1000-0x1FFF and 0x4000-0x5FFF, next is 0x2000 and the gap is reported as 0x2000-0x3FFF.
      for (const sim::MemoryRegion& r : map) {
        if (r.base > next && r.base <= gapLast) {
          gapLast = r.base - 1;
        }
      }
      AddCase("rmrr-not-reserved", s.offset,
              what + sim::Sprintf(": 0x%llX-0x%llX is in no range of the memory map", U(next),
                                  U(gapLast)),
              refused + "; " + xen);
    } else if (!passes(*endType)) {
      AddCase("rmrr-not-reserved", s.offset, what + ": its end lies in " + MemoryText(*endType),
              refused + "; " + xen);
    } else if (firstBad) {
      // The end passes but an earlier part does not, which Linux does not notice. With RAM in the
      // region this is an error, as the kernel may use memory that devices reach directly; without
      // RAM it is a warning.
      AddCase("rmrr-not-reserved", s.offset,
              what +
                  sim::Sprintf(": 0x%llX-0x%llX is ", U(firstBad->base),
                               U(firstBad->base + firstBad->length - 1)) +
                  MemoryText(firstBad->type) + ", its end lies in " + MemoryText(*endType),
              (ram ? "Linux looks only at the range that holds the end and says nothing: it maps "
                     "the region direct for the RMRR's devices" +
                         ramOut
                   : "Linux looks only at the range that holds the end and says nothing; that "
                     "memory is no RAM the kernel hands out") +
                  "; " + xen,
              ram ? kError : kWarning);
    } else if (!xenTakes) {
      // What remains is a region whose parts all suit Linux but are not of one type, such as
      // 0x1000-0x1FFF reserved and 0x2000-0x2FFF ACPI NVS.
      AddCase("rmrr-not-reserved", s.offset,
              sim::Sprintf("RMRR region 0x%llX-0x%llX lies in reserved memory and ACPI NVS",
                           U(s.baseAddress), U(s.limitAddress)),
              "Linux takes it without a word; " + xen, kWarning);
    }
  }

  void SegmentServed(const DmarStructure& s) {
    // Any decoded DRHD of the segment will do, wherever it stands in the table.
    for (const DmarStructure& d : d_.structures) {
      if (Decoded(d, EFI_ACPI_DMAR_TYPE_DRHD) && d.segment == s.segment) {
        return;
      }
    }
    Add("segment-without-drhd", s.offset,
        sim::Sprintf("%s for segment %u, which no DRHD serves", DmarStructureName(s.type).c_str(),
                     s.segment));
  }

  void Scopes(const DmarStructure& s) {
    const std::string owner = DmarStructureName(s.type);
    for (const DmarScope& c : s.scopes) {
      if (c.type < 1 || c.type > 5) {
        // Scope findings are placed at the structure's offset, with the scope's own offset in the
        // message. That keeps them together with the structure when sorted.
        Add("scope-type-reserved", s.offset,
            sim::Sprintf("device scope at %03zXh has type %u, outside 1 to 5", c.offset, c.type));
      } else if (c.type == 5 && s.type != EFI_ACPI_DMAR_TYPE_DRHD) {
        Add("scope-namespace-outside-drhd", s.offset,
            sim::Sprintf("ACPI namespace device scope at %03zXh in an %s", c.offset,
                         owner.c_str()));
      } else if ((c.type == 3 || c.type == 4) && s.type != EFI_ACPI_DMAR_TYPE_DRHD) {
        Add("scope-ioapic-hpet-outside-drhd", s.offset,
            sim::Sprintf("%s scope at %03zXh in an %s", DmarScopeName(c.type), c.offset,
                         owner.c_str()));
      }
      // Runs beside the checks above, not instead of them. Reserved types are left out because
      // their enumeration ID names nothing known, and other structures may list a DRHD's device as
      // well.
      if (s.type == EFI_ACPI_DMAR_TYPE_DRHD && c.type >= 1 && c.type <= 5) {
        // The segment is part of the key because the same bus and path in another segment is
        // another device.
        const std::string key = sim::Sprintf("%u ", s.segment) + DeviceKey(c);
        // emplace does not replace an existing entry, so the map keeps the first DRHD that listed
        // the device and later ones are compared with that.
        const auto [seen, fresh] = drhdDevices_.emplace(key, &s);
        // A device listed twice within one DRHD is no conflict between units, so the owner is
        // compared too.
        if (!fresh && seen->second != &s) {
          DeviceTwice(s, c, *seen->second);
        }
      }
    }
  }

  // Linux keeps its units in a list that takes each DRHD without INCLUDE_PCI_ALL at its head
  // and each one with it at its tail (dmar_register_drhd_unit); a device goes to the first
  // unit of the list that lists it. So the later of two DRHDs wins, unless it is the
  // INCLUDE_PCI_ALL one.
  void DeviceTwice(const DmarStructure& s, const DmarScope& c, const DmarStructure& earlier) {
    const std::string what =
        sim::Sprintf("device %s (scope at %03zXh) is also in the scope of the DRHD at %03zXh",
                     DeviceText(c).c_str(), c.offset, earlier.offset);
    // Bit 0 of a DRHD's flags is INCLUDE_PCI_ALL. The flag of the later unit settles the outcome:
    // without it the unit goes to the head of Linux's list and wins, with it the unit goes to the
    // tail and loses.
    if ((s.flags & 1) == 0) {
      AddCase("scope-device-twice", s.offset, what,
              sim::Sprintf("Linux gives the device to this unit, the later one (it takes the "
                           "units without INCLUDE_PCI_ALL in reverse table order); the DRHD at "
                           "%03zXh does not remap it",
                           earlier.offset));
    } else {
      AddCase("scope-device-twice", s.offset, what,
              sim::Sprintf("Linux gives the device to the DRHD at %03zXh (it takes INCLUDE_PCI_ALL "
                           "units after the others, in table order); this unit does not remap "
                           "it",
                           earlier.offset));
    }
  }

  // Called once per RMRR, but the reason is the same each time, so an id is recorded only once.
  void Skip(const char* id, const char* reason) {
    for (const LintSkip& s : out_.skipped) {
      if (s.id == id) {
        return;
      }
    }
    out_.skipped.push_back({id, reason});
  }

  const DmarDecoding& d_;
  // Null when no map was given, which is different from an empty map: an empty one is checked, and
  // no region is found in it.
  const std::vector<sim::MemoryRegion>* memory_;
  LintResult out_;
  // The pointers refer to elements of the decoding's structures, which does not change while the
  // linter runs.
  std::map<std::string, const DmarStructure*> drhdDevices_; // segment and device -> first DRHD
};

} // namespace

// Warnings alone give false, and so do skipped rules.
bool LintResult::HasErrors() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const LintFinding& f) { return f.severity == LintSeverity::kError; });
}

// A fresh Linter for each call, so no devices or findings carry over from one table to the next.
// memory may be null.
LintResult LintDmar(const DmarDecoding& decoding, const std::vector<sim::MemoryRegion>* memory) {
  return Linter(decoding, memory).Run();
}

const char* SeverityName(LintSeverity severity) {
  return severity == LintSeverity::kError ? "error" : "warning";
}

std::string LintText(const LintResult& result) {
  std::string text = "Lint: what Linux and Xen will do with this table\n";
  unsigned errors = 0;
  for (const LintFinding& f : result.findings) {
    // The comparison counts as 1 or 0. There are just two severities, so the warnings below are
    // what remains of the total.
    errors += f.severity == LintSeverity::kError;
    text += sim::Sprintf("  %-7s [%03zXh] %s: %s\n", SeverityName(f.severity), f.offset,
                         f.id.c_str(), f.message.c_str());
  }
  // Skipped rules are listed after the findings and enter neither count.
  for (const LintSkip& s : result.skipped) {
    text += sim::Sprintf("  skipped %s: %s\n", s.id.c_str(), s.reason.c_str());
  }
  const std::size_t warnings = result.findings.size() - errors;
  // The summary is written even with nothing found, as "0 errors, 0 warnings."; the plural is
  // dropped for exactly one.
  text += sim::Sprintf("  %u error%s, %zu warning%s.\n", errors, errors == 1 ? "" : "s", warnings,
                       warnings == 1 ? "" : "s");
  return text;
}

} // namespace dmarsim
