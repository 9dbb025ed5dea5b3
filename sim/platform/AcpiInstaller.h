// The ACPI installer's part in the boot: fetches the DMAR table through the protocol,
// copies it and completes the checksum in its copy.
#pragma once

#include <cstdint>
#include <vector>

#include "Protocol/DmaRemap.h"
#include "sim/DriverMemory.h"
#include "sim/Processor.h"

namespace sim {

struct FetchResult {
  bool attempted = false;
  EFI_STATUS status = EFI_NOT_STARTED;
  void* address = nullptr;
  std::vector<std::uint8_t> table; // the installer's copy, checksum completed
  bool halted = false;             // the machine halted in the fetch
};

// protocol: the installed instance, or null. The record, the function it names and the
// table it returns are read through memory: a bad one halts the machine.
FetchResult FetchDmarTable(DMA_REMAP_PROTOCOL* protocol, Processor& cpu, DriverMemory& memory);
// The byte that makes the table's byte sum 0.
std::uint8_t AcpiChecksum(const std::vector<std::uint8_t>& table);

} // namespace sim
