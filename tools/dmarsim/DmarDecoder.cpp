#include "tools/dmarsim/DmarDecoder.h"

#include <array>

#include "sim/Text.h"

namespace dmarsim {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kHeaderSize = sizeof(EFI_ACPI_DMAR_HEADER);
constexpr std::size_t kScopeHeaderSize = DMAR_SCOPE_FIXED_LENGTH;
constexpr std::uint32_t kDmarSignature = EFI_ACPI_DMAR_SIGNATURE;

// Little-endian reads from a byte image. A read that would leave the image yields 0; callers
// check the bounds first, this only keeps a missed check from becoming an out-of-bounds read.
template <typename T>
T ReadLe(Bytes bytes, std::size_t offset) {
  // The offset is compared first so that the subtraction cannot wrap. With 10 bytes, a 4-byte read
  // at offset 8 has only 2 left and yields 0.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
    return 0;
  }
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // The byte is widened to T before the shift, because shifting a promoted int by 32 or more
    // would be undefined for 64-bit reads. Bytes 44 4D 41 52 give 0x52414D44.
    value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  }
  return value;
}

std::uint8_t Read8(Bytes b, std::size_t off) {
  return ReadLe<std::uint8_t>(b, off);
}
std::uint16_t Read16(Bytes b, std::size_t off) {
  return ReadLe<std::uint16_t>(b, off);
}
std::uint32_t Read32(Bytes b, std::size_t off) {
  return ReadLe<std::uint32_t>(b, off);
}
std::uint64_t Read64(Bytes b, std::size_t off) {
  return ReadLe<std::uint64_t>(b, off);
}

// The bytes of [off, off + n) that the image holds.
std::string TextField(Bytes b, std::size_t off, std::size_t n) {
  std::string out;
  for (std::size_t i = off; i < off + n && i < b.size(); ++i) {
    out += static_cast<char>(b[i]);
  }
  return out;
}

struct StructInfo {
  std::size_t fixedSize; // bytes before the device scopes (or before the name, for ANDD)
  bool hasScopes;
};

constexpr std::size_t kAnddFixedSize = 8; // before the object name; the driver builds no ANDD

// By type code, as the driver's table format numbers them.
constexpr std::array<StructInfo, ARRAY_SIZE(DMAR_STRUCTURE_TYPE_NAMES)> kStructs{{
    {DMAR_DRHD_FIXED_LENGTH, true},
    {DMAR_RMRR_FIXED_LENGTH, true},
    {DMAR_ATSR_FIXED_LENGTH, true},
    {DMAR_RHSA_LENGTH, false},
    {kAnddFixedSize, false},
    {DMAR_SATC_FIXED_LENGTH, true},
}};
static_assert(EFI_ACPI_DMAR_TYPE_SATC == kStructs.size() - 1);

constexpr std::array<const char*, 6> kScopeNames{
    "reserved", "PCI Endpoint Device", "PCI Sub-hierarchy",
    "IOAPIC",   "MSI Capable HPET",    "ACPI Namespace Device",
};

class Decoder {
public:
  // Keeps only a view of the bytes, which must outlive the decoder.
  explicit Decoder(Bytes file) : file_(file) {}

  DmarDecoding Run() {
    out_.fileSize = file_.size();
    if (DecodeHeader()) {
      WalkStructures();
      CrossCheck();
    }
    // out_ is a member, so it has to be moved explicitly. That empties it, which makes a Decoder
    // good for one Run.
    return std::move(out_);
  }

private:
  // A problem of the header, of the walk's end, or of the current structure shown after the
  // scopes read so far.
  void Problem(std::size_t offset, const char* id, std::string message) {
    DmarProblem p{offset, id, std::move(message), place_};
    if (current_ != nullptr) {
      p.place = DmarProblem::Place::kStructure;
      p.structure = out_.structures.size() - 1;
      // Gives the position among the scopes at which the problem is shown. With two scopes read, a
      // problem found during the scope walk gets 2, and one found after the structure is finished
      // gets 3, which puts it behind everything about the scopes.
      p.after = current_->scopes.size() + (structureRead_ ? 1 : 0);
    }
    out_.problems.push_back(std::move(p));
  }

