/*
 * Fills a DiagnosticsProfile from the tables of a parsed profile, writing over the defaults the
 * structure starts with; an absent table leaves its defaults alone. Both COM ports go through the
 * same helper, so they follow the same rules. Each table opened here gets its Finish call after
 * its last read, since that call reports misspelt keys; the root is left for the caller to finish.
 */
#include "sim/profile/DiagnosticsProfile.h"

#include "Protocol/SerialIo.h"
#include "sim/profile/ProfileTable.h"

namespace sim {

namespace {

void ParseSuperIo(ProfileTable& table, SuperIoDeviceProfile& device) {
  table.Read(Key("[superio.com1], [superio.com2] active"), device.active);
  table.Read(Key("[superio.com1], [superio.com2] base"), device.base);
  table.Read(Key("[superio.com1], [superio.com2] irq"), device.irq);
  table.Finish();
}

// A UART as an earlier phase (or power-on) left it.
void ParseUart(ProfileTable& table, UartState& uart) {
  table.Read(Key("[serial.com1], [serial.com2] lcr"), uart.lcr);
  table.Read(Key("[serial.com1], [serial.com2] divisor"), uart.divisor);
  table.Read(Key("[serial.com1], [serial.com2] ier"), uart.ier);
  table.Read(Key("[serial.com1], [serial.com2] mcr"), uart.mcr);
  table.Read(Key("[serial.com1], [serial.com2] fifo"), uart.fifoEnabled);
  constexpr const ProfileKey& kFifoBits = Key("[serial.com1], [serial.com2] fifo_bits");
  table.Read(kFifoBits, uart.fifoBits);
  // The complement keeps bits 5 to 0: 0xC1 leaves 1 and is refused, 0x80 leaves 0 and passes.
  if ((uart.fifoBits & ~0xC0) != 0) {
    table.Fail("fifo_bits", "only bits 7 and 6 (0xC0, 0x80, 0x40 or 0)");
  }
  table.Read(Key("[serial.com1], [serial.com2] busy_reads"), uart.busyReads);
  table.Read(Key("[serial.com1], [serial.com2] busy_reads_per_byte"), uart.busyReadsPerByte);
  table.Finish();
}

} // namespace

void ParseDiagnostics(ProfileTable& root, DiagnosticsProfile& diagnostics) {
  if (auto debug = root.Table("debug")) {
    // No key keeps the default mask, false empties the optional, and an integer replaces the mask.
    // A negative integer falls to the last branch, as the cast would turn -1 into a mask of all
    // ones.
    if (const toml::node* node = debug->Node(Key("[debug] mask_hob"))) {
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
      redirect->Read(Key("[debug.redirect] present"), diagnostics.redirect.present);
      redirect->Read(Key("[debug.redirect] mask"), diagnostics.redirect.mask);
      redirect->Finish();
    }
    // Choice gives a position in the key's list of words, so the enumerators of ConsoleOut must
    // keep the order of that list.
    diagnostics.consoleOut = static_cast<ConsoleOut>(debug->Choice(Key("[debug] console_out")));
    debug->Read(Key("[debug] usb_serial"), diagnostics.usbSerialSwitch);
    debug->Finish();
  }
  if (auto cmos = root.Table("cmos")) {
    constexpr const ProfileKey& kBytes = Key("[cmos] bytes");
    if (auto bytes = cmos->Table(kBytes)) {
      for (const std::string& key : bytes->Keys()) {
        // The key is itself the CMOS index. Its maximum must stay within 0xFF, or the cast would
        // fold 0x110 onto 0x10.
        std::uint64_t index = bytes->KeyNumber(key, kBytes.max);
        diagnostics.cmos[static_cast<std::uint8_t>(index)] =
            static_cast<std::uint8_t>(bytes->Integer(key, 0, 0xFF));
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
    serial->Read(Key("[serial] strict_fifo_byte"), diagnostics.strictFifoByte);
    if (auto com1 = serial->Table("com1")) {
      ParseUart(*com1, diagnostics.com1);
    }
    if (auto com2 = serial->Table("com2")) {
      ParseUart(*com2, diagnostics.com2);
    }
    serial->Finish();
  }
  for (auto& device : root.TableArray("serial_io")) {
    SerialIoProfile serialIo;
    bool usb = KeyDefault<bool>("[[serial_io]] usb");
    device.Read(Key("[[serial_io]] usb"), usb);
    device.Read(Key("[[serial_io]] device_type"), serialIo.deviceType);
    // Has to come before usb fills in the GUID, which would look like a device_type from the
    // profile. With neither given, the entry is still added, its type empty.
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
