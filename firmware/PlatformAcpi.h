// Replaces the firmware's own DMAR with the driver's: the firmware's table is found
// through the ACPI SDT protocol and uninstalled by its key, ours installed through the
// ACPI table protocol (which completes its checksum).
#pragma once

#include "Protocol/AcpiTable.h"

// Prints one line per step; returns the installation's status.
EFI_STATUS ReplaceFirmwareDmar(const EFI_ACPI_SDT_HEADER* Table);