  // Reads the 48-byte header and settles where the structure walk ends. Returns false when the
  // file is too short to hold any structure.
  bool DecodeHeader() {
    DmarHeader& h = out_.header;
    const std::size_t size = file_.size();
    using Description = EFI_ACPI_DESCRIPTION_HEADER;
    h.signature = TextField(file_, OFFSET_OF(Description, Signature), 4);
    h.length = Read32(file_, OFFSET_OF(Description, Length));
    h.revision = Read8(file_, OFFSET_OF(Description, Revision));
    h.checksum = Read8(file_, OFFSET_OF(Description, Checksum));
    h.oemId = TextField(file_, OFFSET_OF(Description, OemId), sizeof(Description::OemId));
    h.oemTableId =
        TextField(file_, OFFSET_OF(Description, OemTableId), sizeof(Description::OemTableId));
    h.oemRevision = Read32(file_, OFFSET_OF(Description, OemRevision));
    h.creatorId = Read32(file_, OFFSET_OF(Description, CreatorId));
    h.creatorRevision = Read32(file_, OFFSET_OF(Description, CreatorRevision));
    h.hostAddressWidth = Read8(file_, OFFSET_OF(EFI_ACPI_DMAR_HEADER, HostAddressWidth));
    h.flags = Read8(file_, OFFSET_OF(EFI_ACPI_DMAR_HEADER, Flags));
    for (std::size_t i = OFFSET_OF(EFI_ACPI_DMAR_HEADER, Reserved); i < kHeaderSize && i < size;
         ++i) {
      h.reserved.push_back(file_[i]);
    }
    h.present = size >= kHeaderSize;

    // The walk ends at the header Length when the file holds it, else at the end of the file.
    out_.complete = h.length <= size;
    end_ = h.length >= kHeaderSize && out_.complete ? h.length : size;
    table_ = file_.first(end_);
    for (std::uint8_t c : table_) {
      out_.sum = static_cast<std::uint8_t>(out_.sum + c);
    }

    if (!h.present) {
      Problem(0, "table-short",
              sim::Sprintf("file is %zu bytes, shorter than the %zu-byte DMAR header", size,
                           kHeaderSize));
      return false;
    }
    if (Read32(file_, OFFSET_OF(Description, Signature)) != kDmarSignature) {
      Problem(0, "table-signature", "signature " + DmarQuoted(h.signature) + " is not \"DMAR\"");
    }
    if (h.length < kHeaderSize) {
      Problem(4, "table-length",
              sim::Sprintf("header Length %u is smaller than the %zu-byte DMAR header; walking the "
                           "%zu bytes of the file",
                           h.length, kHeaderSize, size));
    } else if (h.length > size) {
      Problem(
          4, "table-length",
          sim::Sprintf("header Length %u is larger than the file (%zu bytes); %zu bytes missing",
                       h.length, size, h.length - size));
    } else if (h.length < size) {
      Problem(4, "table-length",
              sim::Sprintf("header Length %u is smaller than the file (%zu bytes); %zu bytes from "
                           "%03zXh on are not part of the table",
                           h.length, size, size - h.length, static_cast<std::size_t>(h.length)));
    }
    if (out_.complete && out_.sum != 0) {
      const auto fix = static_cast<std::uint8_t>(h.checksum - out_.sum);
      Problem(9, "table-checksum",
              sim::Sprintf("checksum wrong: sum is 0x%02X, expected 0 (checksum byte 0x%02X would "
                           "make it 0)",
                           out_.sum, fix));
    }
    return true;
  }

