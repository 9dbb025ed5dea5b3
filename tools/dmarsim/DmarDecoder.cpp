#include "tools/dmarsim/DmarDecoder.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace dmarsim {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kScopeHeaderSize = 6;

// Little-endian reads from a byte image. A read that would leave the image yields 0; callers
// check the bounds first, this only keeps a missed check from becoming an out-of-bounds read.
template <typename T>
T ReadLe(Bytes bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
    return 0;
  }
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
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

bool Fits(Bytes b, std::size_t off, std::size_t n) {
  return off <= b.size() && n <= b.size() - off;
}

[[gnu::format(printf, 1, 2)]] std::string Fmt(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) {
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  va_end(args);
  return out;
}

std::string Off(std::size_t offset) {
  return Fmt("[%03zXh]", offset);
}

bool Printable(std::uint8_t c) {
  return c >= 0x20 && c < 0x7F;
}

// Quoted text of a field; bytes that are not printable ASCII, and the quote, show as \xNN.
std::string Quoted(Bytes field) {
  std::string out = "\"";
  for (std::uint8_t c : field) {
    if (Printable(c) && c != '"') {
      out += static_cast<char>(c);
    } else {
      out += Fmt("\\x%02X", c);
    }
  }
  return out + "\"";
}

struct FlagName {
  std::uint32_t bit;
  const char* name;
};

constexpr std::array<FlagName, 3> kHeaderFlags{{
    {0x01, "INTR_REMAP"},
    {0x02, "X2APIC_OPT_OUT"},
    {0x04, "DMA_CTRL_PLATFORM_OPT_IN"},
}};
constexpr std::array<FlagName, 1> kDrhdFlags{{{0x01, "INCLUDE_PCI_ALL"}}};
constexpr std::array<FlagName, 1> kAtsrFlags{{{0x01, "ALL_PORTS"}}};
constexpr std::array<FlagName, 1> kSatcFlags{{{0x01, "ATC_REQUIRED"}}};

// "0x05 (INTR_REMAP, DMA_CTRL_PLATFORM_OPT_IN)"; bits without a name show as "reserved 0x..".
std::string FlagText(std::uint32_t value, std::span<const FlagName> names) {
  std::string out = Fmt("0x%02X", value);
  std::string list;
  std::uint32_t rest = value;
  for (const FlagName& f : names) {
    if (value & f.bit) {
      list += (list.empty() ? "" : ", ") + std::string(f.name);
      rest &= ~f.bit;
    }
  }
  if (rest != 0) {
    list += (list.empty() ? "" : ", ") + Fmt("reserved 0x%02X", rest);
  }
  return list.empty() ? out : out + " (" + list + ")";
}

std::string SizeText(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    return Fmt("%llu MiB", static_cast<unsigned long long>(bytes >> 20));
  }
  if (bytes % 1024 == 0) {
    return Fmt("%llu KiB", static_cast<unsigned long long>(bytes >> 10));
  }
  return Fmt("%llu bytes", static_cast<unsigned long long>(bytes));
}

enum StructType : std::uint16_t {
  kDrhd = 0,
  kRmrr = 1,
  kAtsr = 2,
  kRhsa = 3,
  kAndd = 4,
  kSatc = 5
};

struct StructInfo {
  const char* name;
  std::size_t fixedSize; // bytes before the device scopes (or before the name, for ANDD)
  bool hasScopes;
};

constexpr std::array<StructInfo, 6> kStructs{{
    {"DRHD", 16, true},
    {"RMRR", 24, true},
    {"ATSR", 8, true},
    {"RHSA", 20, false},
    {"ANDD", 8, false},
    {"SATC", 8, true},
}};

constexpr std::array<const char*, 6> kScopeNames{
    "reserved", "PCI Endpoint Device", "PCI Sub-hierarchy",
    "IOAPIC",   "MSI Capable HPET",    "ACPI Namespace Device",
};

class Decoder {
public:
  explicit Decoder(Bytes file) : file_(file) {}

  DmarDecodeResult Run() {
    if (DecodeHeader()) {
      WalkStructures();
      CrossCheck();
    }
    Summary();
    return {std::move(text_), std::move(problems_)};
  }

private:
  struct Drhd {
    std::size_t offset;
    std::uint16_t segment;
    bool pciAll;
    std::uint64_t base;
  };
  struct Rhsa {
    std::size_t offset;
    std::uint64_t base;
  };

