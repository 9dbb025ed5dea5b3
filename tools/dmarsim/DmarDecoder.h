// Host-side reader for DMAR table images: turns any byte image, however damaged, into plain
// records (the header fields, the remapping structures with their fields and device scopes,
// and each place where the bytes do not add up), and renders them as the readable decode.
// Used by `dmarsim decode FILE`, by the lint, by `diff` and by `dmarsim run`'s reports.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dmar/DmarTable.h" // the structure types, their names and fixed sizes

namespace dmarsim {

// The 48-byte header. `present` is false when the image is shorter than that; the fields a
// shorter image holds are still read (the rest are 0).
struct DmarHeader {
  bool present = false;
  std::string signature; // the raw bytes of each text field
  std::uint32_t length = 0;
  std::uint8_t revision = 0;
  std::uint8_t checksum = 0;
  std::string oemId;
  std::string oemTableId;
  std::uint32_t oemRevision = 0;
  std::uint32_t creatorId = 0;
  std::uint32_t creatorRevision = 0;
  std::uint8_t hostAddressWidth = 0; // the field: the width in bits minus one
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> reserved; // bytes 38-47 as far as the image holds them
};

struct DmarScope {
  std::size_t offset = 0;
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t flags = 0; // byte 2
  std::uint8_t reserved = 0;
  std::uint8_t enumerationId = 0;
  std::uint8_t startBus = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> path; // (device, function) pairs
};

// One remapping structure. Which fields mean something depends on the type: DRHD flags, size,
// segment, registerBase; RMRR segment, baseAddress, limitAddress; ATSR and SATC flags,
// segment; RHSA registerBase, proximityDomain; ANDD deviceNumber, objectName.
struct DmarStructure {
  enum class Shape {
    kDecoded,     // the fixed part was read
    kShortHeader, // Length below 4: the walk stopped here
    kTooShort,    // Length below the type's fixed part
    kFixedCut,    // the table ends inside the fixed part
    kUnknownType, // a type this decoder does not interpret: raw bytes only
  };
  std::size_t offset = 0;
  std::uint16_t type = 0;
  std::uint16_t length = 0;
  Shape shape = Shape::kDecoded;
  bool cut = false; // the table ends inside the structure

  std::uint8_t flags = 0;
  std::uint8_t size = 0;
  std::uint16_t segment = 0;
  std::uint64_t registerBase = 0;
  std::uint64_t baseAddress = 0;
  std::uint64_t limitAddress = 0;
  std::uint32_t proximityDomain = 0;
  std::uint8_t deviceNumber = 0;
  std::string objectName;
  std::uint32_t reserved = 0; // the reserved field of the fixed part
  std::vector<DmarScope> scopes;
  std::size_t cutScopeAt = 0;    // not 0: the table ends inside the device scope there
  std::vector<std::uint8_t> raw; // the bytes after the structure header, for unknown types
};

// Where the bytes do not add up. `id` names the kind (the lint's identifier for it); the
// message starts with no offset. The place says where the decode shows it.
struct DmarProblem {
  enum class Place { kHeader, kStructure, kWalkEnd, kCrossCheck };
  std::size_t offset = 0;
  std::string id;
  std::string message;
  Place place = Place::kHeader;
  std::size_t structure = 0; // kStructure: index into structures
  std::size_t after = 0;     // kStructure: shown after this many of its scopes; one more than
                             // it has: after the whole structure

  std::string Text() const; // "[0B0h] message"
};

struct DmarDecoding {
  std::size_t fileSize = 0;
  bool complete = false; // the header Length lies within the file
  std::uint8_t sum = 0;  // of the bytes the walk covers
  DmarHeader header;
  std::vector<DmarStructure> structures;
  std::vector<DmarProblem> problems;
  bool ok() const { return problems.empty(); }
};

// Decodes any byte image; reads never leave `table`.
DmarDecoding DecodeDmarTable(std::span<const std::uint8_t> table);

// The readable decode: every field of the header and structures, each problem where it is.
std::string DmarText(const DmarDecoding& decoding);

// "DRHD", "RMRR", ... for the types this decoder knows, else "type N".
std::string DmarStructureName(std::uint32_t type);
// "PCI Endpoint Device", ... for scope types 1 to 5, else "reserved".
const char* DmarScopeName(std::uint8_t type);
// A text field quoted, bytes that are not printable ASCII (and the quote) as \xNN.
std::string DmarQuoted(const std::string& field);
// "00:1C.0 -> 00.0", or "(none)" for an empty path.
std::string DmarScopePath(const DmarScope& scope);
// The flags of the header, or of a structure of this type, with their bits named: "0x05
// (INTR_REMAP, DMA_CTRL_PLATFORM_OPT_IN)", bits without a name as "reserved 0x..".
inline constexpr std::uint32_t kDmarHeaderFlags = 0xFFFFFFFF; // the header's, as a type
std::string DmarFlagText(std::uint32_t flags, std::uint32_t type);
// The names alone ("INCLUDE_PCI_ALL"; "reserved 0x02" for a bit without one).
std::vector<std::string> DmarFlagNames(std::uint32_t flags, std::uint32_t type);
// The header's host address width field with its width in bits: "45 (46-bit DMA addressing)".
std::string DmarWidthText(std::uint8_t field);

// The decoding and its text together, for callers that want both.
struct DmarDecodeResult {
  DmarDecoding decoding;
  std::string text;
  std::vector<std::string> problems; // each problem's Text(), in order
  bool ok() const { return problems.empty(); }
};
DmarDecodeResult DecodeDmar(std::span<const std::uint8_t> table);

} // namespace dmarsim
