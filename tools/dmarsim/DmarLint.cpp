/*
 * Judges a decoded table by rules about how Linux treats it and returns the findings in offset
 * order. Linter::Run first takes over the decoder's problems, then checks the header and each
 * decoded structure; both go through Add, which looks up severity and consequence in kRules by id.
 * drhdDevices_ carries state from one structure to the next, so they have to be visited in table
 * order. A rule that cannot be checked for want of a memory map is recorded as skipped. LintDmar
 * is the way in, and LintText renders the result.
 */
#include "tools/dmarsim/DmarLint.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "sim/Text.h"

namespace dmarsim {
namespace {

// What holds for each finding of one kind. Add puts the consequence after the text of the single
// case, joined by "; ", so it is worded to follow a clause.
struct Rule {
  const char* id;
  LintSeverity severity;
  const char* consequence;
};

constexpr LintSeverity kError = LintSeverity::kError;
constexpr LintSeverity kWarning = LintSeverity::kWarning;

// Every finding's identifier, its severity and what follows from it; README lists the same.
constexpr std::array<Rule, 26> kRules{{
    {"table-short", kError, "Linux cannot read the table; no DMA is remapped"},
    {"table-signature", kError, "Linux does not take it for a DMAR table; no DMA is remapped"},
    {"table-length", kError,
     "Linux reads the structures the header Length covers; what lies beyond is lost, or the "
     "table is refused"},
    {"table-checksum", kError, "Linux names the table's checksum a firmware bug"},
    {"structure-length", kError,
     "Linux stops parsing at this structure and refuses the table; no DMA is remapped"},
    {"structure-order", kWarning, "structures are expected in type order"},
    {"scope-length", kError,
     "Linux miscounts the structure's device scopes; its devices are not bound as listed"},
    {"scope-path", kError, "Linux cannot match this device scope to a device"},
    {"rhsa-length", kWarning, "the bytes past the 20-byte RHSA are no field of it"},
    {"andd-name", kError, "Linux cannot look the ACPI device up by this name"},
    {"drhd-include-all-twice", kError,
     "Linux gives every remaining device of the segment to the first INCLUDE_PCI_ALL unit; "
     "this unit translates nothing"},
    {"drhd-include-all-not-last", kWarning,
     "Linux moves the INCLUDE_PCI_ALL unit behind the others itself; a reader that takes the "
     "table in order gives it devices of the later units"},
    {"drhd-duplicate-base", kError,
     "Linux ignores this unit; the devices in its scope are not translated"},
    {"drhd-zero-base", kError, "Linux refuses the table; no DMA is remapped"},
    {"drhd-unaligned-base", kError,
     "no unit's registers start there; Linux reads no capabilities and does not translate for "
     "this unit"},
    {"drhd-base-above-width", kWarning,
     "the register base lies above the host address width the table declares"},
    {"rmrr-limit-below-base", kError, "Linux names the RMRR a firmware bug (bad RMRR)"},
    {"rmrr-unaligned", kError, "Linux names the RMRR a firmware bug (bad RMRR)"},
    {"rmrr-not-reserved", kError,
     "Linux names it a firmware bug (no firmware reserved region can cover this RMRR); the "
     "operating system may hand the memory out while devices still use it"},
    {"segment-without-drhd", kError,
     "no unit translates the segment; Linux never applies this structure"},
    {"rhsa-no-drhd", kError,
     "Linux names it a firmware bug (RHSA refers to a non-existent unit); the proximity domain "
     "is not used"},
    {"scope-type-reserved", kError, "Linux ignores the device scope (unsupported device scope)"},
    {"scope-namespace-outside-drhd", kWarning,
     "an ACPI namespace device is bound to a unit by a DRHD's scope only; here it means nothing"},
    {"scope-ioapic-hpet-outside-drhd", kWarning,
     "IOAPIC and HPET scopes name interrupt sources for a DRHD; here they mean nothing"},
    {"scope-device-twice", kError,
     "Linux binds the device to the first unit that lists it; the later unit does not translate "
     "it"},
    {"haw-narrow", kWarning,
     "narrower than the 39 bits of the smallest remapping page tables; DMA above it cannot be "
     "remapped"},
}};

// An id without a row gets the severity and consequence of the first row, table-short, so a new id
// needs its row before it is raised.
const Rule& RuleFor(std::string_view id) {
  for (const Rule& r : kRules) {
    if (id == r.id) {
      return r;
    }
  }
  return kRules[0]; // every id raised here is in the table; the tests walk them all
}

// uint64_t may be unsigned long, while %llX takes unsigned long long.
unsigned long long U(std::uint64_t v) {
  return static_cast<unsigned long long>(v);
}

// The shape matters as much as the type: a DRHD that was not decoded can still hold the default
// segment 0 and would seem to serve that segment.
bool Decoded(const DmarStructure& s, std::uint16_t type) {
  return s.type == type && s.shape == DmarStructure::Shape::kDecoded;
}

// Who a device scope names: a PCI device by its path, the others by their enumeration ID.
std::string DeviceKey(const DmarScope& c) {
  // Both PCI types share one prefix, so a path listed once as each type counts as the same device.
  // The other types carry their name in the key, which keeps equal enumeration IDs of different
  // types apart.
  if (c.type == 1 || c.type == 2) {
    return "pci " + DmarScopePath(c);
  }
  return sim::Sprintf("%s %u", DmarScopeName(c.type), c.enumerationId);
}

std::string DeviceText(const DmarScope& c) {
  // The same choice as in DeviceKey, for messages, without the prefix that only the map needs.
  if (c.type == 1 || c.type == 2) {
    return DmarScopePath(c);
  }
  return sim::Sprintf("%s with enumeration ID 0x%02X", DmarScopeName(c.type), c.enumerationId);
}

// Whether [base, limit] lies inside the union of the map's reserved ranges, as Linux checks
// an RMRR (adjacent reserved ranges count as one).
bool InsideReserved(const std::vector<sim::MemoryRegion>& memory, std::uint64_t base,
                    std::uint64_t limit) {
  // The lowest address not yet known to be covered. For 0x1000-0x4FFF with reserved ranges
  // 0x1000-0x2FFF and 0x3000-0x4FFF, the first round ends at 0x2FFF and moves next to 0x3000; the
  // second reaches the limit and returns true. If no reserved range holds next, there is a gap and
  // the answer is false.
  std::uint64_t next = base;
  for (;;) {
    const auto region = std::find_if(memory.begin(), memory.end(), [&](const sim::MemoryRegion& r) {
      // The difference is compared with the length because r.base + r.length could overflow for a
      // range at the top of the address space. A range of length 0 matches nothing, so length - 1
      // below does not wrap.
      return r.type == sim::kE820Reserved && r.base <= next && next - r.base < r.length;
    });
    if (region == memory.end()) {
      return false;
    }
    const std::uint64_t last = region->base + (region->length - 1);
    if (last >= limit) {
      return true;
    }
    // last is below limit here, so adding 1 cannot overflow.
    next = last + 1;
  }
}

// One lint pass. Run moves the result out, so an object serves for a single run. The decoding and
// the memory map are referred to, not copied, and must outlive it.
class Linter {
public:
  Linter(const DmarDecoding& d, const std::vector<sim::MemoryRegion>* memory)
      : d_(d), memory_(memory) {}