  void Line(const std::string& s) { text_ += s + "\n"; }

  void Problem(std::size_t offset, const std::string& what, const char* indent = "") {
    problems_.push_back(Off(offset) + " " + what);
    Line(std::string(indent) + "PROBLEM " + problems_.back());
  }

  void Field(std::size_t offset, const char* label, const std::string& value) {
    Line(Fmt("%s %-19s %s", Off(offset).c_str(), label, value.c_str()));
  }

  // Prints the 48-byte header and settles where the structure walk ends. Returns false when the
  // file is too short to hold any structure.
  bool DecodeHeader() {
    const std::size_t size = file_.size();
    Line(Fmt("DMAR table image, %zu bytes", size));
    auto has = [&](std::size_t off, std::size_t n) { return Fits(file_, off, n); };

    // The walk ends at the header Length when the file holds it, else at the end of the file.
    const std::uint32_t length = Read32(file_, 4);
    const bool complete = length <= size;
    end_ = length >= kHeaderSize && complete ? length : size;
    table_ = file_.first(end_);
    std::uint8_t sum = 0;
    for (std::uint8_t c : table_) {
      sum = static_cast<std::uint8_t>(sum + c);
    }

    if (has(0, 4)) {
      Field(0, "Signature", Quoted(file_.subspan(0, 4)));
    }
    if (has(4, 4)) {
      Field(4, "Length", Fmt("%u (0x%X)", length, length));
    }
    if (has(8, 1)) {
      Field(8, "Revision", Fmt("%u", Read8(file_, 8)));
    }
    if (has(9, 1)) {
      std::string verdict;
      if (size >= kHeaderSize) {
        verdict = !complete  ? "  (not checked: the table is incomplete)"
                  : sum == 0 ? "  (table sums to 0)"
                             : Fmt("  (table sums to 0x%02X)", sum);
      }
      Field(9, "Checksum", Fmt("0x%02X", Read8(file_, 9)) + verdict);
    }
    if (has(10, 6)) {
      Field(10, "OEM ID", Quoted(file_.subspan(10, 6)));
    }
    if (has(16, 8)) {
      Field(16, "OEM Table ID", Quoted(file_.subspan(16, 8)));
    }
    if (has(24, 4)) {
      Field(24, "OEM Revision", Fmt("0x%08X", Read32(file_, 24)));
    }
    if (has(28, 4)) {
      Bytes id = file_.subspan(28, 4);
      std::string value = Fmt("0x%08X", Read32(file_, 28));
      bool printable = true;
      for (std::uint8_t c : id) {
        printable = printable && Printable(c);
      }
      Field(28, "Creator ID", printable ? value + " " + Quoted(id) : value);
    }
    if (has(32, 4)) {
      Field(32, "Creator Revision", Fmt("0x%08X", Read32(file_, 32)));
    }
    if (has(36, 1)) {
      const unsigned haw = Read8(file_, 36);
      Field(36, "Host Address Width", Fmt("%u (%u-bit DMA addressing)", haw, haw + 1));
    }
    if (has(37, 1)) {
      Field(37, "Flags", FlagText(Read8(file_, 37), kHeaderFlags));
    }
    if (has(38, 10)) {
      Bytes reserved = file_.subspan(38, 10);
      std::string dump;
      bool zero = true;
      for (std::uint8_t c : reserved) {
        dump += Fmt("%s%02X", dump.empty() ? "" : " ", c);
        zero = zero && c == 0;
      }
      if (!zero) {
        Field(38, "Reserved", dump);
      }
    }

    if (size < kHeaderSize) {
      Problem(0,
              Fmt("file is %zu bytes, shorter than the %zu-byte DMAR header", size, kHeaderSize));
      return false;
    }
    if (Read32(file_, 0) != 0x52414D44) {
      Problem(0, "signature " + Quoted(file_.subspan(0, 4)) + " is not \"DMAR\"");
    }

    if (length < kHeaderSize) {
      Problem(4, Fmt("header Length %u is smaller than the %zu-byte DMAR header; walking the "
                     "%zu bytes of the file",
                     length, kHeaderSize, size));
    } else if (length > size) {
      Problem(4, Fmt("header Length %u is larger than the file (%zu bytes); %zu bytes missing",
                     length, size, length - size));
    } else if (length < size) {
      Problem(4, Fmt("header Length %u is smaller than the file (%zu bytes); %zu bytes from "
                     "%03zXh on are not part of the table",
                     length, size, size - length, static_cast<std::size_t>(length)));
    }
    if (complete && sum != 0) {
      const auto fix = static_cast<std::uint8_t>(Read8(table_, 9) - sum);
      Problem(9, Fmt("checksum wrong: sum is 0x%02X, expected 0 (checksum byte 0x%02X would "
                     "make it 0)",
                     sum, fix));
    }
    return true;
  }

