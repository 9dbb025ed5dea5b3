// One boot of the driver on the simulated platform a profile describes: the machine,
// the firmware, the platform drivers, a fresh copy of the host image, and the phases
// of the boot (entry, insertions by platform drivers, the ACPI fetch, End of DXE).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Protocol/DmaRemap.h"
#include "sim/BootContext.h"
#include "sim/BootRecord.h"
#include "sim/CallerMemory.h"
#include "sim/DriverMemory.h"
#include "sim/Firmware.h"
#include "sim/HobBuilder.h"
#include "sim/Image.h"
#include "sim/Machine.h"
#include "sim/PcdDatabase.h"
#include "sim/Processor.h"
#include "sim/platform/AcpiInstaller.h"
#include "sim/platform/OptionReader.h"
#include "sim/platform/RemapInserter.h"
#include "sim/profile/Profile.h"
#include "sim/profile/SetupNames.h"

namespace sim {

class Boot;
class Tpm2Model;
class Tpm12Model;
class DiagnosticsPlatform;
class Uart16550;
class SiliconPlatform;
class AttributeServices;

// How a boot is made beyond its profile.
struct BootOptions {
  // An image already loaded: Start resets it to its load-time state instead of loading a
  // fresh copy (for callers that boot thousands of times in one process).
  std::shared_ptr<Image> image;
  // A boot still in use, of the same profile, beside which this one runs: on its image
  // (Start resets the image's globals, and when this boot ends they are put back as the
  // other left them) and with the PM-timer calibration it made (see CalibratedFrequency:
  // the HOB list carries the frequency, so the entry takes it instead of measuring again;
  // only for boots whose own port accesses are not shown). The two run one after the
  // other, never interleaved.
  Boot* beside = nullptr;
  // Told each phase as it begins ("the entry point", "an insertion", ...: see haltPhase),
  // and with an empty name as it ends without a halt; a supervisor streams what each
  // phase did from here.
  std::function<void(const std::string& phase)> onPhase;
};

class Boot {
public:
  explicit Boot(Profile profile, BootOptions options = {});
  ~Boot();
  Boot(const Boot&) = delete;
  Boot& operator=(const Boot&) = delete;

  // The whole boot: entry, insertions, fetch, End of DXE (as the profile asks).
  // beforeEndOfDxe is the work of other platform drivers late in DXE: it runs after the
  // fetch and before End of DXE is signalled, unless the machine has halted.
  void Run(const std::function<void()>& beforeEndOfDxe = {});
  // The same with phases of the profile's left out: its option reads, End of DXE.
  struct Skipping {
    bool optionReads = false;
    bool endOfDxe = false;
  };
  void Run(const std::function<void()>& beforeEndOfDxe, Skipping skipping);

  // The phases, for tests that drive a boot step by step.
  EFI_STATUS Start(); // loads the image and runs its entry point
  void ReadOptions(); // the profile's option reads
  void InsertStructures();
  FetchResult& Fetch();
  void SignalEndOfDxe();

  // Runs image code on the processor (the boot is current meanwhile); false when the
  // machine halted.
  bool OnProcessor(const std::function<void()>& work) { return cpu_.Run(work); }
  // Makes this boot current for the scope of the result, for callers that call image code
  // from the harness's own stack (benchmarks) or service models directly.
  [[nodiscard]] CurrentBoot MakeCurrent() { return CurrentBoot(context_); }
  BootContext& context() { return context_; }

  const Profile& profile() const { return profile_; }
  Machine& machine() { return machine_; }
  Firmware& firmware() { return *firmware_; }
  PcdDatabase& pcds() { return *pcds_; }
  Image& image() { return *image_; }
  HobBuilder& hobs() { return hobs_; }
  Tpm2Model* tpm2() { return tpm2_.get(); }
  Tpm12Model* tpm12() { return tpm12_.get(); }
  EFI_HANDLE imageHandle() const { return imageHandle_; }
  Uart16550& com1(); // what COM1 and COM2 transmitted, and their state
  Uart16550& com2();
  DiagnosticsPlatform& diagnostics() { return *diagnostics_; }
  SiliconPlatform& silicon() { return *silicon_; }
  AttributeServices& attributes() { return *attributes_; }
  // Where the simulated platform drivers put what they hand the driver.
  CallerMemory& callerMemory() { return callerMemory_; }

