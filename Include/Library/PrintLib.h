// Formatted printing in the firmware conventions: %a %s %c %d %u %x %X %lx %ld %p %r %g
// with the flags 0 - , + and space, widths and precision (also as *), and the l/ll size.
#pragma once

#include "Uefi/UefiBaseType.h"

extern "C" {
// Formats into Buffer (BufferSize bytes, NUL included); returns the length without the
// NUL. Output that does not fit is cut; the buffer is always terminated.
UINTN AsciiVSPrint(CHAR8* StartOfBuffer, UINTN BufferSize, const CHAR8* FormatString,
                   VA_LIST Marker);
UINTN AsciiSPrint(CHAR8* StartOfBuffer, UINTN BufferSize, const CHAR8* FormatString, ...);
// The standard name of a status ("Success", "Not Found", ...), or null for an unnamed one.
const CHAR8* EFIAPI KitStatusName(EFI_STATUS Status);
}
