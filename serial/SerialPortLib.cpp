// The polled 16550 transport: both legacy UARTs programmed for 8N1 at the CMOS baud
// rate, and every byte sent to COM1 and COM2 in lock step, 16 bytes per FIFO load.
// The waits have no time limit: a port that never drains holds the boot, as on the board.
#include "Library/DebugLibConstructors.h"
#include "Library/IoLib.h"
#include "Library/SerialPortLib.h"

namespace {

// Build-time settings.
constexpr UINTN PcdSerialRegisterBase = 0x3F8;
constexpr BOOLEAN PcdSerialUseMmio = FALSE;
constexpr UINTN PcdSerialRegisterStride = 1;
constexpr UINT8 PcdSerialLineControl = 0x03;
// Bit 0 enables the FIFOs and bits 1 and 2 reset the receive and transmit sides.
constexpr UINT8 PcdSerialFifoControl = 0x07;
constexpr BOOLEAN PcdSerialUseHardwareFlowControl = FALSE;
constexpr BOOLEAN PcdSerialDetectCable = FALSE;
constexpr UINT8 PcdSerialPciDeviceInfo[] = {0xFF}; // no PCI-attached UART
// The code below has no branches for these settings, so changing one stops the build instead of
// being silently ignored.
static_assert(!PcdSerialUseMmio && !PcdSerialUseHardwareFlowControl && !PcdSerialDetectCable &&
                  PcdSerialPciDeviceInfo[0] == 0xFF,
              "only polled 8-bit I/O UARTs without flow control are supported");

constexpr UINTN COM1_BASE = PcdSerialRegisterBase;
constexpr UINTN COM2_BASE = 0x2F8;

// Register offsets.
constexpr UINTN R_UART_TXBUF = 0; // THR, DLL with DLAB
constexpr UINTN R_UART_BAUD_LOW = 0;
constexpr UINTN R_UART_IER = 1; // DLM with DLAB
constexpr UINTN R_UART_BAUD_HIGH = 1;
constexpr UINTN R_UART_IIR = 2; // FCR on write
constexpr UINTN R_UART_FCR = 2;
constexpr UINTN R_UART_LCR = 3;
constexpr UINTN R_UART_MCR = 4;
constexpr UINTN R_UART_LSR = 5;

constexpr UINT8 B_UART_LCR_DLAB = 0x80;
constexpr UINT8 B_UART_LSR_TXRDY = 0x20;
constexpr UINT8 B_UART_LSR_TEMT = 0x40;
constexpr UINT8 B_UART_IIR_FIFOE = 0xC0;
constexpr UINT8 B_UART_FCR_FIFO_64 = 0x20;

// 0x07 has bit 5 clear, so the depth here is 16.
constexpr UINTN FIFO_DEPTH = (PcdSerialFifoControl & B_UART_FCR_FIFO_64) != 0 ? 64 : 16;

// Baud rate from CMOS byte 0x6F, bits 1 and 2; anything else is 115200.
constexpr UINTN CMOS_INDEX_PORT = 0x70;
constexpr UINTN CMOS_DATA_PORT = 0x71;
constexpr UINT8 CMOS_SERIAL_BAUD_INDEX = 0x6F;
constexpr UINT32 UART_CLOCK_BAUD = 115200; // 1.8432 MHz / 16

// Strict FIFO mode: the byte at 0xFC of PCI 0:0.0 reads 4.
constexpr UINTN STRICT_FIFO_REGISTER = PCI_EXPRESS_LIB_ADDRESS(0, 0, 0, 0xFC);
constexpr UINT8 STRICT_FIFO_MODE = 4;

UINT8 ReadRegister(UINTN Base, UINTN Offset) {
  return IoRead8(Base + Offset * PcdSerialRegisterStride);
}

VOID WriteRegister(UINTN Base, UINTN Offset, UINT8 Value) {
  IoWrite8(Base + Offset * PcdSerialRegisterStride, Value);
}

// Waits until all the requested bits are set together: with 0x60 asked for, a status of 0x20 keeps
// waiting, because the last byte is still being shifted out.
VOID WaitForLineStatus(UINTN Base, UINT8 Bits) {
  while ((ReadRegister(Base, R_UART_LSR) & Bits) != Bits) {
  }
}

UINT32 BaudRateFromCmos() {
  IoWrite8(CMOS_INDEX_PORT, CMOS_SERIAL_BAUD_INDEX);
  // The mask drops the unrelated bits: 0x6D & 0x06 is 0x04, which selects 19200.
  switch (IoRead8(CMOS_DATA_PORT) & 0x06) {
  case 0x02:
    return 57600;
  case 0x04:
    return 19200;
  case 0x06:
    return 9600;
  default:
    return 115200;
  }
}

// DLAB turns offsets 0 and 1 into the divisor bytes. It has to be cleared again afterwards, or the
// next byte sent would overwrite the divisor.
UINT32 GetDivisor(UINTN Base) {
  UINT8 Lcr = ReadRegister(Base, R_UART_LCR);
  WriteRegister(Base, R_UART_LCR, Lcr | B_UART_LCR_DLAB);
  UINT32 Divisor = static_cast<UINT32>(ReadRegister(Base, R_UART_BAUD_HIGH)) << 8;
  Divisor |= ReadRegister(Base, R_UART_BAUD_LOW);
  WriteRegister(Base, R_UART_LCR, Lcr & ~B_UART_LCR_DLAB);
  return Divisor;
}

// A port an earlier phase set up with these line settings is not disturbed.
BOOLEAN PortConfigured(UINTN Base, UINT32 Divisor) {
  // Bits 0 to 5 hold word length, stop bits and parity; break and DLAB are left out of the
  // comparison. A mismatch returns before the divisor is read.
  if ((ReadRegister(Base, R_UART_LCR) & 0x3F) != (PcdSerialLineControl & 0x3F)) {
    return FALSE;
  }
  return GetDivisor(Base) == Divisor;
}

VOID ProgramPort(UINTN Base, UINT32 Divisor) {
  // Bytes still in the transmitter leave at the old rate; changing the divisor under them would
  // garble them.
  WaitForLineStatus(Base, B_UART_LSR_TXRDY | B_UART_LSR_TEMT);
  WriteRegister(Base, R_UART_LCR, B_UART_LCR_DLAB);
  WriteRegister(Base, R_UART_BAUD_HIGH, static_cast<UINT8>(Divisor >> 8));
  WriteRegister(Base, R_UART_BAUD_LOW, static_cast<UINT8>(Divisor & 0xFF));
  // Sets the line format and clears DLAB in one write, which gives offsets 0 and 1 back to data
  // and interrupt enable for the writes below.
  WriteRegister(Base, R_UART_LCR, PcdSerialLineControl & 0x3F);
  // Switching the FIFOs off and on empties them; 0x07 & 0x01 leaves just the enable bit.
  WriteRegister(Base, R_UART_FCR, 0x00);
  WriteRegister(Base, R_UART_FCR, PcdSerialFifoControl & 0x01);
  // The transport polls, so the UART raises no interrupts.
  WriteRegister(Base, R_UART_IER, 0x00);
  WriteRegister(Base, R_UART_MCR, 0x00);
}

} // namespace

