// The profile keys of the debug output and the serial transport: CMOS bytes, the
// error-level mask HOB, the Super I/O and UART states, the strict-FIFO byte, the debug
// redirect protocol, Serial I/O devices, the console-out handle and the USB switch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Uefi/UefiBaseType.h"
#include "sim/Guid.h"
#include "sim/devices/Uart16550.h"
#include "sim/profile/ProfileKeys.h"

namespace sim {

class ProfileTable;

struct SuperIoDeviceProfile {
  std::uint8_t active = KeyDefault<std::uint8_t>("[superio.com1], [superio.com2] active");
  std::uint16_t base = 0;
  std::uint8_t irq = KeyDefault<std::uint8_t>("[superio.com1], [superio.com2] irq");

  bool operator==(const SuperIoDeviceProfile&) const = default;
};

struct SerialIoProfile {
  std::optional<EFI_GUID> deviceType; // none: DeviceTypeGuid is empty

  bool operator==(const SerialIoProfile& other) const {
    return deviceType.has_value() == other.deviceType.has_value() &&
           (!deviceType || *deviceType == *other.deviceType);
  }
};

struct RedirectProfile {
  bool present = false;
  std::uint32_t mask = KeyDefault<std::uint32_t>("[debug.redirect] mask"); // GetMask's

  bool operator==(const RedirectProfile&) const = default;
};

enum class ConsoleOut { None, AtStart, AfterEntry };

struct DiagnosticsProfile {
  // The generic-variable GUID HOB's 8 data bytes (the mask in the low 32 bits). Present
  // unless a profile says `mask_hob = false`, so that a small profile shows DEBUG_ERROR
  // and DEBUG_INFO messages like the bundled platforms do.
  std::optional<std::uint64_t> maskHob = KeyDefault<std::uint64_t>("[debug] mask_hob");
  std::map<std::uint8_t, std::uint8_t> cmos; // battery-backed bytes by index, over zeros
  // The I/O bases start at the legacy addresses; the ports are not active.
  SuperIoDeviceProfile com1SuperIo{.base = 0x3F8}; // logical device 3
  SuperIoDeviceProfile com2SuperIo{.base = 0x2F8}; // logical device 2
  UartState com1;
  UartState com2;
  std::uint8_t strictFifoByte = KeyDefault<std::uint8_t>("[serial] strict_fifo_byte");
  RedirectProfile redirect;
  std::vector<SerialIoProfile> serialIo; // installed in this order
  ConsoleOut consoleOut = ConsoleOut::None;
  bool usbSerialSwitch = KeyDefault<bool>("[debug] usb_serial");

  bool operator==(const DiagnosticsProfile&) const = default;
};

// Reads the [debug], [cmos], [superio], [serial] and [[serial_io]] tables of the root.
void ParseDiagnostics(ProfileTable& root, DiagnosticsProfile& diagnostics);

} // namespace sim
