// EFI_SERIAL_IO_PROTOCOL: a byte-stream device such as a USB serial adapter. Revision
// 0x00010001 adds DeviceTypeGuid, which names the kind of device behind the instance.
#pragma once

#include "Uefi/UefiBaseType.h"

// Describes the calls and state of one serial device instance. Settings go in through
// SetAttributes and are read back through the Mode structure; data moves through Write and Read,
// which both use an in-out byte count. To learn what kind of device is attached, a caller checks
// Revision and then compares the GUID behind DeviceTypeGuid with gUsbSerialDeviceTypeGuid.
inline constexpr EFI_GUID gEfiSerialIoProtocolGuid = {
    0xBB25CF6F, 0xF1D4, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD}};

// The device type of a USB serial adapter.
inline constexpr EFI_GUID gUsbSerialDeviceTypeGuid = {
    0xA8154B55, 0x2021, 0x4D40, {0xAE, 0x81, 0x2E, 0x23, 0xA0, 0x2D, 0xCC, 0x46}};

// Major version in the upper 16 bits, minor in the lower, so later revisions compare greater.
constexpr UINT32 EFI_SERIAL_IO_PROTOCOL_REVISION1P1 = 0x00010001;

enum EFI_PARITY_TYPE : UINT32 {
  DefaultParity,
  NoParity,
  EvenParity,
  OddParity,
  MarkParity,
  SpaceParity
};
enum EFI_STOP_BITS_TYPE : UINT32 { DefaultStopBits, OneStopBit, OneFiveStopBits, TwoStopBits };

struct EFI_SERIAL_IO_MODE {
  UINT32 ControlMask;
  UINT32 Timeout;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
};
static_assert(sizeof(EFI_SERIAL_IO_MODE) == 32);
static_assert(OFFSET_OF(EFI_SERIAL_IO_MODE, BaudRate) == 8);

struct EFI_SERIAL_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_SERIAL_RESET)(EFI_SERIAL_IO_PROTOCOL* This);
// Takes the FIFO depth before the timeout, the reverse of their order in EFI_SERIAL_IO_MODE. Zero
// for the rate, depth, timeout or data bits asks for the device's default.
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_SET_ATTRIBUTES)(EFI_SERIAL_IO_PROTOCOL* This, UINT64 BaudRate,
                                                      UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                                      EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                                      EFI_STOP_BITS_TYPE StopBits);
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_SET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL* This,
                                                        UINT32 Control);
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_GET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL* This,
                                                        UINT32* Control);
// On return BufferSize holds the bytes really written, which a timeout can leave below the number
// asked for.
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_WRITE)(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize,
                                             VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_SERIAL_READ)(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize,
                                            VOID* Buffer);

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_SERIAL_RESET Reset;
  EFI_SERIAL_SET_ATTRIBUTES SetAttributes;
  EFI_SERIAL_SET_CONTROL_BITS SetControl;
  EFI_SERIAL_GET_CONTROL_BITS GetControl;
  EFI_SERIAL_WRITE Write;
  EFI_SERIAL_READ Read;
  EFI_SERIAL_IO_MODE* Mode;
  // Lies at offset 64, past the end of a revision 1.0 table, so Revision must be checked before it
  // is read; the pointer may also be null.
  const EFI_GUID* DeviceTypeGuid; // revision 0x00010001 and later
};
static_assert(sizeof(EFI_SERIAL_IO_PROTOCOL) == 72);
static_assert(OFFSET_OF(EFI_SERIAL_IO_PROTOCOL, Reset) == 8);
static_assert(OFFSET_OF(EFI_SERIAL_IO_PROTOCOL, Write) == 40);
static_assert(OFFSET_OF(EFI_SERIAL_IO_PROTOCOL, Mode) == 56);
static_assert(OFFSET_OF(EFI_SERIAL_IO_PROTOCOL, DeviceTypeGuid) == 64);
