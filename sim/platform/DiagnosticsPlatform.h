// The platform around the debug output and the serial transport: CMOS, the Super I/O,
// the two UARTs, the progress ports and the strict-FIFO byte on the machine; the mask
// HOB; the debug redirect protocol, Serial I/O devices, the console-out handle and the
// USB serial switch in the firmware.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Protocol/DebugRedirect.h"
#include "Protocol/SerialIo.h"
#include "sim/Firmware.h"
#include "sim/HobBuilder.h"
#include "sim/Machine.h"
#include "sim/PcdDatabase.h"
#include "sim/devices/Cmos.h"
#include "sim/devices/ProgressPorts.h"
#include "sim/devices/SuperIo.h"
#include "sim/devices/Uart16550.h"
#include "sim/profile/DiagnosticsProfile.h"

namespace sim {

// The USB serial switch PCD.
inline constexpr EFI_GUID kUsbSerialSwitchSpace = {
    0x3DF141BA, 0x47EB, 0x45B3, {0x98, 0xC2, 0x30, 0x41, 0xAF, 0x59, 0xDA, 0x19}};
inline constexpr std::uint64_t kUsbSerialSwitchToken = 0x50000029;

class DiagnosticsPlatform {
public:
  // A Serial I/O instance; what the module writes to it is captured.
  struct SerialIoDevice {
    EFI_SERIAL_IO_PROTOCOL protocol;
    EFI_SERIAL_IO_MODE mode;
    EFI_GUID deviceType;
    EFI_HANDLE handle = nullptr;
    std::string received; // every byte, NULs included
    unsigned writes = 0;
  };

  // The generic-variable HOB with the error-level mask (before the list is built).
  static void AddHobs(const DiagnosticsProfile& profile, HobBuilder& hobs);

  DiagnosticsPlatform(const DiagnosticsProfile& profile, Machine& machine, Firmware& firmware,
                      PcdDatabase& pcds);
  DiagnosticsPlatform(const DiagnosticsPlatform&) = delete;
  DiagnosticsPlatform& operator=(const DiagnosticsPlatform&) = delete;

  Uart16550& com1() { return *com1_; }
  Uart16550& com2() { return *com2_; }
  Cmos& cmos() { return *cmos_; }
  SuperIo& superIo() { return *superIo_; }
  ProgressPorts& progress() { return *progress_; }

  bool redirectPresent() const { return redirect_ != nullptr; }
  const std::vector<std::string>& redirectMessages() const { return redirectMessages_; }
  // GetMask takes one byte, always 0: how many calls gave it anything else.
  unsigned redirectMaskBadArguments() const { return redirectMaskBadArguments_; }
  const std::vector<std::unique_ptr<SerialIoDevice>>& serialIo() const { return serialIo_; }

  // Gives the system table a console-out handle (the console is up).
  void ConsoleOutAppears();

private:
  static VOID EFIAPI RedirectWrite(const CHAR8* message, UINTN length);
  static UINT32 EFIAPI RedirectGetMask(UINT8 reserved);
  static EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL* self, UINTN* size, VOID* buffer);

  const DiagnosticsProfile& profile_;
  Firmware& firmware_;
  std::shared_ptr<Uart16550> com1_;
  std::shared_ptr<Uart16550> com2_;
  std::shared_ptr<Cmos> cmos_;
  std::shared_ptr<SuperIo> superIo_;
  std::shared_ptr<ProgressPorts> progress_;
  std::unique_ptr<DEBUG_REDIRECT_PROTOCOL> redirect_;
  std::vector<std::string> redirectMessages_;
  unsigned redirectMaskBadArguments_ = 0;
  std::vector<std::unique_ptr<SerialIoDevice>> serialIo_;
  std::unique_ptr<std::uint8_t[]> consoleOut_;
};

} // namespace sim
