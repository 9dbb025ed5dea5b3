#include "sim/Boot.h"

#include <cstdio>
#include <cstdlib>

#include "Guid/SystemTables.h"
#include "Library/AcpiTimerLib.h"
#include "Protocol/Pcd.h"
#include "sim/platform/AttributeServices.h"
#include "sim/platform/OverlayPcds.h"
#include "sim/platform/DiagnosticsPlatform.h"
#include "sim/platform/SiliconPlatform.h"
#include "sim/Guid.h"
#include "sim/Text.h"
#include "sim/profile/SetupNames.h"
#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"

namespace sim {

Boot::Boot(Profile profile, BootOptions options)
    : profile_(std::move(profile)), firmware_(std::make_unique<Firmware>()),
      pcds_(std::make_unique<PcdDatabase>()), image_(std::move(options.image)),
      onPhase_(std::move(options.onPhase)) {
  context_.firmware = firmware_.get();
  context_.pcds = pcds_.get();
  context_.memory = &driverMemory_;
  cpu_.SetFaultDescriber(
      [this](const MemoryFault& fault) { return DescribeFault(fault, Scene()); });
  cpu_.SetWatchdog(profile_.watchdogMilliseconds);
  std::uint64_t calibratedFrequency = 0;
  if (Boot* other = options.beside) {
    calibratedFrequency = CalibratedFrequency(*other);
    if (other->started()) {
      image_ = other->image_;
      otherBootsGlobals_ = image_->Data();
    }
  }
  CurrentBoot current(context_);
  SetUpPlatform(calibratedFrequency);
}

// Zero stands for no known frequency, either because the boot has not started or because the image
// lacks the symbol; SetUpPlatform then adds no HOB for it.
std::uint64_t CalibratedFrequency(Boot& boot) {
  if (!boot.started()) {
    return 0;
  }
  auto frequency = boot.image().Symbol<const UINT64*>("mPerformanceCounterFrequency");
  return frequency == nullptr ? 0 : *frequency;
}

FaultScene Boot::Scene() const {
  FaultScene scene;
  scene.image = image_.get();
  scene.stackBase = cpu_.StackBase();
  scene.caller = &callerMemory_;
  scene.firmware = firmware_.get();
  scene.watchdogMilliseconds = cpu_.Watchdog();
  return scene;
}

Boot::~Boot() {
  if (CurrentContext() == &context_) {
    std::fprintf(stderr, "sim: a boot ended while it was still current\n");
    std::abort();
  }
  // Image code must not be reachable once the image is gone: the firmware goes first.
  firmware_.reset();
  if (!otherBootsGlobals_.empty()) {
    image_->Restore(otherBootsGlobals_);
  }
  image_.reset();
}

void Boot::SetUpPlatform(std::uint64_t calibratedFrequency) {
  if (profile_.revision) {
    firmware_->SetRevision(*profile_.revision);
  }

  // The HOB list: one GUID HOB per setup structure that the profile leaves present.
  for (std::size_t i = 0; i < profile_.setup.size(); i++) {
    const SetupHobProfile& setup = profile_.setup[i];
    if (!setup.present) {
      continue;
    }
    std::span<std::uint8_t> bytes =
        hobs_.AddGuid(*kSetupStructures[i].guid, kSetupStructures[i].size);
    for (const auto& [offset, value] : setup.bytes) {
      bytes[offset] = value;
    }
  }
  silicon_ = std::make_unique<SiliconPlatform>(profile_.silicon, machine_, *firmware_, hobs_);
  if (calibratedFrequency != 0 && !profile_.silicon.timer.frequencyHob) {
    std::vector<std::uint8_t> value(sizeof(UINT64));
    for (std::size_t i = 0; i < value.size(); i++) {
      value[i] = static_cast<std::uint8_t>(calibratedFrequency >> (8 * i));
    }
    hobs_.AddGuid(gPerformanceCounterFrequencyHobGuid, value);
  }
  DiagnosticsPlatform::AddHobs(profile_.diagnostics, hobs_);
  if (profile_.hobList) {
    firmware_->SetConfigurationTable(gEfiHobListGuid, hobs_.Build());
  }
  if (profile_.dxeServices) {
    dxeServices_.Hdr.Signature = 0x565245535F455844ULL; // "DXE_SERV"
    dxeServices_.Hdr.HeaderSize = sizeof(dxeServices_);
    firmware_->SetConfigurationTable(gEfiDxeServicesTableGuid, &dxeServices_);
  }

  EFI_HANDLE pcdHandle = nullptr;
  firmware_->Install(&pcdHandle, gEfiPcdProtocolGuid, pcds_->PiProtocol());
  firmware_->Install(&pcdHandle, gPcdProtocolGuid, pcds_->TokenProtocol());

  if (profile_.tpm2.present) {
    tpm2_ = std::make_unique<Tpm2Model>();
    tpm2_->FailWith(profile_.tpm2.fail);
    EFI_HANDLE handle = nullptr;
    firmware_->Install(&handle, gEfiTcg2ProtocolGuid, tpm2_->Protocol());
  }
  if (profile_.tpm12.present) {
    tpm12_ = std::make_unique<Tpm12Model>();
    tpm12_->FailWith(profile_.tpm12.fail);
    EFI_HANDLE handle = nullptr;
    firmware_->Install(&handle, gEfiTcgProtocolGuid, tpm12_->Protocol());
  }

  diagnostics_ =
      std::make_unique<DiagnosticsPlatform>(profile_.diagnostics, machine_, *firmware_, *pcds_);
  context_.diagnostics = diagnostics_.get();

  DefineOverlayPcds(*pcds_, profile_.attributes);
  attributes_ = std::make_unique<AttributeServices>(*firmware_, profile_.attributes);
  context_.attributes = attributes_.get();
}

EFI_STATUS Boot::Start() {
  CurrentBoot current(context_);
  if (image_ == nullptr) {
    image_ = std::make_shared<Image>();
  } else {
    image_->Reset();
  }
  EFI_IMAGE_ENTRY_POINT entry = image_->EntryPoint();
  imageHandle_ = firmware_->CreateImageHandle();
  for (std::uint64_t serial : profile_.failAllocations) {
    firmware_->FailAllocation(serial);
  }
  started_ = true;
  Mark("entry point");
  // Handing the image its bridge is image code too: on the processor, under the trap.
  if (auto attach = image_->Symbol<decltype(&KitHostAttach)>("KitHostAttach")) {
    BeginPhase("the image load");
    cpu_.Run([&] { attach(Machine::Bridge()); });
    EndPhase();
  }
  BeginPhase("the entry point");
  const bool returned =
      cpu_.Run([&] { entryStatus_ = entry(imageHandle_, firmware_->SystemTable()); });
  entryReturned_ = returned && !halted();
  if (entryReturned_) {
    CheckSetupCache();
  }
  entryNotifications_ = {
      static_cast<unsigned>(firmware_->EventsCreatedInGroup(gEfiEndOfDxeEventGroupGuid)),
      static_cast<unsigned>(firmware_->EventsInGroup(gEfiEndOfDxeEventGroupGuid))};
  EndPhase();
  return entryStatus_;
}

Uart16550& Boot::com1() {
  return diagnostics_->com1();
}
Uart16550& Boot::com2() {
  return diagnostics_->com2();
}

DMA_REMAP_PROTOCOL* Boot::protocol() const {
  return static_cast<DMA_REMAP_PROTOCOL*>(firmware_->Locate(gDmaRemapProtocolGuid));
}

std::optional<DMA_REMAP_PROTOCOL> Boot::protocolRecord() const {
  DMA_REMAP_PROTOCOL record;
  DMA_REMAP_PROTOCOL* installed = protocol();
  // The record is copied through Peek instead of being read directly, so unreadable memory gives
  // no value, just as a missing protocol does.
  if (installed == nullptr || !DriverMemory::Peek(installed, &record, sizeof(record))) {
    return std::nullopt;
  }
  return record;
}

namespace {

template <typename Model, std::size_t N>
TpmOutcome TpmRecord(const Model& tpm, const std::array<std::uint8_t, N>& pcr7) {
  TpmOutcome record{tpm.Calls(),
                    {},
                    {pcr7.begin(), pcr7.end()},
                    tpm.EventLog(),
                    tpm.Calls() != 0 ? tpm.LastCall().status : EFI_SUCCESS};
  for (const auto& event : tpm.Events()) {
    record.events.push_back({event.pcr, event.type, event.data});
  }
  return record;
}

} // namespace

void Boot::CheckSetupCache() {
  auto addresses = image_->Symbol<UINT8* const*>("mSetupStructureAddress");
  if (addresses == nullptr) {
    return;
  }
  for (const SetupStructureInfo& info : kSetupStructures) {
    const auto row = static_cast<std::size_t>(&info - kSetupStructures);
    UINT8* cached = nullptr;
    const bool listed = DriverMemory::Peek(addresses + row, &cached, sizeof(cached));
    if (listed && cached == nullptr) {
      continue; // not cached
    }
    // A structure's copy is one block: its first and last bytes stand for the rest (the
    // last one's address worked out as an integer, since the pointer may be anything).
    const auto begin = reinterpret_cast<std::uintptr_t>(cached);
    std::uint8_t byte = 0;
    if (listed && DriverMemory::Peek(cached, &byte, 1) &&
        DriverMemory::Peek(reinterpret_cast<const void*>(begin + info.size - 1), &byte, 1)) {
      continue;
    }
    machine_.Stop(Sprintf("the image's setup cache of %s (mSetupStructureAddress[%zu]) is "
                          "0x%016llX, where its %llu bytes cannot be read",
                          info.name, row, static_cast<unsigned long long>(begin),
                          static_cast<unsigned long long>(info.size)),
                  HaltKind::MemoryFault);
    return;
  }
}

std::vector<std::uint8_t> Boot::CachedStructure(const SetupStructureInfo& info) const {
  if (!started_) {
    return {};
  }
  auto addresses = image_->Symbol<UINT8* const*>("mSetupStructureAddress");
  UINT8* cached = nullptr;
  std::vector<std::uint8_t> bytes(info.size);
  if (addresses == nullptr ||
      !DriverMemory::Peek(addresses + (&info - kSetupStructures), &cached, sizeof(cached)) ||
      cached == nullptr || !DriverMemory::Peek(cached, bytes.data(), bytes.size())) {
    bytes.clear();
  }
  return bytes;
}

BootRecord Boot::PhaseRecord() const {
  BootRecord record;
  record.started = started_;
  record.entryReturned = entryReturned_;
  record.entryStatus = entryStatus_;
  record.protocolAddress = reinterpret_cast<std::uintptr_t>(protocol());
  record.protocol = protocolRecord();
  record.iioCache = CachedStructure(*FindSetupStructureInfo("SocketIioConfig"));
  record.endOfDxeNotifications = entryNotifications_;
  record.optionReads = optionReads_;
  record.inserts = inserts_;
  record.fetch = fetch_;
  record.endOfDxe = endOfDxe_;
  record.breakpoints = machine_.Breakpoints();
  return record;
}

BootRecord Boot::Record() const {
  BootRecord record = PhaseRecord();
  if (halted()) {
    record.halt = BootRecord::Halt{machine_.GetHaltKind(), machine_.HaltReason(), haltPhase()};
  }
  record.trace = machine_.Trace();
  record.deviceNames = machine_.DeviceNames();
  record.phases = phases_;

  record.allocations = firmware_->Allocations();
  record.outstanding = firmware_->Outstanding();
  record.refused = firmware_->Refused();

  attributes_->store().ForEachStored(
      [&](const std::u16string& name, const AttributeServices::Value& value) {
        record.store.emplace_back(name, value);
      });
  record.written = attributes_->Written();
  record.serviceCalls = attributes_->CallCount();
  record.injectedCalls = attributes_->Injected();

  record.pcds = pcds_->Entries();

  if (tpm2_ != nullptr) {
    record.tpm2 = TpmRecord(*tpm2_, tpm2_->PcrSha256(7));
  }
  if (tpm12_ != nullptr) {
    record.tpm12 = TpmRecord(*tpm12_, tpm12_->PcrSha1(7));
  }

  record.com1 = diagnostics_->com1().Text();
  record.com2 = diagnostics_->com2().Text();
  record.redirectPresent = diagnostics_->redirectPresent();
  if (record.redirectPresent) {
    record.redirectMessages = diagnostics_->redirectMessages();
  }
  for (const auto& device : diagnostics_->serialIo()) {
    const bool usb = device->protocol.DeviceTypeGuid != nullptr &&
                     *device->protocol.DeviceTypeGuid == gUsbSerialDeviceTypeGuid;
    record.serialIo.push_back({usb, device->writes, device->received});
  }
  return record;
}

void Boot::ReadOptions() {
  CurrentBoot current(context_);
  BeginPhase("the option reads");
  optionReads_ = ReadSetupOptions(*image_, cpu_, profile_.optionReads);
  EndPhase();
}

void Boot::InsertStructures() {
  CurrentBoot current(context_);
  Mark("insertions through InsertDmaRemap");
  BeginPhase("an insertion");
  inserts_ = InsertRemapStructures(protocol(), profile_.remaps, cpu_, driverMemory_, callerMemory_);
  EndPhase();
}

FetchResult& Boot::Fetch() {
  CurrentBoot current(context_);
  Mark("GetDmarTable");
  BeginPhase("the table fetch");
  fetch_ = FetchDmarTable(protocol(), cpu_, driverMemory_);
  fetch_.halted = halted();
  EndPhase();
  return fetch_;
}

// End of DXE counts as signalled once the signal went out, even when a callback halted.
void Boot::SignalEndOfDxe() {
  CurrentBoot current(context_);
  Mark("End of DXE");
  BeginPhase("the End-of-DXE callback");
  cpu_.Run([&] { firmware_->SignalGroup(gEfiEndOfDxeEventGroupGuid); });
  endOfDxe_ = true;
  EndPhase();
}

std::string Boot::haltPhase() const {
  if (!halted()) {
    return "";
  }
  // A halt with no phase name came from a call made outside the named stages.
  return phase_.empty() ? "a direct call" : phase_;
}

void Boot::Run(const std::function<void()>& beforeEndOfDxe) {
  Run(beforeEndOfDxe, Skipping{});
}

void Boot::Run(const std::function<void()>& beforeEndOfDxe, Skipping skipping) {
  CurrentBoot current(context_);
  Start();
  if (halted()) {
    return;
  }
  if (profile_.diagnostics.consoleOut == ConsoleOut::AfterEntry) {
    diagnostics_->ConsoleOutAppears();
  }
  if (!skipping.optionReads) {
    ReadOptions();
  }
  if (halted()) {
    return;
  }
  InsertStructures();
  if (profile_.fetchTable && !halted()) {
    Fetch();
  }
  if (beforeEndOfDxe && !halted()) {
    Mark("other platform drivers");
    BeginPhase("a query");
    beforeEndOfDxe();
    EndPhase();
  }
  if (profile_.signalEndOfDxe && !skipping.endOfDxe && !halted()) {
    SignalEndOfDxe();
  }
}

} // namespace sim