extern "C" {

RETURN_STATUS EFIAPI SerialPortInitialize(VOID) {
  // The ports must be switched on in the Super I/O before their registers can be used.
  EnableBoardSerialPorts();
  // For 19200 the divisor is 115200 / 19200 = 6, so the high byte is 0 and the low byte 6.
  UINT32 Divisor = UART_CLOCK_BAUD / BaudRateFromCmos();
  const UINTN Ports[] = {COM1_BASE, COM2_BASE};
  for (UINTN Base : Ports) {
    if (!PortConfigured(Base, Divisor)) {
      ProgramPort(Base, Divisor);
    }
  }
  return RETURN_SUCCESS;
}

UINTN EFIAPI SerialPortWrite(const UINT8* Buffer, UINTN NumberOfBytes) {
  if (Buffer == nullptr) {
    return 0;
  }
  BOOLEAN StrictFifo = PciExpressRead8(STRICT_FIFO_REGISTER) == STRICT_FIFO_MODE;
  // A write of no bytes acts as a flush: it returns once both ports have sent everything.
  if (NumberOfBytes == 0) {
    WaitForLineStatus(COM1_BASE, B_UART_LSR_TXRDY | B_UART_LSR_TEMT);
    WaitForLineStatus(COM2_BASE, B_UART_LSR_TXRDY | B_UART_LSR_TEMT);
    return 0;
  }
  if (StrictFifo) {
    WriteRegister(COM1_BASE, R_UART_FCR, PcdSerialFifoControl);
  }
  const UINT8* Next = Buffer;
  UINTN Remaining = NumberOfBytes;
  while (Remaining > 0) {
    // COM1 alone is asked whether its FIFOs work. A value of 0x80 passes normally but fails in
    // strict mode, which wants both bits. The return is 0 even when earlier chunks have gone out.
    UINT8 Fifo = ReadRegister(COM1_BASE, R_UART_IIR) & B_UART_IIR_FIFOE;
    if (Fifo == 0 || (StrictFifo && Fifo != B_UART_IIR_FIFOE)) {
      return 0;
    }
    // Both transmitters must be empty, so that a full load fits without checking the status for
    // each byte.
    WaitForLineStatus(COM1_BASE, B_UART_LSR_TEMT);
    WaitForLineStatus(COM2_BASE, B_UART_LSR_TEMT);
    // 40 bytes go out as 16, 16 and 8.
    UINTN Chunk = Remaining < FIFO_DEPTH ? Remaining : FIFO_DEPTH;
    for (UINTN Index = 0; Index < Chunk; Index++) {
      WriteRegister(COM1_BASE, R_UART_TXBUF, Next[Index]);
      WriteRegister(COM2_BASE, R_UART_TXBUF, Next[Index]);
    }
    Next += Chunk;
    Remaining -= Chunk;
  }
  return NumberOfBytes;
}

// Fills its place in the constructor chain without touching the hardware.
RETURN_STATUS EFIAPI SerialPortLibNullConstructor(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable) {
  return RETURN_SUCCESS;
}

EFI_STATUS EFIAPI SerialPortLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  mDebugSystemTable = SystemTable;
  return SerialPortInitialize();
}
}