  void WalkStructures() {
    std::size_t off = kHeaderSize;
    int lastType = -1;
    std::size_t lastOffset = 0;
    Line("");
    while (off < end_) {
      const std::size_t left = end_ - off;
      if (left < 4) {
        Problem(off, Fmt("%zu byte%s left after the last structure, too short for a structure "
                         "header",
                         left, left == 1 ? "" : "s"));
        return;
      }
      const std::uint16_t type = Read16(table_, off);
      const std::uint16_t length = Read16(table_, off + 2);
      const std::string name = type < kStructs.size() ? kStructs[type].name : Fmt("type %u", type);
      if (length < 4) {
        Line(Fmt("%s %s  length %u", Off(off).c_str(), name.c_str(), length));
        Problem(off,
                Fmt("%s length %u is less than 4; walk stops, %zu bytes not decoded", name.c_str(),
                    length, left),
                "       ");
        return;
      }
      const bool cut = length > left;
      const std::size_t avail = cut ? left : length;
      if (type < kStructs.size()) {
        DecodeKnown(off, static_cast<StructType>(type), length, avail);
      } else {
        ++counts_[kStructs.size()];
        Line(Fmt("%s unknown type %u, length %u: skipped", Off(off).c_str(), type, length));
        Dump(off + 4, off + avail);
      }
      if (lastType > static_cast<int>(type)) {
        const std::string prev = lastType < static_cast<int>(kStructs.size())
                                     ? kStructs[lastType].name
                                     : Fmt("type %d structure", lastType);
        Problem(off,
                Fmt("%s follows the %s at %03zXh; structures are not in type order", name.c_str(),
                    prev.c_str(), lastOffset),
                "       ");
      }
      lastType = type;
      lastOffset = off;
      if (cut) {
        Problem(off,
                Fmt("%s length %u runs past the end of the table at %03zXh", name.c_str(), length,
                    end_),
                "       ");
        return;
      }
      off += length;
    }
  }

