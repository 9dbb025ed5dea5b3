#include "tools/dmarsim/DiagnosticsReport.h"

#include "sim/Text.h"

namespace dmarsim {

namespace {

void PrintText(const std::string& text, std::ostream& out) {
  out << (text.empty() ? std::string("  (none)\n") : text);
  // Ends the text with a newline only when it lacks one, so the next heading starts on its own
  // line without an extra blank one.
  if (!text.empty() && text.back() != '\n') {
    out << "\n";
  }
}

// NULs (the USB sink sends each message's terminator) are shown as line content, not
// written raw to a terminal.
std::string NulsShown(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    text += c == '\0' ? std::string("\\0") : std::string(1, c);
  }
  return text;
}

} // namespace

void PrintDiagnostics(const SerialSection& serial, std::ostream& out) {
  out << "Serial output (COM1)\n";
  PrintText(serial.com1, out);
  if (serial.com2 != serial.com1) {
    out << "Serial output (COM2, differs from COM1)\n";
    PrintText(serial.com2, out);
  }
  if (serial.redirectPresent) {
    out << sim::Sprintf("\nDebug redirect protocol (GetMask 0x%08X, %zu message(s))\n",
                        serial.redirectMask, serial.redirectMessages.size());
    std::string text;
    // Messages are joined with no separator, so one line sent in several pieces reads as one line.
    for (const std::string& message : serial.redirectMessages) {
      text += message;
    }
    PrintText(text, out);
  }
  for (std::size_t i = 0; i < serial.serialIo.size(); i++) {
    const SerialSection::Device& device = serial.serialIo[i];
    out << sim::Sprintf("\nSerial I/O device %zu%s: %u write(s)\n", i + 1,
                        device.usb ? " (USB serial)" : "", device.writes);
    if (device.writes != 0) {
      PrintText(NulsShown(device.received), out);
    }
  }
}

void WriteSerialLogs(const sim::BootRecord& boot, OutputWriter& writer) {
  writer.Write("serial.log", boot.com1);
  writer.Write("serial-com2.log", boot.com2);
}

} // namespace dmarsim
