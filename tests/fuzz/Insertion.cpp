// Insertion sequences: records of every type, with descriptors and paths built from the
// input and laid out as a calling driver lays them out (each in its own allocation of
// exactly its size), go through InsertDmaRemap; GetDmarTable then must hand out a table
// that walks cleanly by its lengths, stays below 4096 bytes and holds exactly the accepted
// structures in publication order, each byte as the record asked for.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "Protocol/DmaRemap.h"
#include "sim/platform/RemapInserter.h"

namespace {

// Accepted structures start at this offset, so an empty table counts as 48 bytes and the final
// walk begins here.
constexpr std::size_t kHeaderLength = 48;
// The bound is exclusive: a table may reach 4095 bytes, and a record that would bring it to
// exactly 4096 is refused.
constexpr std::size_t kTableLimit = 4096;
// A descriptor's length is one byte and covers six fixed bytes plus two per pair: 124 pairs give
// 254, while 125 would give 256 and no longer fit.
constexpr std::size_t kMaxPairs = 124;

// One insertion as the caller owns it.
struct CallerRecord {
  std::uint32_t type = 0;
  // The record points at the scopes and the scopes point at these paths, so the whole struct must
  // outlive the insertion call. Moving it is fine, since the heap blocks keep their addresses.
  std::vector<std::unique_ptr<std::uint8_t[]>> paths;
  std::unique_ptr<DEVICE_SCOPE[]> scopes;
  std::unique_ptr<std::uint8_t[]> record;
};

// Entries are kept in arrival order; the final comparison relies on that within a pass.
struct Accepted {
  unsigned pass; // 0..6, the publication pass that selects it
  std::vector<std::uint8_t> bytes;
};

// Writes the low byte first and overwrites in place, so the vector must already reach past `at +
// 1`. The wider versions build on this one.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  Put16(out, at, static_cast<std::uint16_t>(value));
  Put16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}
