// EFI_ACPI_TABLE_PROTOCOL (install and uninstall ACPI tables) and EFI_ACPI_SDT_PROTOCOL
// (walk the installed ones), with the common ACPI table header.
#pragma once

#include "Uefi/UefiBaseType.h"

// Declares the binary interface for adding, removing and enumerating ACPI tables. A caller passes
// a complete table, which starts with EFI_ACPI_SDT_HEADER, to InstallAcpiTable and keeps the
// returned TableKey, because UninstallAcpiTable identifies the table by that key. GetAcpiTable
// hands out the same kind of key for tables already installed, so a table found by enumeration can
// be removed too.
inline constexpr EFI_GUID gEfiAcpiTableProtocolGuid = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};
inline constexpr EFI_GUID gEfiAcpiSdtProtocolGuid = {
    0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};

// Length covers the whole table, header included, and Checksum makes all Length bytes sum to 0
// modulo 256: if the others sum to 0x1F4, it is 0x0C.
struct EFI_ACPI_SDT_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_SDT_HEADER) == 36);
static_assert(OFFSET_OF(EFI_ACPI_SDT_HEADER, OemRevision) == 24);

struct EFI_ACPI_TABLE_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL* This,
                                                              const VOID* AcpiTableBuffer,
                                                              UINTN AcpiTableBufferSize,
                                                              UINTN* TableKey);
typedef EFI_STATUS(EFIAPI* EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL* This,
                                                                UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16);

typedef UINT32 EFI_ACPI_TABLE_VERSION;

// The SDT operations take no This.
typedef EFI_STATUS(EFIAPI* EFI_ACPI_GET_ACPI_TABLE2)(UINTN Index, EFI_ACPI_SDT_HEADER** Table,
                                                     EFI_ACPI_TABLE_VERSION* Version,
                                                     UINTN* TableKey);

struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  // Index starts at 0; a walk adds 1 per call until the status is EFI_NOT_FOUND.
  EFI_ACPI_GET_ACPI_TABLE2 GetAcpiTable;
  VOID* RegisterNotify;
  VOID* Open;
  VOID* OpenSdt;
  VOID* Close;
  VOID* GetChild;
  VOID* GetOption;
  VOID* SetOption;
  VOID* FindPath;
};
static_assert(OFFSET_OF(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 8);
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 80);
