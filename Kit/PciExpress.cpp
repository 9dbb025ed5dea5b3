// PCI Express configuration reads through the memory-mapped ECAM window.
#include "Library/IoLib.h"

extern "C" {
UINT8 EFIAPI PciExpressRead8(UINTN Address) {
  return MmioRead8(PcdPciExpressBaseAddress + Address);
}
UINT32 EFIAPI PciExpressRead32(UINTN Address) {
  return MmioRead32(PcdPciExpressBaseAddress + Address);
}
}