  bool started() const { return started_; }
  EFI_STATUS entryStatus() const { return entryStatus_; }
  bool halted() const { return machine_.Halted(); }
  DMA_REMAP_PROTOCOL* protocol() const; // the installed instance, or null
  // A copy of the installed record, when there is one and its memory can be read.
  std::optional<DMA_REMAP_PROTOCOL> protocolRecord() const;
  const std::vector<OptionReadResult>& optionReads() const { return optionReads_; }
  const std::vector<InsertResult>& inserts() const { return inserts_; }
  const FetchResult& fetch() const { return fetch_; }
  bool endOfDxeSignalled() const { return endOfDxe_; }
  const std::vector<PhaseMark>& phases() const { return phases_; }
  // What the boot did, for a report: read through the guarded accessor, so a bad pointer
  // the driver left behind shows as nothing to read.
  BootRecord Record() const;
  // Only what the phases did: the entry and what it left, the option reads, the
  // insertions, the fetch, End of DXE and the breakpoints (a record cheap to make often).
  BootRecord PhaseRecord() const;
  // The image's cached copy of a setup structure (the setup library's cache that
  // GetOptionData reads and the overlay rewrites), read without a halt; empty when the
  // image exports no cache, has not cached the structure, or points where nothing is.
  std::vector<std::uint8_t> CachedStructure(const SetupStructureInfo& info) const;
  // The phase the machine halted in ("" while it runs): "the image load", "the entry point", "the
  // option reads", "an insertion", "the table fetch", "the End-of-DXE callback", "a query", or "a
  // direct call" (a run outside the boot's phases).
  std::string haltPhase() const;

private:
  void SetUpPlatform(std::uint64_t calibratedFrequency);
  // Halts the boot when the setup cache the image exports (what the report and the traces
  // read the structures from) points where a structure's bytes cannot be read.
  void CheckSetupCache();
  void Mark(const char* phase) { phases_.push_back({machine_.Trace().size(), phase}); }
  FaultScene Scene() const;
  // The phase of the runs from now until EndPhase (which keeps it when the machine halted).
  void BeginPhase(const char* name) {
    if (!halted()) {
      phase_ = name;
      if (onPhase_) {
        onPhase_(phase_);
      }
    }
  }
  void EndPhase() {
    if (!halted()) {
      phase_.clear();
      if (onPhase_) {
        onPhase_(phase_);
      }
    }
  }

  const Profile profile_;
  BootContext context_{.machine = &machine_}; // the rest is entered as the parts are made
  Machine machine_;
  Processor cpu_{context_};
  CallerMemory callerMemory_;
  DriverMemory driverMemory_{machine_, [this] { return Scene(); }};
  std::unique_ptr<Firmware> firmware_;
  std::unique_ptr<PcdDatabase> pcds_;
  HobBuilder hobs_;
  EFI_DXE_SERVICES dxeServices_{};
  std::unique_ptr<Tpm2Model> tpm2_;
  std::unique_ptr<Tpm12Model> tpm12_;
  std::unique_ptr<DiagnosticsPlatform> diagnostics_;
  std::unique_ptr<SiliconPlatform> silicon_;
  std::unique_ptr<AttributeServices> attributes_;
  std::shared_ptr<Image> image_;
  std::vector<std::uint8_t> otherBootsGlobals_; // what ~Boot puts back (a boot beside another)
  EFI_HANDLE imageHandle_ = nullptr;

  bool started_ = false;
  EFI_STATUS entryStatus_ = EFI_NOT_STARTED;
  EntryNotifications entryNotifications_;
  bool entryReturned_ = false;
  std::vector<OptionReadResult> optionReads_;
  std::vector<InsertResult> inserts_;
  FetchResult fetch_;
  bool endOfDxe_ = false;
  std::vector<PhaseMark> phases_;
  std::string phase_;
  std::function<void(const std::string&)> onPhase_;
};

// The performance-counter frequency the image's timer library settled on in this boot, or
// 0 when it has not (no entry yet, or an image that does not export it).
std::uint64_t CalibratedFrequency(Boot& boot);

} // namespace sim