  void WalkStructures() {
    std::size_t off = kHeaderSize;
    int lastType = -1;
    std::size_t lastOffset = 0;
    place_ = DmarProblem::Place::kWalkEnd;
    while (off < end_) {
      // Cleared before the vector grows, since emplace_back may move the structures and leave the
      // old pointer dangling. It also makes a leftover of 1 to 3 bytes a problem of the walk's
      // end, not of the previous structure.
      current_ = nullptr;
      const std::size_t left = end_ - off;
      if (left < 4) {
        Problem(off, "structure-length",
                sim::Sprintf("%zu byte%s left after the last structure, too short for a structure "
                             "header",
                             left, left == 1 ? "" : "s"));
        return;
      }
      DmarStructure& s = out_.structures.emplace_back();
      current_ = &s;
      structureRead_ = false;
      s.offset = off;
      s.type = Read16(table_, off);
      s.length = Read16(table_, off + 2);
      const std::string name = DmarStructureName(s.type);
      // The length is what moves the walk on, and it counts the 4 bytes of type and length. A
      // length of 0 would loop forever, and 1 to 3 would land inside this header, so there is no
      // next structure to find.
      if (s.length < 4) {
        s.shape = DmarStructure::Shape::kShortHeader;
        Problem(off, "structure-length",
                sim::Sprintf("%s length %u is less than 4; walk stops, %zu bytes not decoded",
                             name.c_str(), s.length, left));
        return;
      }
      // With 32 bytes left, a length of 40 marks the structure as cut and avail becomes 32. The
      // decoding below is bounded by avail, while s.length keeps the value found in the table.
      s.cut = s.length > left;
      const std::size_t avail = s.cut ? left : s.length;
      if (s.type < kStructs.size()) {
        DecodeKnown(s, avail);
      } else {
        s.shape = DmarStructure::Shape::kUnknownType;
        s.raw.assign(table_.begin() + static_cast<std::ptrdiff_t>(off + 4),
                     table_.begin() + static_cast<std::ptrdiff_t>(off + avail));
      }
      structureRead_ = true;
      // Compares with the previous structure only, so one misplaced structure is not reported
      // again for each one after it. The starting value of -1 keeps the first structure from being
      // flagged.
      if (lastType > static_cast<int>(s.type)) {
        Problem(off, "structure-order",
                sim::Sprintf("%s follows the %s at %03zXh; structures are not in type order",
                             name.c_str(),
                             lastType < static_cast<int>(kStructs.size())
                                 ? DmarStructureName(static_cast<std::uint16_t>(lastType)).c_str()
                                 : sim::Sprintf("type %d structure", lastType).c_str(),
                             lastOffset));
      }
      lastType = s.type;
      lastOffset = off;
      // Reported after decoding, so the fields and whole scopes that lie before the cut are kept.
      // The walk ends here because the next offset would be past the table.
      if (s.cut) {
        Problem(off, "structure-length",
                sim::Sprintf("%s length %u runs past the end of the table at %03zXh", name.c_str(),
                             s.length, end_));
        return;
      }
      off += s.length;
    }
    current_ = nullptr;
  }

  // The caller guarantees that s.type is an index into kStructs and that avail bytes from s.offset
  // lie inside the table. Both size checks come before the field readers, which read the fixed
  // part without checking it again.
  void DecodeKnown(DmarStructure& s, std::size_t avail) {
    const StructInfo& info = kStructs[s.type];
    const std::string name = DmarStructureName(s.type);
    // A structure that declares too small a length keeps only its type and length, but the walk
    // still goes on from that length to the next one.
    if (s.length < info.fixedSize) {
      s.shape = DmarStructure::Shape::kTooShort;
      Problem(s.offset, "structure-length",
              sim::Sprintf("%s length %u is shorter than its %zu-byte fixed part", name.c_str(),
                           s.length, info.fixedSize));
      return;
    }
    // No problem is raised here, because WalkStructures reports the cut as soon as this returns.
    if (avail < info.fixedSize) {
      s.shape = DmarStructure::Shape::kFixedCut;
      return;
    }
    switch (s.type) {
    case EFI_ACPI_DMAR_TYPE_DRHD:
      DecodeDrhd(s);
      break;
    case EFI_ACPI_DMAR_TYPE_RMRR:
      DecodeRmrr(s);
      break;
    case EFI_ACPI_DMAR_TYPE_ATSR:
    case EFI_ACPI_DMAR_TYPE_SATC:
      DecodeAtsrOrSatc(s);
      break;
    case EFI_ACPI_DMAR_TYPE_RHSA:
      DecodeRhsa(s);
      break;
    case EFI_ACPI_DMAR_TYPE_ANDD:
      DecodeAndd(s, avail);
      break;
    }
    if (info.hasScopes) {
      WalkScopes(s, name.c_str(), s.offset + info.fixedSize, s.offset + avail);
    }
  }

