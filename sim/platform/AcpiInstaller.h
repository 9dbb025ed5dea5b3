// The ACPI installer's part in the boot: fetches the DMAR table through the protocol,
// copies it and completes the checksum in its copy.
#pragma once

#include "sim/Boot.h"

namespace sim {

FetchResult FetchDmarTable(Boot& boot);
// The byte that makes the table's byte sum 0.
std::uint8_t AcpiChecksum(const std::vector<std::uint8_t>& table);

} // namespace sim