void Put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  Put32(out, at, static_cast<std::uint32_t>(value));
  Put32(out, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The copy is shallow: pointers inside the record still refer to memory that the CallerRecord
// holds.
template <typename T>
std::unique_ptr<std::uint8_t[]> Own(const T& value) {
  auto bytes = std::make_unique<std::uint8_t[]>(sizeof(T));
  std::memcpy(bytes.get(), &value, sizeof(T));
  return bytes;
}

// Builds the caller's memory for one insertion and, beside it, the structure the table
// must then hold. `valid` is false when the record breaks a rule the driver checks.
CallerRecord Build(FuzzedDataProvider& in, std::vector<std::uint8_t>& expected, bool& valid,
                   unsigned& pass) {
  CallerRecord caller;
  // Repeated values weight the draw. Types 4, 6 and 0xFFFFFFFF, three draws in twelve, must be
  // refused.
  static constexpr std::uint32_t kTypes[] = {0, 1, 2, 3, 5, 0, 1, 2, 5, 4, 6, 0xFFFFFFFF};
  caller.type = in.PickValueInArray(kTypes);
  valid = caller.type <= 5 && caller.type != 4;
  // About one record in ten gets an arbitrary signature. `valid` ignores it, so the expected
  // status doesn't depend on the signature.
  const std::uint32_t signature = in.ConsumeProbability<float>() < 0.9f
                                      ? sim::DefaultRemapSignature(caller.type)
                                      : in.ConsumeIntegral<std::uint32_t>();
  const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t size = in.ConsumeIntegral<std::uint8_t>();
  const std::uint16_t segment = in.ConsumeIntegral<std::uint16_t>();
  const std::uint64_t base = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint64_t>();
  const std::uint64_t limit = in.ConsumeIntegral<std::uint64_t>();
  const std::uint32_t domain = in.ConsumeIntegral<std::uint32_t>();

  // Descriptors and their paths.
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 6);
  // The count stays nonzero while the pointer is null. With a count of zero the pointer is null as
  // well, but that record remains valid.
  const bool nullScopes = count != 0 && in.ConsumeProbability<float>() < 0.03f;
  std::vector<std::vector<std::uint8_t>> entries;
  if (count != 0) {
    caller.scopes = std::make_unique<DEVICE_SCOPE[]>(count);
  }
  // For the other types the expected descriptor holds zero here, whatever EnumerationId the caller
  // supplied.
  const bool keepsEnumeration =
      caller.type == DMA_REMAP_TYPE_DRHD || caller.type == DMA_REMAP_TYPE_SATC;
  for (std::size_t i = 0; i < count; i++) {
    DEVICE_SCOPE& scope = caller.scopes[i];
    scope.DeviceType = in.ConsumeIntegral<std::uint8_t>();
    scope.EnumerationId = in.ConsumeIntegral<std::uint8_t>();
    scope.StartBusNumber = in.ConsumeIntegral<std::uint8_t>();
    const bool nullPath = in.ConsumeProbability<float>() < 0.03f;
    const float length = in.ConsumeProbability<float>();
    // The rare first range straddles the 124-pair limit, so both the longest accepted paths and
    // the first refused ones occur.
    std::size_t pairs = length < 0.05f   ? in.ConsumeIntegralInRange<std::size_t>(120, 130)
                        : length < 0.35f ? in.ConsumeIntegralInRange<std::size_t>(9, 119)
                                         : in.ConsumeIntegralInRange<std::size_t>(0, 8);
    // The terminator sits in a device position; anything may follow it.
    const std::size_t trailing = in.ConsumeIntegralInRange<std::size_t>(1, 3);
    // `trailing` includes the terminator. When it is 1 the terminator is the last byte of the
    // allocation, and reading on past it leaves the block.
    auto path = std::make_unique<std::uint8_t[]>(2 * pairs + trailing);
    std::vector<std::uint8_t> entry = {
        scope.DeviceType,    6, 0, 0, keepsEnumeration ? scope.EnumerationId : std::uint8_t{0},
        scope.StartBusNumber};
    // Long paths follow a pattern from one byte, so a few records fill the table.
    const std::uint8_t pattern = pairs > 8 ? in.ConsumeIntegral<std::uint8_t>() : 0;
    for (std::size_t p = 0; p < pairs; p++) {
      std::uint8_t device =
          pairs > 8 ? static_cast<std::uint8_t>(pattern + p) : in.ConsumeIntegral<std::uint8_t>();
      // A device byte equal to the terminator would end the path early and make the expected entry
      // too long. Function bytes need no such change, as the terminator counts only in a device
      // position.
      if (device == PCI_PATH_END) {
        device = 0xFE;
      }
      const std::uint8_t function =
          pairs > 8 ? static_cast<std::uint8_t>(pattern ^ p) : in.ConsumeIntegral<std::uint8_t>();
      path[2 * p] = device;
      path[2 * p + 1] = function;
      entry.push_back(device);
      entry.push_back(function);
    }
    path[2 * pairs] = PCI_PATH_END;
    for (std::size_t t = 1; t < trailing; t++) {
      path[2 * pairs + t] = in.ConsumeIntegral<std::uint8_t>();
    }
    // Set once the pairs are in: two pairs give 10. From 125 pairs on the value wraps, but such an
    // entry never reaches a comparison, because its record is refused or, for RHSA, its entries
    // are dropped.
    entry[1] = static_cast<std::uint8_t>(entry.size());
    scope.PciPath = nullPath ? nullptr : path.get();
    if (nullPath || pairs > kMaxPairs) {
      valid = valid && caller.type == DMA_REMAP_TYPE_RHSA; // RHSA reads no descriptor
    }
    caller.paths.push_back(std::move(path));
    entries.push_back(std::move(entry));
  }
  const DEVICE_SCOPE* scopes = nullScopes ? nullptr : caller.scopes.get();
  if (nullScopes && caller.type != DMA_REMAP_TYPE_RHSA) {
    valid = false;
  }

  switch (caller.type) {
  case DMA_REMAP_TYPE_DRHD:
    caller.record = Own(DMAR_DRHD{signature, flags, size, segment, base, count, scopes});
    expected.assign(16, 0);
    expected[4] = flags;
    // Only the low four bits are expected in the table: a size of 0xA7 is stored as 0x07.
    expected[5] = size & 0x0F;
    Put16(expected, 6, segment);
    Put64(expected, 8, base);
    valid = valid && base != 0;
    // Units with flag bit 0 set are published after all those without it, whatever order they
    // arrived in.
    pass = (flags & 1) != 0 ? 1 : 0;
    break;
  case DMA_REMAP_TYPE_RMRR:
    caller.record = Own(DMAR_RMRR{signature, segment, base, limit, count, scopes});
    expected.assign(24, 0);
    Put16(expected, 6, segment);
    Put64(expected, 8, base);
    Put64(expected, 16, limit);
    // `valid` is left alone here, so a limit below the base or a base of zero is still expected to
    // be accepted.
    pass = 2;
    break;
  case DMA_REMAP_TYPE_RHSA:
    caller.record = Own(DMAR_RHSA{signature, base, domain});
    expected.assign(20, 0);
    Put64(expected, 8, base);
    Put32(expected, 16, domain);
    // The record has no descriptor fields, so the descriptors built above must not show up in the
    // expected bytes.
    entries.clear();
    pass = 5;
    break;
  default: // ATSR, SATC and the refused types share the ATSR layout
    caller.record = Own(DMAR_ATSR{signature, flags, segment, count, scopes});
    expected.assign(8, 0);
    expected[4] = flags;
    Put16(expected, 6, segment);
    // SATC ignores the flag for ordering; ATSR splits on bit 0 as DRHD does. The pass of a refused
    // type is never used.
    pass = caller.type == DMA_REMAP_TYPE_SATC ? 6 : ((flags & 1) != 0 ? 4 : 3);
    break;
  }
  // Has to follow the switch, whose `assign` calls reset the buffer.
  Put16(expected, 0, static_cast<std::uint16_t>(caller.type));
  for (const auto& entry : entries) {
    expected.insert(expected.end(), entry.begin(), entry.end());
  }
  // Comes last so that it covers the descriptors: an RMRR with one two-pair descriptor is 24 + 10
  // = 34 bytes.
  Put16(expected, 2, static_cast<std::uint16_t>(expected.size()));
  return caller;
}

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < size; i++) {
    std::snprintf(digits, sizeof(digits), "%02X ", bytes[i]);
    text += digits;
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  sim::Boot boot(fuzz::CachedProfile("[attributes]\npresent = false\n"),
                 {.image = fuzz::SharedImage()});
  boot.Start();
  DMA_REMAP_PROTOCOL* protocol = boot.protocol();
  FUZZ_CHECK(protocol != nullptr, "the entry installed no protocol");

  std::vector<Accepted> accepted;
  std::size_t length = kHeaderLength;
  // Half the time the table starts nearly full of RHSAs (20 bytes each), so the records
  // that follow meet its end.
  if (in.ConsumeBool()) {
    const std::size_t fill = in.ConsumeIntegralInRange<std::size_t>(0, kTableLimit / 20);
    // The loop stops at 202 records at most: 48 + 202 * 20 = 4088 bytes. Even the smallest
    // structure, an 8-byte ATSR, would then reach 4096 and be refused.
    for (std::size_t i = 0; i < fill && length + 20 < kTableLimit; i++) {
      const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0xFED00000 + i, static_cast<UINT32>(i)};
      EFI_STATUS status = EFI_NOT_STARTED;
      boot.OnProcessor([&] { status = protocol->InsertDmaRemap(protocol, 3, &rhsa); });
      FUZZ_CHECK(status == EFI_SUCCESS, "RHSA " + std::to_string(i));
      std::vector<std::uint8_t> bytes(20, 0);
      Put16(bytes, 0, 3);
      Put16(bytes, 2, 20);
      Put64(bytes, 8, rhsa.RegisterBaseAddress);
      Put32(bytes, 16, rhsa.ProximityDomain);
      // Pass 5 must match what Build assigns to RHSA, so these sort together with later ones.
      accepted.push_back({5, std::move(bytes)});
      length += 20;
    }
  }
  for (int call = 0; call < 160 && in.remaining_bytes() != 0; call++) {
    std::vector<std::uint8_t> expected;
    bool valid = false;
    unsigned pass = 0;
    CallerRecord caller = Build(in, expected, valid, pass);
    EFI_STATUS status = EFI_NOT_STARTED;
    FUZZ_CHECK(boot.OnProcessor([&] {
      status = protocol->InsertDmaRemap(protocol, caller.type, caller.record.get());
    }),
               "the insertion halted the machine");
    // Taken before `length` grows: at 4000 bytes a 94-byte structure fits and a 96-byte one does
    // not.
    const bool fits = length + expected.size() < kTableLimit;
    const std::string what = "type " + std::to_string(caller.type) + " status " +
                             std::to_string(status & 0xFF) + " length " +
                             std::to_string(expected.size());
    // The status follows from the record alone, whatever the table holds, except that a
    // sound record that does not fit is refused as too big.
    const bool unknownType = caller.type > 5 || caller.type == 4;
    // The type test must come first: refused types have only 8 expected bytes, so index 8 would
    // lie outside them.
    const bool noBase =
        caller.type == DMA_REMAP_TYPE_DRHD && std::memcmp(&expected[8], "\0\0\0\0\0\0\0\0", 8) == 0;
    // The order of the tests matters. A DRHD with a zero base and a null path must answer
    // EFI_UNSUPPORTED, and a malformed record is reported as invalid even when the table is full.
    const EFI_STATUS want = unknownType ? EFI_INVALID_PARAMETER
                            : noBase    ? EFI_UNSUPPORTED
                            : !valid    ? EFI_INVALID_PARAMETER
                            : !fits     ? EFI_OUT_OF_RESOURCES
                                        : EFI_SUCCESS;
    FUZZ_CHECK(status == want, what + ", expected status " + std::to_string(want & 0xFF));
    if (status == EFI_SUCCESS) {
      accepted.push_back({pass, std::move(expected)});
      // `expected` has been moved from, so the size is read from the stored copy. Refused records
      // add nothing, and a smaller one may still fit afterwards.
      length += accepted.back().bytes.size();
    }
  }

  VOID* address = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;
  FUZZ_CHECK(boot.OnProcessor([&] { status = protocol->GetDmarTable(protocol, &address); }),
             "the fetch halted the machine");
  if (accepted.empty()) {
    FUZZ_CHECK(status == EFI_UNSUPPORTED && address == nullptr, "an empty table was handed out");
    return 0;
  }
  FUZZ_CHECK(status == EFI_SUCCESS && address != nullptr, "no table for accepted structures");
  const auto* table = static_cast<const std::uint8_t*>(address);
  std::uint32_t tableLength = 0;
  std::memcpy(&tableLength, table + 4, sizeof(tableLength));
  // Checked before the walk, which uses this length as its bound.
  FUZZ_CHECK(tableLength == length,
             "Length " + std::to_string(tableLength) + " for " + std::to_string(length) + " bytes");
  FUZZ_CHECK(tableLength < kTableLimit, "table of 4096 bytes or more");
  FUZZ_CHECK(std::memcmp(table, "DMAR", 4) == 0, "header signature");

  // Publication order: by pass, arrival order within a pass.
  std::size_t offset = kHeaderLength;
  // Inserting an RHSA, a DRHD with flag 1 and a DRHD with flag 0 must yield the flag-0 DRHD, the
  // flag-1 DRHD, then the RHSA.
  for (unsigned pass = 0; pass < 7; pass++) {
    for (const Accepted& structure : accepted) {
      if (structure.pass != pass) {
        continue;
      }
      std::uint16_t walked = 0;
      std::memcpy(&walked, table + offset + 2, sizeof(walked));
      // The length read from the table is verified before it serves as the size of the comparison
      // and the step to the next structure.
      FUZZ_CHECK(walked == structure.bytes.size() && offset + walked <= tableLength,
                 "walk at " + std::to_string(offset));
      FUZZ_CHECK(std::memcmp(table + offset, structure.bytes.data(), walked) == 0,
                 "structure at " + std::to_string(offset) + ": " + Hex(table + offset, walked) +
                     "\n  expected " + Hex(structure.bytes.data(), walked));
      offset += walked;
    }
  }
  // Catches leftover bytes after the last expected structure.
  FUZZ_CHECK(offset == tableLength, "the walk ends at " + std::to_string(offset));
  return 0;
}
