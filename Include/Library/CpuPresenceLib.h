// Board processor presence through the HSIOX I/O expander, and the chipset's global
// SMI enable that the expander handshake clears while it runs.
#pragma once

#include "Uefi/UefiBaseType.h"

// ACPI power-management I/O base, and the SMI-enable byte above it (bit 0: global enable).
constexpr UINT16 PcdAcpiIoPortBaseAddress = 0x500;
constexpr UINT16 SMI_ENABLE_PORT = PcdAcpiIoPortBaseAddress + 0x30;

extern "C" {
UINT8 EFIAPI GetCpuPresence(VOID);
UINT8 EFIAPI Is3rd4thCpuPresent(VOID);
EFI_STATUS EFIAPI HsioxReadPortBits(UINT16 Port, UINT8 StartBit, UINT8 Width, UINT8* Result);
EFI_STATUS EFIAPI HsioxReadPortByte(UINT16 Port, UINT8* Result);
EFI_STATUS EFIAPI ReadSmiEnable(UINT8* Value);
EFI_STATUS EFIAPI DisableGlobalSmi(VOID);
EFI_STATUS EFIAPI RestoreSmiEnable(UINT8 Value);
}