  LintResult Run() {
    // The decoder's ids are used as they are, so they need rows in kRules too.
    for (const DmarProblem& p : d_.problems) {
      Add(p.id, p.offset, p.message);
    }
    // Fields missing from a short image are 0 and would be checked as real values: a width field
    // of 0 would read as 1 bit.
    if (d_.header.present) {
      Header();
      for (const DmarStructure& s : d_.structures) {
        Structure(s);
      }
    }
    // Stable, so findings at the same offset keep the order they were raised in: a decode problem
    // at a structure's start comes before the rule findings on that structure.
    std::stable_sort(
        out_.findings.begin(), out_.findings.end(),
        [](const LintFinding& a, const LintFinding& b) { return a.offset < b.offset; });
    // out_ is a member, so a plain return would copy it.
    return std::move(out_);
  }

private:
  void Add(const std::string& id, std::size_t offset, const std::string& what) {
    const Rule& rule = RuleFor(id);
    out_.findings.push_back({id, rule.severity, offset, what + "; " + rule.consequence});
  }

  void Header() {
    // A field of 38 means 39 bits and passes; 37 means 38 bits and is reported, at the offset of
    // the field itself.
    const unsigned bits = d_.header.hostAddressWidth + 1u;
    if (bits < 39) {
      Add("haw-narrow", 36, sim::Sprintf("host address width is %u bits", bits));
    }
  }

  void Structure(const DmarStructure& s) {
    // Fields that were not read would raise findings about their default zeros.
    if (s.shape != DmarStructure::Shape::kDecoded) {
      return;
    }
    // RHSA and ANDD have no case, as no rule on them is checked here. Scopes runs for each decoded
    // type and does nothing where the list is empty.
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
    Scopes(s);
  }

  void Drhd(const DmarStructure& s) {
    // 0 would pass the alignment test, so it is caught first and gets a finding of its own.
    if (s.registerBase == 0) {
      Add("drhd-zero-base", s.offset, "DRHD register base is 0");
    } else if ((s.registerBase & 0xFFF) != 0) {
      Add("drhd-unaligned-base", s.offset,
          sim::Sprintf("DRHD register base 0x%llX is not 4 KiB aligned", U(s.registerBase)));
    }
    const unsigned bits = d_.header.hostAddressWidth + 1u;
    // Shifting a 64-bit value by 64 or more is undefined, and the 8-bit field allows widths up to
    // 256. With 39 bits, 0x8000000000 >> 39 is 1 and is reported, while 0x7FFFFFF000 gives 0 and
    // is not.
    if (bits < 64 && (s.registerBase >> bits) != 0) {
      Add("drhd-base-above-width", s.offset,
          sim::Sprintf("DRHD register base 0x%llX is above the %u-bit host address width",
                       U(s.registerBase), bits));
    }
    // Looks at the structures before s and stops at s itself. That test compares addresses, so s
    // must be the element of d_.structures and not a copy. The first unit with a given base is not
    // reported; a second and a third both name the first, because the loop ends at the first
    // match.
    for (const DmarStructure& d : d_.structures) {
      if (&d == &s) {
        break;
      }
      if (Decoded(d, EFI_ACPI_DMAR_TYPE_DRHD) && d.segment == s.segment &&
          d.registerBase == s.registerBase) {
        Add("drhd-duplicate-base", s.offset,
            sim::Sprintf("DRHD register base 0x%llX is that of the DRHD at %03zXh in segment %u",
                         U(s.registerBase), d.offset, s.segment));
        break;
      }
    }
  }

