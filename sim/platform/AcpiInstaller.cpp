#include "sim/platform/AcpiInstaller.h"

#include <cstring>
#include <numeric>

namespace sim {

std::uint8_t AcpiChecksum(const std::vector<std::uint8_t>& table) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < table.size(); i++) {
    if (i != 9) {
      sum = static_cast<std::uint8_t>(sum + table[i]);
    }
  }
  return static_cast<std::uint8_t>(0x100 - sum);
}

FetchResult FetchDmarTable(Boot& boot) {
  FetchResult result;
  DMA_REMAP_PROTOCOL* protocol = boot.protocol();
  if (protocol == nullptr) {
    result.status = EFI_NOT_FOUND;
    return result;
  }
  result.attempted = true;
  boot.OnProcessor([&] {
    VOID* address = nullptr;
    result.status = protocol->GetDmarTable(protocol, &address);
    result.address = address;
  });
  if (EFI_ERROR(result.status) || result.address == nullptr) {
    return result;
  }
  // The installer trusts the header Length no further than the driver's 4 KiB buffer.
  const auto* bytes = static_cast<const std::uint8_t*>(result.address);
  std::uint32_t length;
  std::memcpy(&length, bytes + 4, sizeof(length));
  length = std::min<std::uint32_t>(length, 4096);
  result.table.assign(bytes, bytes + length);
  if (result.table.size() > 9) {
    result.table[9] = AcpiChecksum(result.table);
  }
  return result;
}

} // namespace sim
