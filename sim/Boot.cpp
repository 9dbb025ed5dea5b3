#include "sim/Boot.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>

#include "Guid/SystemTables.h"
#include "Protocol/Pcd.h"
#include "sim/platform/AcpiInstaller.h"
#include "sim/platform/AttributeServices.h"
#include "sim/platform/RemapInserter.h"
#include "sim/platform/DiagnosticsPlatform.h"
#include "sim/platform/OptionReader.h"
#include "sim/platform/SiliconPlatform.h"
#include "sim/Text.h"
#include "sim/profile/SetupNames.h"
#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"

namespace sim {

Boot::Boot(const Profile& profile)
    : profile_(profile), firmware_(std::make_unique<Firmware>()),
      pcds_(std::make_unique<PcdDatabase>()) {
  cpu_.SetFaultDescriber([this](const MemoryFault& fault) { return DescribeFault(fault); });
  SetUpPlatform();
}

Boot::Boot(const Profile& profile, std::shared_ptr<Image> image) : Boot(profile) {
  image_ = std::move(image);
}

// The access, the code that made it, and the memory it missed: a caller's object it ran
// past, else the nearest allocation of the firmware's ledger (released ones included).
std::string Boot::DescribeFault(const MemoryFault& fault) const {
  std::string text = Sprintf("invalid %s of 0x%016llX", fault.write ? "write" : "read",
                             static_cast<unsigned long long>(fault.address));
  Dl_info code{};
  if (dladdr(reinterpret_cast<void*>(fault.pc), &code) != 0 && code.dli_fbase != nullptr) {
    Dl_info entry{};
    bool driver = image_ != nullptr &&
                  dladdr(reinterpret_cast<void*>(image_->EntryPoint()), &entry) != 0 &&
                  entry.dli_fbase == code.dli_fbase;
    std::string module = driver ? image_->Path().filename().string()
                                : std::filesystem::path(code.dli_fname).filename().string();
    text += Sprintf(" by code at %s+0x%llX", module.c_str(),
                    static_cast<unsigned long long>(
                        fault.pc - reinterpret_cast<std::uintptr_t>(code.dli_fbase)));
    if (code.dli_sname != nullptr) {
      int status = -1;
      char* readable = abi::__cxa_demangle(code.dli_sname, nullptr, nullptr, &status);
      text += Sprintf(" (after %s)", status == 0 ? readable : code.dli_sname);
      std::free(readable);
    }
  } else {
    text += Sprintf(" by code at 0x%016llX", static_cast<unsigned long long>(fault.pc));
  }
  auto stack = reinterpret_cast<std::uintptr_t>(cpu_.StackBase());
  if (fault.address < stack && fault.address >= stack - Processor::kStackGuardSize) {
    return text + Sprintf(", in the guard below the processor's stack: the driver used "
                          "more than its %zu KiB of stack",
                          Processor::kStackSize / 1024);
  }
  if (const CallerMemory::Region* region = callerMemory_.Before(fault.address)) {
    text += Sprintf(", %llu byte(s) past the end of %s at 0x%016llX",
                    static_cast<unsigned long long>(fault.address - region->begin - region->size),
                    region->label.c_str(), static_cast<unsigned long long>(region->begin));
    if (!region->note.empty()) {
      text += "; " + region->note;
    }
    return text;
  }
  // Nearest allocation: one holding the address, else the closest by distance.
  const Allocation* nearest = nullptr;
  std::uintptr_t best = UINTPTR_MAX;
  for (const Allocation& allocation : firmware_->History()) {
    auto begin = reinterpret_cast<std::uintptr_t>(allocation.address);
    std::uintptr_t end = begin + allocation.size;
    std::uintptr_t distance = fault.address < begin  ? begin - fault.address
                              : fault.address >= end ? fault.address - end + 1
                                                     : 0;
    if (distance < best || (distance == best && firmware_->Owns(allocation.address))) {
      best = distance;
      nearest = &allocation;
    }
  }
  if (nearest == nullptr) {
    return text + "; the firmware has allocated nothing";
  }
  auto begin = reinterpret_cast<std::uintptr_t>(nearest->address);
  std::string what =
      Sprintf("%s #%llu (%zu bytes at 0x%016llX%s)", nearest->pages ? "pages" : "pool",
              static_cast<unsigned long long>(nearest->serial), nearest->size,
              static_cast<unsigned long long>(begin),
              firmware_->Owns(nearest->address) ? "" : ", released");
  if (best == 0) {
    return text + ", inside allocation " + what;
  }
  if (fault.address < begin) {
    return text +
           Sprintf(", 0x%llX byte(s) before allocation ",
                   static_cast<unsigned long long>(begin - fault.address)) +
           what;
  }
  return text +
         Sprintf(", 0x%llX byte(s) past the end of allocation ",
                 static_cast<unsigned long long>(best - 1)) +
         what;
}

Boot::~Boot() {
  // Image code must not be reachable once the image is gone: the firmware goes first.
  firmware_.reset();
  image_.reset();
}

void Boot::SetUpPlatform() {
  machine_.MakeCurrent();
  if (profile_.revision) {
    firmware_->SetRevision(*profile_.revision);
  }

  // The HOB list: one GUID HOB per setup structure that the profile leaves present.
  for (std::size_t i = 0; i < profile_.setup.size(); i++) {
    const SetupHobProfile& setup = profile_.setup[i];
    if (!setup.present) {
      continue;
    }
    std::vector<std::uint8_t> bytes(kSetupStructures[i].size, 0);
    for (const auto& [offset, value] : setup.bytes) {
      bytes[offset] = value;
    }
    hobs_.AddGuid(*kSetupStructures[i].guid, bytes);
  }
  silicon_ = std::make_unique<SiliconPlatform>(profile_.silicon, machine_, *firmware_, hobs_);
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

  DefineOverlayPcds(*pcds_, profile_.attributes);
  attributes_ = std::make_unique<AttributeServices>(*firmware_, profile_.attributes);
}

EFI_STATUS Boot::Start() {
  if (image_ == nullptr) {
    image_ = std::make_shared<Image>();
  } else {
    image_->Reset();
  }
  auto attach = image_->Symbol<decltype(&KitHostAttach)>("KitHostAttach");
  if (attach != nullptr) {
    attach(machine_.Bridge());
  }
  imageHandle_ = firmware_->CreateImageHandle();
  for (std::uint64_t serial : profile_.failAllocations) {
    firmware_->FailAllocation(serial);
  }
  EFI_IMAGE_ENTRY_POINT entry = image_->EntryPoint();
  started_ = true;
  cpu_.Run([&] { entryStatus_ = entry(imageHandle_, firmware_->SystemTable()); });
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

void Boot::ReadOptions() {
  optionReads_ = ReadSetupOptions(*this, profile_.optionReads);
}

void Boot::InsertStructures() {
  inserts_ = InsertRemapStructures(*this, profile_.remaps);
}

FetchResult& Boot::Fetch() {
  fetch_ = FetchDmarTable(*this);
  return fetch_;
}

void Boot::SignalEndOfDxe() {
  endOfDxe_ = cpu_.Run([&] { firmware_->SignalGroup(gEfiEndOfDxeEventGroupGuid); });
}

void Boot::Run() {
  Start();
  if (halted()) {
    return;
  }
  if (profile_.diagnostics.consoleOut == ConsoleOut::AfterEntry) {
    diagnostics_->ConsoleOutAppears();
  }
  ReadOptions();
  if (halted()) {
    return;
  }
  InsertStructures();
  if (profile_.fetchTable && !halted()) {
    Fetch();
  }
  if (profile_.signalEndOfDxe && !halted()) {
    SignalEndOfDxe();
  }
}

} // namespace sim