  void DecodeDrhd(DmarStructure& s) {
    s.flags = Read8(table_, s.offset + 4);
    s.size = Read8(table_, s.offset + 5);
    s.segment = Read16(table_, s.offset + 6);
    s.registerBase = Read64(table_, s.offset + 8);
    // Looks back over the DRHDs already read, s being in the same list. Bit 0 of the flags is
    // INCLUDE_PCI_ALL. If three DRHDs of one segment have flags 1, 1 and 0, the second is reported
    // as a repeat and the third as following it, both naming the first; the break keeps it to one
    // problem for each DRHD.
    for (const DmarStructure& d : out_.structures) {
      if (&d != &s && d.type == EFI_ACPI_DMAR_TYPE_DRHD &&
          d.shape == DmarStructure::Shape::kDecoded && (d.flags & 1) != 0 &&
          d.segment == s.segment) {
        Problem(s.offset,
                (s.flags & 1) != 0 ? "drhd-include-all-twice" : "drhd-include-all-not-last",
                sim::Sprintf("DRHD for segment %u follows the INCLUDE_PCI_ALL DRHD at %03zXh, "
                             "which must be the last DRHD of its segment",
                             s.segment, d.offset));
        break;
      }
    }
  }

  void DecodeRmrr(DmarStructure& s) {
    s.reserved = Read16(table_, s.offset + 4);
    s.segment = Read16(table_, s.offset + 6);
    s.baseAddress = Read64(table_, s.offset + 8);
    s.limitAddress = Read64(table_, s.offset + 16);
    if (s.limitAddress < s.baseAddress) {
      // The limit is the last byte of the region, so its low 12 bits must all be set: 0x1000 to
      // 0x1FFF is one whole page, while 0x1000 to 0x2000 is reported. A reversed range gets only
      // the first message.
      Problem(s.offset, "rmrr-limit-below-base", "RMRR limit is below its base");
    } else if ((s.baseAddress & 0xFFF) != 0 || (s.limitAddress & 0xFFF) != 0xFFF) {
      Problem(s.offset, "rmrr-unaligned",
              sim::Sprintf("RMRR region 0x%llX-0x%llX does not cover whole 4 KiB pages",
                           static_cast<unsigned long long>(s.baseAddress),
                           static_cast<unsigned long long>(s.limitAddress)));
    }
  }

  void DecodeAtsrOrSatc(DmarStructure& s) {
    s.flags = Read8(table_, s.offset + 4);
    s.reserved = Read8(table_, s.offset + 5);
    s.segment = Read16(table_, s.offset + 6);
  }

  void DecodeRhsa(DmarStructure& s) {
    s.reserved = Read32(table_, s.offset + 4);
    s.registerBase = Read64(table_, s.offset + 8);
    s.proximityDomain = Read32(table_, s.offset + 16);
    if (s.length > DMAR_RHSA_LENGTH) {
      Problem(s.offset, "rhsa-length",
              sim::Sprintf("RHSA length %u, expected %u", s.length, unsigned{DMAR_RHSA_LENGTH}));
    }
  }

