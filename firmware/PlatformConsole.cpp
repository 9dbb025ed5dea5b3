/*
 * Formats each message into a stack buffer, then polls the UART and writes it out byte by byte.
 * Using port I/O for output lets the breakpoint handler print from exception context.
 */
#include "firmware/PlatformConsole.h"

#include "Library/IoLib.h"
#include "Library/PrintLib.h"

namespace {

constexpr UINTN COM1_BASE = 0x3F8;
constexpr UINTN UART_LSR = 5;
constexpr UINT8 UART_LSR_THRE = 0x20;
// A port that never drains is given up on rather than holding the boot.
constexpr UINTN UART_MAX_STATUS_READS = 100000;
constexpr UINTN MESSAGE_LENGTH = 256;

VOID SendByte(UINT8 Byte) {
  for (UINTN Reads = 0; Reads < UART_MAX_STATUS_READS; Reads++) {
    if ((IoRead8(COM1_BASE + UART_LSR) & UART_LSR_THRE) != 0) {
      break;
    }
  }
  IoWrite8(COM1_BASE, Byte);
}

} // namespace

VOID PlatformPrint(const CHAR8* Format, ...) {
  // A longer message is cut to 255 characters, leaving room for the NUL.
  CHAR8 Buffer[MESSAGE_LENGTH];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = AsciiVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Buffer[Index] == '\n') {
      SendByte('\r');
    }
    SendByte(static_cast<UINT8>(Buffer[Index]));
  }
}
