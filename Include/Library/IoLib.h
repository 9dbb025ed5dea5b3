// Port and memory-mapped I/O, and PCI Express configuration through the ECAM window.
#pragma once

#include "Uefi/UefiBaseType.h"

// Base of the memory-mapped PCI Express configuration space.
constexpr UINT64 PcdPciExpressBaseAddress = 0x80000000ULL;

constexpr UINTN PCI_EXPRESS_LIB_ADDRESS(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return ((Bus & 0xFF) << 20) | ((Device & 0x1F) << 15) | ((Function & 0x07) << 12) |
         (Register & 0xFFF);
}

extern "C" {
UINT8 EFIAPI IoRead8(UINTN Port);
UINT16 EFIAPI IoRead16(UINTN Port);
UINT32 EFIAPI IoRead32(UINTN Port);
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value);
UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value);
UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value);

UINT8 EFIAPI MmioRead8(UINTN Address);
UINT16 EFIAPI MmioRead16(UINTN Address);
UINT32 EFIAPI MmioRead32(UINTN Address);
UINT64 EFIAPI MmioRead64(UINTN Address);
UINT8 EFIAPI MmioWrite8(UINTN Address, UINT8 Value);
UINT16 EFIAPI MmioWrite16(UINTN Address, UINT16 Value);
UINT32 EFIAPI MmioWrite32(UINTN Address, UINT32 Value);
UINT64 EFIAPI MmioWrite64(UINTN Address, UINT64 Value);

// Address is a PCI_EXPRESS_LIB_ADDRESS offset into the ECAM window.
UINT8 EFIAPI PciExpressRead8(UINTN Address);
UINT32 EFIAPI PciExpressRead32(UINTN Address);
UINT32 EFIAPI PciExpressWrite32(UINTN Address, UINT32 Value);
}
