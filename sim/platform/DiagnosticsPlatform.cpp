/*
 * Puts the debug output's devices on the simulated machine and installs the protocols that the
 * profile asks for. The constructor wires the ports first, then defines the PCD and installs the
 * protocols. The static protocol members find the current boot's instance through CurrentPlatform
 * and keep what the driver writes, for later inspection through the accessors.
 */
#include "sim/platform/DiagnosticsPlatform.h"

#include <cstring>

#include "Guid/SystemTables.h"
#include "sim/BootContext.h"
#include "sim/DriverMemory.h"

namespace sim {

namespace {

// The redirect protocol's members take no This: the instance is the current boot's.
DiagnosticsPlatform* CurrentPlatform() {
  // Null when there is no current boot or it has no diagnostics part; the protocol members check
  // for this.
  BootContext* context = CurrentContext();
  return context != nullptr ? context->diagnostics : nullptr;
}

constexpr EFI_GUID kSimpleTextOutputProtocolGuid = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

VOID EFIAPI RedirectUnused() {}

} // namespace

void DiagnosticsPlatform::AddHobs(const DiagnosticsProfile& profile, HobBuilder& hobs) {
  if (!profile.maskHob) {
    return;
  }
  // The mask is laid out low byte first in 8 bytes: 0x80000042 becomes 42 00 00 80 00 00 00 00.
  std::uint8_t data[8];
  for (int i = 0; i < 8; i++) {
    data[i] = static_cast<std::uint8_t>(*profile.maskHob >> (8 * i));
  }
  hobs.AddGuid(gEfiGenericVariableGuid, data);
}

DiagnosticsPlatform::DiagnosticsPlatform(const DiagnosticsProfile& profile, Machine& machine,
                                         Firmware& firmware, PcdDatabase& pcds)
    : profile_(profile), firmware_(firmware) {

  cmos_ = std::make_shared<Cmos>();
  for (const auto& [index, value] : profile.cmos) {
    (*cmos_)[index] = value;
  }
  machine.Attach(Cmos::kIndexPort, Cmos::kDataPort, cmos_, "cmos");

  // The UARTs answer only at the base the Super I/O decodes for them, as on the board.
  com1_ = std::make_shared<Uart16550>(profile.com1SuperIo.base, profile.com1);
  com2_ = std::make_shared<Uart16550>(profile.com2SuperIo.base, profile.com2);
  superIo_ = std::make_shared<SuperIo>();
  // Moves a UART to the ports its logical device now decodes. It runs for the initial state and
  // again on each decode change, and it captures the machine by reference, so the machine must
  // outlive the Super I/O's use of it.
  auto decode = [&machine, this](std::uint8_t number, const SuperIo::LogicalDevice& device) {
    // Device 3 is COM1 and device 2 is COM2; other numbers are ignored.
    const std::shared_ptr<Uart16550>& uart = number == 3 ? com1_ : number == 2 ? com2_ : nullptr;
    if (uart == nullptr) {
      return;
    }
    // The old range is dropped first, so a UART that is moved or switched off stops answering
    // there.
    machine.Detach(uart.get());
    uart->SetBase(device.base);
    // The range is 8 ports long, so 0xFFF8 is the highest base that fits: 0xFFF8 + 7 = 0xFFFF.
    if (device.Decodes() && device.base <= 0xFFF8) {
      machine.Attach(device.base, device.base + 7, uart, number == 3 ? "com1" : "com2");
    }
  };
  const std::pair<std::uint8_t, const SuperIoDeviceProfile*> logical[] = {
      {3, &profile.com1SuperIo}, {2, &profile.com2SuperIo}};
  // The callback is registered only after this loop, so the loop calls decode itself.
  for (const auto& [number, state] : logical) {
    superIo_->Logical(number) = {state->active, state->base, state->irq};
    decode(number, superIo_->Logical(number));
  }
  superIo_->OnDecodeChange(decode);
  machine.Attach(SuperIo::kIndexPort, SuperIo::kDataPort, superIo_, "superio");

  progress_ = std::make_shared<ProgressPorts>();
  // One object serves all three ports, so their writes arrive at the same place.
  machine.Attach(0x84, 0x84, progress_, "delay");
  machine.Attach(0xCB0, 0xCB0, progress_, "progress");
  machine.Attach(0xE8, 0xE8, progress_, "progress");

  machine.PciConfig(0, 0, 0)[0xFC] = profile.strictFifoByte;

  pcds.Define(kUsbSerialSwitchSpace, kUsbSerialSwitchToken, PcdDatabase::Type::Bool,
              profile.usbSerialSwitch ? 1 : 0);

  if (profile.redirect.present) {
    redirect_ = std::make_unique<DEBUG_REDIRECT_PROTOCOL>();
    redirect_->Write = ServiceEntry<&DiagnosticsPlatform::RedirectWrite>::Call;
    // Fills the remaining slots so that none holds a null function pointer.
    for (auto& slot : redirect_->Other) {
      slot = RedirectUnused;
    }
    redirect_->GetMask = RedirectGetMask;
    EFI_HANDLE handle = nullptr;
    firmware_.Install(&handle, gDebugRedirectProtocolGuid, redirect_.get());
  }

  for (const SerialIoProfile& entry : profile.serialIo) {
    // Each device is allocated separately, so the installed addresses stay valid while serialIo_
    // grows.
    auto device = std::make_unique<SerialIoDevice>();
    // Members not set below stay zero, including DeviceTypeGuid when the profile gives no type.
    std::memset(&device->protocol, 0, sizeof(device->protocol));
    device->mode = {0, 1000000, 115200, 1, 8, NoParity, OneStopBit};
    device->protocol.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION1P1;
    device->protocol.Write = ServiceEntry<&DiagnosticsPlatform::SerialWrite>::Call;
    device->protocol.Mode = &device->mode;
    if (entry.deviceType) {
      device->deviceType = *entry.deviceType;
      device->protocol.DeviceTypeGuid = &device->deviceType;
    }
    firmware_.Install(&device->handle, gEfiSerialIoProtocolGuid, &device->protocol);
    serialIo_.push_back(std::move(device));
  }

  if (profile.consoleOut == ConsoleOut::AtStart) {
    ConsoleOutAppears();
  }
}

void DiagnosticsPlatform::ConsoleOutAppears() {
  // A repeated call does nothing, so the handle is installed once.
  if (consoleOut_ != nullptr) {
    return;
  }
  // Nothing here calls the console; a zeroed record stands for its protocol.
  consoleOut_ = std::make_unique<std::uint8_t[]>(80);
  EFI_HANDLE handle = nullptr;
  firmware_.Install(&handle, kSimpleTextOutputProtocolGuid, consoleOut_.get());
  // Must follow Install, which is passed the handle to fill in.
  firmware_.SetConsoleOutHandle(handle);
}

// Returns no status, so a message that cannot be read, or that comes with no current platform, is
// dropped.
VOID EFIAPI DiagnosticsPlatform::RedirectWrite(const CHAR8* message, UINTN length) {
  if (DiagnosticsPlatform* self = CurrentPlatform()) {
    std::vector<std::uint8_t> bytes;
    if (DriverMemory::Current().ReadBytes(message, length, &bytes,
                                          "DEBUG_REDIRECT_PROTOCOL.Write's Message")) {
      self->redirectMessages_.emplace_back(bytes.begin(), bytes.end());
    }
  }
}

UINT32 EFIAPI DiagnosticsPlatform::RedirectGetMask(UINT8 reserved) {
  DiagnosticsPlatform* self = CurrentPlatform();
  if (self == nullptr) {
    return 0;
  }
  // A nonzero argument is counted, but the mask is still returned.
  if (reserved != 0) {
    self->redirectMaskBadArguments_++;
  }
  return self->profile_.redirect.mask;
}

// Appends the buffer to the device that owns this protocol record. An unreadable size gives
// EFI_INVALID_PARAMETER, an unreadable buffer EFI_DEVICE_ERROR.
EFI_STATUS EFIAPI DiagnosticsPlatform::SerialWrite(EFI_SERIAL_IO_PROTOCOL* self, UINTN* size,
                                                   VOID* buffer) {
  DriverMemory& driver = DriverMemory::Current();
  UINTN length = 0;
  if (self == nullptr || size == nullptr ||
      !driver.Read(size, &length, "EFI_SERIAL_IO_PROTOCOL.Write's BufferSize") ||
      (buffer == nullptr && length != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  DiagnosticsPlatform* platform = CurrentPlatform();
  if (platform == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  for (auto& device : platform->serialIo_) {
    // The instance is recognised by its address, so a copied protocol record is refused.
    if (&device->protocol == self) {
      std::vector<std::uint8_t> bytes;
      if (!driver.ReadBytes(buffer, length, &bytes, "EFI_SERIAL_IO_PROTOCOL.Write's Buffer")) {
        return EFI_DEVICE_ERROR;
      }
      // Appending by range keeps embedded NULs; writes counts only calls that get this far.
      device->received.append(bytes.begin(), bytes.end());
      device->writes++;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

} // namespace sim