  // Raw bytes of a structure this decoder does not interpret, 16 to a line.
  void Dump(std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; p += 16) {
      std::string line = "       " + Off(p);
      for (std::size_t i = p; i < end && i < p + 16; ++i) {
        line += Fmt(" %02X", Read8(table_, i));
      }
      Line(line);
    }
  }

  void DecodeKnown(std::size_t off, StructType type, std::uint16_t length, std::size_t avail) {
    const StructInfo& info = kStructs[type];
    ++counts_[type];
    const std::string head = Fmt("%s %s  length %-3u", Off(off).c_str(), info.name, length);
    if (length < info.fixedSize) {
      Line(head + "  too short to decode");
      Problem(off,
              Fmt("%s length %u is shorter than its %zu-byte fixed part", info.name, length,
                  info.fixedSize),
              "       ");
      return;
    }
    if (avail < info.fixedSize) {
      Line(head + "  fixed part cut off by the end of the table");
      return;
    }

    switch (type) {
    case kDrhd: {
      const std::uint8_t flags = Read8(table_, off + 4);
      const std::uint8_t size = Read8(table_, off + 5);
      const std::uint16_t segment = Read16(table_, off + 6);
      const std::uint64_t base = Read64(table_, off + 8);
      std::string sizeText = Fmt("size 0x%02X (2^%u pages, %s", size, size & 0xFu,
                                 SizeText(std::uint64_t{4096} << (size & 0xFu)).c_str());
      if (size & 0xF0) {
        sizeText += Fmt(", reserved bits 0x%02X", size & 0xF0u);
      }
      sizeText += ")";
      Line(Fmt("%s  flags %s  %s  segment %u  register base 0x%016llX", head.c_str(),
               FlagText(flags, kDrhdFlags).c_str(), sizeText.c_str(), segment,
               static_cast<unsigned long long>(base)));
      for (const Drhd& d : drhds_) {
        if (d.pciAll && d.segment == segment) {
          Problem(off,
                  Fmt("DRHD for segment %u follows the INCLUDE_PCI_ALL DRHD at %03zXh, which "
                      "must be the last DRHD of its segment",
                      segment, d.offset),
                  "       ");
          break;
        }
      }
      drhds_.push_back({off, segment, (flags & 1) != 0, base});
      break;
    }
    case kRmrr: {
      const std::uint16_t reserved = Read16(table_, off + 4);
      const std::uint16_t segment = Read16(table_, off + 6);
      const std::uint64_t base = Read64(table_, off + 8);
      const std::uint64_t limit = Read64(table_, off + 16);
      std::string line =
          head + Fmt("  segment %u  base 0x%016llX  limit 0x%016llX", segment,
                     static_cast<unsigned long long>(base), static_cast<unsigned long long>(limit));
      if (limit >= base && limit - base != UINT64_MAX) {
        line += " (" + SizeText(limit - base + 1) + ")";
      }
      if (reserved != 0) {
        line += Fmt("  reserved 0x%04X", reserved);
      }
      Line(line);
      if (limit < base) {
        Problem(off, "RMRR limit is below its base", "       ");
      } else if ((base & 0xFFF) != 0 || (limit & 0xFFF) != 0xFFF) {
        Problem(off,
                Fmt("RMRR region 0x%llX-0x%llX does not cover whole 4 KiB pages",
                    static_cast<unsigned long long>(base), static_cast<unsigned long long>(limit)),
                "       ");
      }
      break;
    }
    case kAtsr:
    case kSatc: {
      const std::uint8_t flags = Read8(table_, off + 4);
      const std::uint8_t reserved = Read8(table_, off + 5);
      const std::uint16_t segment = Read16(table_, off + 6);
      std::string line =
          head + Fmt("  flags %s  segment %u",
                     FlagText(flags, type == kAtsr ? std::span<const FlagName>(kAtsrFlags)
                                                   : std::span<const FlagName>(kSatcFlags))
                         .c_str(),
                     segment);
      if (reserved != 0) {
        line += Fmt("  reserved 0x%02X", reserved);
      }
      Line(line);
      break;
    }
    case kRhsa: {
      const std::uint32_t reserved = Read32(table_, off + 4);
      const std::uint64_t base = Read64(table_, off + 8);
      const std::uint32_t domain = Read32(table_, off + 16);
      std::string line = head + Fmt("  register base 0x%016llX  proximity domain %u",
                                    static_cast<unsigned long long>(base), domain);
      if (reserved != 0) {
        line += Fmt("  reserved 0x%08X", reserved);
      }
      Line(line);
      rhsas_.push_back({off, base});
      if (length > info.fixedSize) {
        Problem(off, Fmt("RHSA length %u, expected %zu", length, info.fixedSize), "       ");
      }
      break;
    }
    case kAndd: {
      const std::uint32_t reserved = Read32(table_, off + 4) & 0xFFFFFF;
      const std::uint8_t number = Read8(table_, off + 7);
      Bytes rest = table_.subspan(off + info.fixedSize, avail - info.fixedSize);
      std::size_t nameLength = 0;
      while (nameLength < rest.size() && rest[nameLength] != 0) {
        ++nameLength;
      }
      std::string line = head + Fmt("  ACPI device number %u  object name %s", number,
                                    Quoted(rest.first(nameLength)).c_str());
      if (reserved != 0) {
        line += Fmt("  reserved 0x%06X", reserved);
      }
      Line(line);
      if (nameLength == rest.size() && avail == length) {
        Problem(off, "ANDD object name is not NUL-terminated within the structure", "       ");
      }
      break;
    }
    }

    if (info.hasScopes) {
      WalkScopes(info.name, off + info.fixedSize, off + avail, avail < length);
    }
  }

  // Device-scope entries fill [begin, end) exactly. `cut` is set when the table ends inside the
  // owning structure; that is reported once, for the structure.
  void WalkScopes(const char* owner, std::size_t begin, std::size_t end, bool cut) {
    constexpr const char* kIndent = "       ";
    std::size_t p = begin;
    while (p < end) {
      const std::size_t left = end - p;
      if (left < 2) {
        if (!cut) {
          Problem(
              p, Fmt("1 byte left at the end of the %s, too short for a device scope entry", owner),
              kIndent);
        }
        return;
      }
      const std::uint8_t type = Read8(table_, p);
      const std::uint8_t length = Read8(table_, p + 1);
      if (length < kScopeHeaderSize) {
        Problem(p,
                Fmt("device scope length %u is less than %zu; scope walk stops, %zu bytes of "
                    "the %s not decoded",
                    length, kScopeHeaderSize, left, owner),
                kIndent);
        return;
      }
      if (length > left) {
        if (cut) {
          Line(Fmt("%s%s device scope cut off by the end of the table", kIndent, Off(p).c_str()));
        } else {
          Problem(p,
                  Fmt("device scope length %u runs past the end of its %s at %03zXh", length, owner,
                      end),
                  kIndent);
        }
        return;
      }
      ++scopes_;
      const std::uint8_t flags = Read8(table_, p + 2);
      const std::uint8_t reserved = Read8(table_, p + 3);
      const std::uint8_t enumId = Read8(table_, p + 4);
      const std::uint8_t bus = Read8(table_, p + 5);
      std::string line = Fmt("%s%s type %u %-21s  length %u", kIndent, Off(p).c_str(), type,
                             type < kScopeNames.size() ? kScopeNames[type] : "reserved", length);
      if (flags != 0) {
        line += Fmt("  flags 0x%02X", flags);
      }
      if (reserved != 0) {
        line += Fmt("  reserved 0x%02X", reserved);
      }
      line += Fmt("  enumeration ID 0x%02X  start bus 0x%02X  path ", enumId, bus);
      const std::size_t pathBytes = length - kScopeHeaderSize;
      for (std::size_t i = 0; i + 1 < pathBytes; i += 2) {
        const std::uint8_t dev = Read8(table_, p + 6 + i);
        const std::uint8_t fn = Read8(table_, p + 7 + i);
        line += i == 0 ? Fmt("%02X:%02X.%X", bus, dev, fn) : Fmt(" -> %02X.%X", dev, fn);
      }
      if (pathBytes < 2) {
        line += "(none)";
      }
      Line(line);
      if (pathBytes == 0) {
        Problem(p, "device scope has no path", kIndent);
      } else if (pathBytes % 2 != 0) {
        Problem(p,
                Fmt("device scope length %u leaves an odd number of path bytes (%zu)", length,
                    pathBytes),
                kIndent);
      }
      p += length;
    }
  }

  // Checks that need the whole walk: every RHSA names the register base of some DRHD.
  void CrossCheck() {
    bool header = false;
    for (const Rhsa& r : rhsas_) {
      bool found = false;
      for (const Drhd& d : drhds_) {
        found = found || d.base == r.base;
      }
      if (!found) {
        if (!header) {
          Line("");
          header = true;
        }
        Problem(r.offset, Fmt("RHSA register base 0x%016llX matches no DRHD",
                              static_cast<unsigned long long>(r.base)));
      }
    }
  }

  void Summary() {
    Line("");
    Line(Fmt("Structures: %u DRHD, %u RMRR, %u ATSR, %u RHSA, %u ANDD, %u SATC, %u unknown; "
             "%u device scopes",
             counts_[kDrhd], counts_[kRmrr], counts_[kAtsr], counts_[kRhsa], counts_[kAndd],
             counts_[kSatc], counts_[kStructs.size()], scopes_));
    if (problems_.empty()) {
      Line("No problems found.");
    } else {
      Line(Fmt("%zu problem%s found.", problems_.size(), problems_.size() == 1 ? "" : "s"));
    }
  }

  Bytes file_;
  Bytes table_;
  std::size_t end_ = 0;
  std::string text_;
  std::vector<std::string> problems_;
  std::array<unsigned, kStructs.size() + 1> counts_{};
  unsigned scopes_ = 0;
  std::vector<Drhd> drhds_;
  std::vector<Rhsa> rhsas_;
};

} // namespace

DmarDecodeResult DecodeDmar(std::span<const std::uint8_t> table) {
  return Decoder(table).Run();
}

} // namespace dmarsim
