// The dynamic PCDs the attribute overlay reads and writes, by token space and token.
#pragma once

#include "Uefi/UefiBaseType.h"

// The DMA-protection policy (8-bit): bit 0 selects the policy option, bit 1 is set
// when protection is armed.
inline constexpr EFI_GUID gDmaProtectionPolicyTokenSpaceGuid = {
    0xA9F8D54E, 0x1107, 0x4F0A, {0xAD, 0xD0, 0x45, 0x87, 0xE7, 0xA4, 0xA7, 0x35}};
constexpr UINTN PCD_DMA_PROTECTION_POLICY_TOKEN = 2;

// Set to true when the platform boots in legacy BIOS mode (Boolean).
inline constexpr EFI_GUID gLegacyBootTokenSpaceGuid = {
    0xFCDD2EFC, 0x6CA8, 0x4D0B, {0x9D, 0x00, 0x6F, 0x9C, 0xFA, 0x57, 0x8F, 0x98}};
constexpr UINTN PCD_LEGACY_BOOT_TOKEN = 0x44;

// ACPI feature switches (Boolean).
inline constexpr EFI_GUID gAcpiFeatureTokenSpaceGuid = {
    0x3DF141BA, 0x47EB, 0x45B3, {0x98, 0xC2, 0x30, 0x41, 0xAF, 0x59, 0xDA, 0x19}};
constexpr UINTN PCD_NIC_ACPI_TOKEN = 0x50000031;
constexpr UINTN PCD_ACPI_FPDT_TOKEN = 0x5000002B;

// A 32-bit platform PCD of the same token space: when bits 1:0 are not both clear, UEFI
// RAID boot adjusts the embedded-SATA options.
constexpr UINTN PCD_SATA_RAID_FLAGS_TOKEN = 0x50000024;

// PcdPcieResizableBarSupport, a dynamic Boolean set through the token-number PCD protocol.
// The number is the one this platform's PCD database gives it; the database keeps it in
// the token space above.
constexpr UINTN PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN = 0x2A;
