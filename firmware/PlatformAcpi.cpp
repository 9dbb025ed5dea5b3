/*
 * Swaps one ACPI table for another in a single pass: search by signature, uninstall by key,
 * install the replacement. Only a missing ACPI table protocol ends it early. Without the SDT
 * protocol, without a match or after a failed uninstall, it still installs the new table, and the
 * returned status is that of the installation alone.
 */
#include "firmware/PlatformAcpi.h"

#include "Library/UefiBootServicesTableLib.h"
#include "firmware/PlatformConsole.h"

namespace {

// Little-endian: the low byte 0x44 is 'D', the first character in memory.
constexpr UINT32 DMAR_SIGNATURE = 0x52414D44; // "DMAR"

} // namespace

EFI_STATUS ReplaceFirmwareDmar(const EFI_ACPI_SDT_HEADER* Table) {
  EFI_ACPI_TABLE_PROTOCOL* AcpiTable = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr,
                                          reinterpret_cast<VOID**>(&AcpiTable));
  PlatformPrint("Platform: locate the ACPI table protocol: %r\n", Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_ACPI_SDT_PROTOCOL* Sdt = nullptr;
  Status = gBS->LocateProtocol(&gEfiAcpiSdtProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Sdt));
  PlatformPrint("Platform: locate the ACPI SDT protocol: %r\n", Status);
  if (!EFI_ERROR(Status)) {
    UINTN Key = 0;
    EFI_STATUS Found = EFI_NOT_FOUND;
    for (UINTN Index = 0;; Index++) {
      EFI_ACPI_SDT_HEADER* Installed = nullptr;
      EFI_ACPI_TABLE_VERSION Version = 0;
      // An error marks the end of the table list. On a match, Key still belongs to the table just
      // examined.
      if (EFI_ERROR(Sdt->GetAcpiTable(Index, &Installed, &Version, &Key))) {
        break;
      }
      if (Installed != nullptr && Installed->Signature == DMAR_SIGNATURE) {
        Found = EFI_SUCCESS;
        break;
      }
    }
    PlatformPrint("Platform: find the firmware's DMAR: %r\n", Found);
    if (!EFI_ERROR(Found)) {
      Status = AcpiTable->UninstallAcpiTable(AcpiTable, Key);
      PlatformPrint("Platform: uninstall the firmware's DMAR: %r\n", Status);
    }
  }
  UINTN NewKey = 0;
  Status = AcpiTable->InstallAcpiTable(AcpiTable, Table, Table->Length, &NewKey);
  PlatformPrint("Platform: install the driver's DMAR (%d bytes): %r\n", Table->Length, Status);
  return Status;
}
