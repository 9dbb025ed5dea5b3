// PCI Express configuration reads and writes through the memory-mapped ECAM window.
#include "Library/IoLib.h"

extern "C" {
UINT8 EFIAPI PciExpressRead8(UINTN Address) {
  return MmioRead8(PcdPciExpressBaseAddress + Address);
}
UINT32 EFIAPI PciExpressRead32(UINTN Address) {
  return MmioRead32(PcdPciExpressBaseAddress + Address);
}
UINT32 EFIAPI PciExpressWrite32(UINTN Address, UINT32 Value) {
  return MmioWrite32(PcdPciExpressBaseAddress + Address, Value);
}
}
