// The board hook of the serial transport: switches COM1 (logical device 3) and COM2
// (logical device 2) on in the Super I/O, unless one of them is active already.
#include "Library/IoLib.h"
#include "Library/SerialPortLib.h"

namespace {

constexpr UINTN SIO_INDEX_PORT = 0x4E;
constexpr UINTN SIO_DATA_PORT = 0x4F;
constexpr UINT8 R_SIO_LOGICAL_DEVICE = 0x07;
constexpr UINT8 R_SIO_ACTIVATE = 0x30;
constexpr UINT8 SIO_COM1 = 0x03;
constexpr UINT8 SIO_COM2 = 0x02;

struct SIO_REGISTER_WRITE {
  UINT8 Register;
  UINT8 Value;
};

// COM1 at 0x3F8 with interrupt 4, COM2 at 0x2F8 with interrupt 3, both activated.
constexpr SIO_REGISTER_WRITE mSioComPortTable[] = {
    {0x07, 0x03}, {0x60, 0x03}, {0x61, 0xF8}, {0x70, 0x04}, {0x30, 0x01},
    {0x07, 0x02}, {0x60, 0x02}, {0x61, 0xF8}, {0x70, 0x03}, {0x30, 0x01},
};

UINT8 ReadActivation(UINT8 LogicalDevice) {
  IoWrite8(SIO_INDEX_PORT, R_SIO_LOGICAL_DEVICE);
  IoWrite8(SIO_DATA_PORT, LogicalDevice);
  IoWrite8(SIO_INDEX_PORT, R_SIO_ACTIVATE);
  return IoRead8(SIO_DATA_PORT);
}

} // namespace

extern "C" RETURN_STATUS EFIAPI EnableBoardSerialPorts(VOID) {
  UINT8 Com1Active = ReadActivation(SIO_COM1);
  UINT8 Com2Active = ReadActivation(SIO_COM2);
  if (Com1Active == 1 || Com2Active == 1) {
    return RETURN_SUCCESS;
  }
  for (const SIO_REGISTER_WRITE& Entry : mSioComPortTable) {
    IoWrite8(SIO_INDEX_PORT, Entry.Register);
    IoWrite8(SIO_DATA_PORT, Entry.Value);
  }
  return RETURN_SUCCESS;
}
