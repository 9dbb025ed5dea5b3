// The polled 16550 serial transport to COM1 and COM2, and its two constructors.
#pragma once

#include "Uefi/UefiSystemTable.h"

extern "C" {
// Switches on both ports in the board's Super I/O unless one of them is active already.
RETURN_STATUS EFIAPI EnableBoardSerialPorts(VOID);
// Enables the board's ports and programs both UARTs for 8N1 at the CMOS baud rate.
RETURN_STATUS EFIAPI SerialPortInitialize(VOID);
// Sends the bytes to both ports; returns NumberOfBytes, or 0 when given up or flushing.
UINTN EFIAPI SerialPortWrite(const UINT8* Buffer, UINTN NumberOfBytes);

// Constructor 3: no work.
RETURN_STATUS EFIAPI SerialPortLibNullConstructor(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable);
// Constructor 4: keeps the system table and initialises the ports.
EFI_STATUS EFIAPI SerialPortLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
}
