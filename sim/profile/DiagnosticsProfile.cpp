/*
 * Reads the debug, CMOS, Super I/O, UART and Serial I/O tables of a profile into a
 * DiagnosticsProfile that already holds its defaults. ParseDiagnostics walks the tables and leaves
 * the device states to small helpers, most of whose keys fall back to the value already in the
 * structure. Bad input goes to Fail, which must not return, as the code after it has no fallback.
 * Each table below the root ends with Finish, after its keys have been read.
 */
#include "sim/profile/DiagnosticsProfile.h"

#include "Protocol/SerialIo.h"
#include "sim/profile/ProfileTable.h"

namespace sim {

namespace {

std::uint8_t Byte(ProfileTable& table, const std::string& key, std::uint8_t fallback) {
  return static_cast<std::uint8_t>(table.Integer(key, 0, 0xFF).value_or(fallback));
}

// Missing keys keep what the device holds, so a com1 table with only `active = 1` still has its
// base at 0x3F8.
void ParseSuperIo(ProfileTable& table, SuperIoDeviceProfile& device) {
  device.active = Byte(table, "active", device.active);
  device.base = static_cast<std::uint16_t>(table.Integer("base", 0, 0xFFFF).value_or(device.base));
  device.irq = Byte(table, "irq", device.irq);
  table.Finish();
}

// A UART as an earlier phase (or power-on) left it.
void ParseUart(ProfileTable& table, UartState& uart) {
  uart.lcr = Byte(table, "lcr", uart.lcr);
  uart.divisor =
      static_cast<std::uint16_t>(table.Integer("divisor", 0, 0xFFFF).value_or(uart.divisor));
  uart.ier = Byte(table, "ier", uart.ier);
  uart.mcr = Byte(table, "mcr", uart.mcr);
  uart.fifoEnabled = table.Boolean("fifo").value_or(uart.fifoEnabled);
  if (auto bits = table.Integer("fifo_bits", 0, 0xFF)) {
    // Any bit outside 0xC0 is refused: 0xC1 leaves 1 after the masking and fails, while 0x80
    // leaves 0 and passes.
    if ((*bits & ~0xC0) != 0) {
      table.Fail("fifo_bits", "only bits 7 and 6 (0xC0, 0x80, 0x40 or 0)");
    }
    uart.fifoBits = static_cast<std::uint8_t>(*bits);
  }
  // Bounded, so that a slow port cannot hang a boot.
  constexpr std::int64_t kMaxBusy = 1000000;
  // Unlike the registers above, both busy counts go back to 0 when their key is missing, whatever
  // the UART held before.
  uart.busyReads = static_cast<std::uint32_t>(table.Integer("busy_reads", 0, kMaxBusy).value_or(0));
  uart.busyReadsPerByte =
      static_cast<std::uint32_t>(table.Integer("busy_reads_per_byte", 0, 1000).value_or(0));
  table.Finish();
}

// A missing key means the same as "none". The function has no return after the final Fail, so it
// depends on that call never coming back.
ConsoleOut ParseConsoleOut(ProfileTable& table) {
  auto text = table.String("console_out");
  if (!text || *text == "none") {
    return ConsoleOut::None;
  }
  if (*text == "at_start") {
    return ConsoleOut::AtStart;
  }
  if (*text == "after_entry") {
    return ConsoleOut::AfterEntry;
  }
  table.Fail("console_out", "expected \"none\", \"at_start\" or \"after_entry\"");
}

} // namespace

void ParseDiagnostics(ProfileTable& root, DiagnosticsProfile& diagnostics) {
  if (auto debug = root.Table("debug")) {
    // Three outcomes: no key keeps the default mask, false removes the HOB, and a number replaces
    // the mask. Zero is a real mask, so `mask_hob = 0` keeps the HOB, unlike false. Negative
    // numbers end in the last branch.
    if (const toml::node* node = debug->Node("mask_hob")) {
      if (node->is_boolean()) {
        if (*node->value<bool>()) {
          debug->Fail("mask_hob", "true is not a mask; give the value, or false for no HOB");
        }
        diagnostics.maskHob.reset();
      } else if (node->is_integer() && *node->value<std::int64_t>() >= 0) {
        diagnostics.maskHob = static_cast<std::uint64_t>(*node->value<std::int64_t>());
      } else {
        debug->Fail("mask_hob", "expected a mask such as 0x80000040, or false for no HOB");
      }
    }
    if (auto redirect = debug->Table("redirect")) {
      // Writing the redirect table is enough to make the protocol present, though the structure's
      // own default is absent.
      diagnostics.redirect.present = redirect->Boolean("present").value_or(true);
      diagnostics.redirect.mask =
          static_cast<std::uint32_t>(redirect->Integer("mask", 0, 0xFFFFFFFF).value_or(0));
      redirect->Finish();
    }
    diagnostics.consoleOut = ParseConsoleOut(*debug);
    diagnostics.usbSerialSwitch = debug->Boolean("usb_serial").value_or(false);
    debug->Finish();
  }
  if (auto cmos = root.Table("cmos")) {
    if (auto bytes = cmos->Table("bytes")) {
      for (const std::string& key : bytes->Keys()) {
        // The index is narrowed to 8 bits below, which loses nothing for numbers up to the 0x7F
        // limit passed here.
        std::uint64_t index = bytes->KeyNumber(key, 0x7F);
        diagnostics.cmos[static_cast<std::uint8_t>(index)] =
            static_cast<std::uint8_t>(*bytes->Integer(key, 0, 0xFF));
      }
      bytes->Finish();
    }
    cmos->Finish();
  }
  if (auto superIo = root.Table("superio")) {
    if (auto com1 = superIo->Table("com1")) {
      ParseSuperIo(*com1, diagnostics.com1SuperIo);
    }
    if (auto com2 = superIo->Table("com2")) {
      ParseSuperIo(*com2, diagnostics.com2SuperIo);
    }
    superIo->Finish();
  }
  if (auto serial = root.Table("serial")) {
    diagnostics.strictFifoByte = Byte(*serial, "strict_fifo_byte", 0);
    if (auto com1 = serial->Table("com1")) {
      ParseUart(*com1, diagnostics.com1);
    }
    if (auto com2 = serial->Table("com2")) {
      ParseUart(*com2, diagnostics.com2);
    }
    serial->Finish();
  }
  // `usb = true` is shorthand for the USB serial GUID. With neither key, the device is still
  // added, with an empty device type.
  for (auto& device : root.TableArray("serial_io")) {
    SerialIoProfile serialIo;
    bool usb = device.Boolean("usb").value_or(false);
    serialIo.deviceType = device.Guid("device_type");
    // Must come before the assignment below, which would otherwise silently replace the device
    // type the profile gave.
    if (usb && serialIo.deviceType) {
      device.Fail("usb", "give either usb = true or a device_type, not both");
    }
    if (usb) {
      serialIo.deviceType = gUsbSerialDeviceTypeGuid;
    }
    device.Finish();
    diagnostics.serialIo.push_back(serialIo);
  }
}

} // namespace sim