  void DecodeAndd(DmarStructure& s, std::size_t avail) {
    const std::size_t fixed = kAnddFixedSize;
    // The read covers bytes 4 to 7. The mask keeps the three reserved ones and drops the top byte,
    // which is the device number read next.
    s.reserved = Read32(table_, s.offset + 4) & 0xFFFFFF;
    s.deviceNumber = Read8(table_, s.offset + 7);
    Bytes rest = table_.subspan(s.offset + fixed, avail - fixed);
    std::size_t nameLength = 0;
    while (nameLength < rest.size() && rest[nameLength] != 0) {
      ++nameLength;
    }
    s.objectName.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(nameLength));
    // A name that fills the rest of the structure has no terminator. When the table cuts the
    // structure short, the NUL may lie beyond the end, so nothing is said about it.
    if (nameLength == rest.size() && avail == s.length) {
      Problem(s.offset, "andd-name", "ANDD object name is not NUL-terminated within the structure");
    }
  }

  // Device-scope entries fill [begin, end) exactly. When the table ends inside the owning
  // structure that is reported once, for the structure.
  void WalkScopes(DmarStructure& s, const char* owner, std::size_t begin, std::size_t end) {
    std::size_t p = begin;
    while (p < end) {
      const std::size_t left = end - p;
      if (left < 2) {
        if (!s.cut) {
          Problem(p, "scope-length",
                  sim::Sprintf("1 byte left at the end of the %s, too short for a device scope "
                               "entry",
                               owner));
        }
        return;
      }
      const std::uint8_t type = Read8(table_, p);
      const std::uint8_t length = Read8(table_, p + 1);
      if (length < kScopeHeaderSize) {
        Problem(p, "scope-length",
                sim::Sprintf("device scope length %u is less than %zu; scope walk stops, %zu "
                             "bytes of the %s not decoded",
                             length, kScopeHeaderSize, left, owner));
        return;
      }
      if (length > left) {
        if (s.cut) {
          s.cutScopeAt = p;
        } else {
          Problem(p, "scope-length",
                  sim::Sprintf("device scope length %u runs past the end of its %s at %03zXh",
                               length, owner, end));
        }
        return;
      }
      DmarScope scope;
      scope.offset = p;
      scope.type = type;
      scope.length = length;
      scope.flags = Read8(table_, p + 2);
      scope.reserved = Read8(table_, p + 3);
      scope.enumerationId = Read8(table_, p + 4);
      scope.startBus = Read8(table_, p + 5);
      const std::size_t pathBytes = length - kScopeHeaderSize;
      for (std::size_t i = 0; i + 1 < pathBytes; i += 2) {
        const std::size_t pair = p + kScopeHeaderSize + i;
        scope.path.emplace_back(Read8(table_, pair), Read8(table_, pair + 1));
      }
      s.scopes.push_back(std::move(scope));
      if (pathBytes == 0) {
        Problem(p, "scope-path", "device scope has no path");
      } else if (pathBytes % 2 != 0) {
        Problem(p, "scope-path",
                sim::Sprintf("device scope length %u leaves an odd number of path bytes (%zu)",
                             length, pathBytes));
      }
      p += length;
    }
  }

  // Checks that need the whole walk: every RHSA names the register base of some DRHD.
  void CrossCheck() {
    for (const DmarStructure& r : out_.structures) {
      if (r.type != EFI_ACPI_DMAR_TYPE_RHSA || r.shape != DmarStructure::Shape::kDecoded) {
        continue;
      }
      // Linux matches an RHSA against the units of the DRHDs parsed before it.
      const DmarStructure* unit = nullptr;
      for (const DmarStructure& d : out_.structures) {
        if (unit == nullptr && d.type == EFI_ACPI_DMAR_TYPE_DRHD &&
            d.shape == DmarStructure::Shape::kDecoded && d.registerBase == r.registerBase) {
          unit = &d;
        }
      }
      if (unit == nullptr || unit->offset > r.offset) {
        std::string what = sim::Sprintf("RHSA register base 0x%016llX matches no DRHD",
                                        static_cast<unsigned long long>(r.registerBase));
        if (unit != nullptr) {
          what += sim::Sprintf(" before it (the DRHD at %03zXh comes after)", unit->offset);
        }
        out_.problems.push_back({r.offset, "rhsa-no-drhd", what, DmarProblem::Place::kCrossCheck});
      }
    }
  }

  Bytes file_;
  Bytes table_;
  std::size_t end_ = 0;
  DmarDecoding out_;
  DmarStructure* current_ = nullptr; // the structure being read
  bool structureRead_ = false;       // its fields and scopes are read
  DmarProblem::Place place_ = DmarProblem::Place::kHeader;
};

} // namespace

std::string DmarProblem::Text() const {
  return sim::Sprintf("[%03zXh] ", offset) + message;
}

DmarDecoding DecodeDmarTable(std::span<const std::uint8_t> table) {
  return Decoder(table).Run();
}

// A type without a name in the driver's list is shown by number, such as "type 9".
std::string DmarStructureName(std::uint32_t type) {
  const char* name = DmarStructureTypeName(type);
  return name != nullptr ? name : sim::Sprintf("type %u", type);
}

const char* DmarScopeName(std::uint8_t type) {
  return type < kScopeNames.size() ? kScopeNames[type] : "reserved";
}

std::string DmarScopePath(const DmarScope& scope) {
  std::string out;
  for (const auto& [dev, fn] : scope.path) {
    // The start bus appears only in the first step, as later steps hold no bus number. Bus 0 with
    // the pairs 1C,0 and 00,1 gives "00:1C.0 -> 00.1".
    out += out.empty() ? sim::Sprintf("%02X:%02X.%X", scope.startBus, dev, fn)
                       : sim::Sprintf(" -> %02X.%X", dev, fn);
  }
  return out.empty() ? "(none)" : out;
}

// Bundles the decoding with its full text and its problems as strings, which keep the order in
// which they were found.
DmarDecodeResult DecodeDmar(std::span<const std::uint8_t> table) {
  DmarDecodeResult result{DecodeDmarTable(table), {}, {}};
  result.text = DmarText(result.decoding);
  for (const DmarProblem& p : result.decoding.problems) {
    result.problems.push_back(p.Text());
  }
  return result;
}

} // namespace dmarsim
