#include "tools/dmarsim/DiagnosticsReport.h"

#include "sim/Text.h"
#include "sim/platform/DiagnosticsPlatform.h"

namespace dmarsim {

namespace {

using sim::operator==;

void PrintText(const std::string& text, std::ostream& out) {
  out << (text.empty() ? std::string("  (none)\n") : text);
  if (!text.empty() && text.back() != '\n') {
    out << "\n";
  }
}

// NULs (the USB sink sends each message's terminator) are shown as line content, not
// written raw to a terminal.
std::string Visible(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    text += c == '\0' ? std::string("\\0") : std::string(1, c);
  }
  return text;
}

} // namespace

void PrintDiagnostics(sim::Boot& boot, std::ostream& out) {
  sim::DiagnosticsPlatform& platform = boot.diagnostics();
  out << "Serial output (COM1)\n";
  PrintText(boot.com1().Text(), out);
  if (boot.com2().Text() != boot.com1().Text()) {
    out << "Serial output (COM2, differs from COM1)\n";
    PrintText(boot.com2().Text(), out);
  }
  if (platform.redirectPresent()) {
    out << sim::Sprintf("\nDebug redirect protocol (GetMask 0x%08X, %zu message(s))\n",
                        boot.profile().diagnostics.redirect.mask,
                        platform.redirectMessages().size());
    std::string text;
    for (const std::string& message : platform.redirectMessages()) {
      text += message;
    }
    PrintText(text, out);
  }
  for (std::size_t i = 0; i < platform.serialIo().size(); i++) {
    const auto& device = *platform.serialIo()[i];
    bool usb = device.protocol.DeviceTypeGuid != nullptr &&
               *device.protocol.DeviceTypeGuid == gUsbSerialDeviceTypeGuid;
    out << sim::Sprintf("\nSerial I/O device %zu%s: %u write(s)\n", i + 1,
                        usb ? " (USB serial)" : "", device.writes);
    if (device.writes != 0) {
      PrintText(Visible(device.received), out);
    }
  }
}

void WriteSerialLogs(sim::Boot& boot, OutputWriter& writer) {
  writer.Write("serial.log", boot.com1().Text());
  writer.Write("serial-com2.log", boot.com2().Text());
}

} // namespace dmarsim