  void Rmrr(const DmarStructure& s) {
    if (s.limitAddress < s.baseAddress) {
      return; // a problem of the decode already
    }
    // Without a map the rule can neither pass nor fail, so it is listed as skipped.
    if (memory_ == nullptr) {
      Skip("rmrr-not-reserved", "no memory map (--memory-map FILE, or [[memory]] in the profile)");
      return;
    }
    // InsideReserved needs base <= limit, which the first test of this method ensures.
    if (!InsideReserved(*memory_, s.baseAddress, s.limitAddress)) {
      Add("rmrr-not-reserved", s.offset,
          sim::Sprintf("RMRR region 0x%llX-0x%llX is not inside a reserved region of the memory "
                       "map",
                       U(s.baseAddress), U(s.limitAddress)));
    }
  }

  // A DRHD anywhere in the table will do, before or after s.
  void SegmentServed(const DmarStructure& s) {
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
      // A scope gets at most one of these three findings. They are filed under the structure's
      // offset, with the scope's own in the message, so sorting keeps them with their structure.
      if (c.type < 1 || c.type > 5) {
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
      if (s.type == EFI_ACPI_DMAR_TYPE_DRHD && c.type >= 1 && c.type <= 5) {
        // The segment leads the key, so the same path in two segments is two devices: "0 pci
        // 00:1C.0 -> 00.0" is not "1 pci 00:1C.0 -> 00.0".
        const std::string key = sim::Sprintf("%u ", s.segment) + DeviceKey(c);
        // emplace leaves an existing entry alone, so seen points to the first DRHD that listed the
        // device, and a third unit names that one too. A repeat inside one DRHD has the same
        // offset and is not reported.
        const auto [seen, fresh] = drhdDevices_.emplace(key, s.offset);
        if (!fresh && seen->second != s.offset) {
          Add("scope-device-twice", s.offset,
              sim::Sprintf("device %s (scope at %03zXh) is also in the scope of the DRHD at "
                           "%03zXh",
                           DeviceText(c).c_str(), c.offset, seen->second));
        }
      }
    }
  }

  // Lists a rule once, however many structures needed it: three RMRRs without a memory map give
  // one entry.
  void Skip(const char* id, const char* reason) {
    for (const LintSkip& s : out_.skipped) {
      if (s.id == id) {
        return;
      }
    }
    out_.skipped.push_back({id, reason});
  }

  const DmarDecoding& d_;
  // Null means no map was given, which differs from an empty map: with an empty one, each RMRR
  // that reaches the check is reported.
  const std::vector<sim::MemoryRegion>* memory_;
  LintResult out_;
  std::map<std::string, std::size_t> drhdDevices_; // segment and device -> first DRHD's offset
};

} // namespace

// Warnings and skipped rules do not count, so a result with only those has no errors.
bool LintResult::HasErrors() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const LintFinding& f) { return f.severity == LintSeverity::kError; });
}

LintResult LintDmar(const DmarDecoding& decoding, const std::vector<sim::MemoryRegion>* memory) {
  return Linter(decoding, memory).Run();
}

const char* SeverityName(LintSeverity severity) {
  return severity == LintSeverity::kError ? "error" : "warning";
}

std::string LintText(const LintResult& result) {
  std::string text = "Lint: what Linux will do with this table\n";
  unsigned errors = 0;
  for (const LintFinding& f : result.findings) {
    // The comparison adds 1 for an error and 0 otherwise; with two severities, the remaining
    // findings are the warnings.
    errors += f.severity == LintSeverity::kError;
    text += sim::Sprintf("  %-7s [%03zXh] %s: %s\n", SeverityName(f.severity), f.offset,
                         f.id.c_str(), f.message.c_str());
  }
  for (const LintSkip& s : result.skipped) {
    text += sim::Sprintf("  skipped %s: %s\n", s.id.c_str(), s.reason.c_str());
  }
  const std::size_t warnings = result.findings.size() - errors;
  // Printed even without findings, as "0 errors, 0 warnings."; only a count of 1 drops the s.
  text += sim::Sprintf("  %u error%s, %zu warning%s.\n", errors, errors == 1 ? "" : "s", warnings,
                       warnings == 1 ? "" : "s");
  return text;
}

} // namespace dmarsim
