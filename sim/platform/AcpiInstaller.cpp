/*
 * Plays the consumer of the DMAR table: it copies the protocol record, calls the driver's function
 * on the simulated processor, then copies the returned table and completes byte 9 in that copy.
 * The driver's own table is left unchanged.
 */
#include "sim/platform/AcpiInstaller.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "sim/Text.h"

namespace sim {

std::uint8_t AcpiChecksum(const std::vector<std::uint8_t>& table) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < table.size(); i++) {
    if (i != 9) {
      sum = static_cast<std::uint8_t>(sum + table[i]);
    }
  }
  // Byte 9 is left out of the sum, so its old value has no effect. A sum of 0x34 gives 0xCC, and a
  // sum of 0 wraps to 0.
  return static_cast<std::uint8_t>(0x100 - sum);
}

FetchResult FetchDmarTable(DMA_REMAP_PROTOCOL* protocol, Processor& cpu, DriverMemory& memory) {
  FetchResult result;
  if (protocol == nullptr) {
    result.status = EFI_NOT_FOUND;
    return result;
  }
  result.attempted = true;
  DMA_REMAP_PROTOCOL record;
  if (!memory.Read(protocol, &record, "the DMA_REMAP_PROTOCOL record for GetDmarTable") ||
      !memory.Code(reinterpret_cast<const void*>(record.GetDmarTable),
                   "the DMA_REMAP_PROTOCOL record's GetDmarTable")) {
    result.status = EFI_ABORTED;
    return result;
  }
  cpu.Run([&] {
    VOID* address = nullptr;
    result.status = record.GetDmarTable(protocol, &address);
    result.address = address;
  });
  // From here on the status stays what the driver returned, so a table that cannot be read shows
  // as an empty vector.
  if (EFI_ERROR(result.status) || result.address == nullptr) {
    return result;
  }
  // The installer trusts the header Length no further than the driver's 4 KiB buffer.
  const auto* bytes = static_cast<const std::uint8_t*>(result.address);
  std::uint32_t length;
  const std::string what =
      Sprintf("the table GetDmarTable returned at 0x%016llX",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(bytes)));
  if (!memory.Read(bytes + 4, &length, what)) {
    return result;
  }
  length = std::min<std::uint32_t>(length, 4096);
  result.table.resize(length);
  if (!memory.Read(bytes, result.table.data(), length, what)) {
    result.table.clear();
    return result;
  }
  // A copy of nine bytes or fewer has no checksum byte to fill in.
  if (result.table.size() > 9) {
    result.table[9] = AcpiChecksum(result.table);
  }
  return result;
}

} // namespace sim
