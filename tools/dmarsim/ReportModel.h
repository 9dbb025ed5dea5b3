// The report of a finished boot as plain records: what `dmarsim run` shows as text and
// as JSON. BuildReport reads what the boot did (sim/BootRecord.h) and the profile; the two
// renderers only format the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/Boot.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/DmarLint.h"
#include "tools/dmarsim/IoTrace.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/PassTrace.h"
#include "tools/dmarsim/SiliconReport.h"

namespace dmarsim {

// What the report shows beyond the boot itself.
struct ReportExtras {
  std::optional<SiliconFacts> silicon;      // asked inside the boot
  const EntryReadTrace* deciders = nullptr; // null: traced when the report is built
  bool hexdump = false;                     // a hex dump of the published table
  const IoFilter* traceIo = nullptr;        // the port and MMIO accesses
  // The entry's pass on the built-in profile (NeedsReference says when it is wanted): which
  // step writes an option that no step wrote in this boot.
  const PassTrace* reference = nullptr;
  // The attribute names the overlay reads (AttributesTheOverlayReads), for the warnings.
  const std::vector<std::string>* attributesRead = nullptr;
};

struct InjectedFault {
  enum class Kind { Allocation, AllocationNotReached, ServiceCall, ServiceCallNotReached } kind;
  std::uint64_t number; // the allocation serial or the service-call number
  bool pages = false;
  std::size_t size = 0;
  std::string service, attribute; // a service call and the attribute it named
  EFI_STATUS status = EFI_SUCCESS;
  std::uint64_t made = 0; // not reached: the allocations or calls the boot made
};

struct ProtocolField {
  const char* name; // as the record names it: "DmaRemapEnabled"
  const char* key;  // as JSON does: "dmaRemapEnabled"
  unsigned value;
};

// A DMA option the entry read: its value in the cached SocketIioConfig and its decider.
struct DmaOptionRecord {
  const char* name;
  std::size_t offset;
  std::optional<unsigned> value; // none: the entry did not read it
  std::optional<ByteDecider> decidedBy;
  bool fromProfile = false; // the profile's setup HOB bytes give the byte
  // No step wrote the byte: the step that writes it on the built-in profile, when that step
  // failed a read here (which kept it from writing).
  std::optional<StepOutcome> blockedWriter;
};

struct OptionsSection {
  std::vector<DmaOptionRecord> options;
  bool traced = false;            // a trace explains the options (one that halted, up to it)
  TraceGap gap = TraceGap::None;  // why none does, or why only up to a halt
  std::vector<StepOutcome> stops; // the traced pass's steps that failed, or halted
  // The attributes that decided the options in the traced pass, and the reads that stopped
  // a step of it, as the pass read them.
  std::vector<AttributeRead> deciding;
  std::optional<std::uint64_t> policyPcd;
  // The attribute store after the boot, by name.
  std::vector<std::pair<std::u16string, std::vector<std::uint8_t>>> store;
  std::vector<std::pair<std::string, std::string>> written; // by the driver, in first-write order
};

// A rule option (structure, offset, width) after a traced pass, and what decided it.
struct TracedOption {
  std::string name;
  std::size_t offset = 0;
  unsigned width = 1;
  std::uint64_t value = 0; // little-endian, as the pass left the bytes
  ByteDecider decider;     // of its first byte
};

// The options of one rule after a traced pass over their structure, and what the pass read
// besides attributes.
struct RuleOptions {
  TraceGap gap = TraceGap::None;
  std::string structure;
  std::vector<TracedOption> options;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> msrs; // index, value
  std::vector<PcdRead> pcds;
  std::vector<StepOutcome> failures; // the pass's steps that failed
};

// The x2APIC/VT and power-limit rules: their options after a traced pass and what the
// passes read (with the presence answers the silicon queries gave).
struct ProcessorSection {
  RuleOptions remap;
  RuleOptions power;
  std::optional<unsigned> socketCount;
  std::optional<bool> thirdAndFourth;
  std::optional<unsigned> presence;
};

struct PlatformConfigSection {
  std::vector<sim::OptionReadResult> optionReads; // reads in a row that ended alike, counted
  bool resizableBar = false;
  std::uint64_t token = 0;
  unsigned writes = 0, failed = 0;
  EFI_STATUS lastFailure = EFI_SUCCESS;
};

struct InsertionRecord {
  std::uint32_t type;
  std::string name, label;
  EFI_STATUS status;
};

// The published table. The decoder's result is kept as it gives it.
struct TableSection {
  bool fetched = false;
  EFI_STATUS status = EFI_NOT_STARTED;
  std::vector<std::uint8_t> bytes;
  DmarDecodeResult decoded;
  LintResult lint; // against the profile's [[memory]] map
  bool hexdump = false;
  std::string haltedIn; // the phase of a halt that kept the fetch from running or finishing
};

struct TpmRecord {
  const char* title; // "TPM 2.0"
  const char* bank;  // "sha256"
  unsigned calls = 0;
  struct Event {
    unsigned pcr;
    std::uint32_t type;
    std::string data;
  };
  std::vector<Event> events;
  std::string pcr7; // hexadecimal
};

struct MeasurementSection {
  bool endOfDxe = false;
  std::string haltedIn; // the phase of the halt, when the machine halted
  std::optional<TpmRecord> tpm2, tpm12;
};

struct MemorySection {
  std::uint64_t allocations = 0;
  struct Held {
    std::uint64_t serial;
    bool pages;
    std::size_t size;
    std::string type;
  };
  std::vector<Held> held;
};

struct SerialSection {
  std::string com1, com2;
  bool redirectPresent = false;
  std::uint32_t redirectMask = 0;
  std::vector<std::string> redirectMessages;
  struct Device {
    bool usb;
    unsigned writes;
    std::string received;
  };
  std::vector<Device> serialIo;
};

enum class TpmFamily { Tpm2, Tpm12 };

// The report's first lines: whether DMA remapping and DMA protection are on and what
// decided them, whether the driver will measure, and what End of DXE did.
struct HeadlineSetting {
  bool on = false;
  std::vector<DmaOptionRecord> options; // the options it is made of, all non-zero when on
};

enum class MeasurementDecision {
  Undecided,           // the machine halted before the entry had decided
  WillMeasure,         // the entry registered its notification, and a TPM interface is there
  NoTpmInterface,      // registered, and the platform offers no TPM interface
  ClosedByFailedEntry, // registered, then closed by the entry as it failed
  NothingToMeasure,    // no notification
};

enum class EndOfDxeOutcome {
  NotSignalled,     // the profile's [boot] end_of_dxe is false
  NotReached,       // the machine halted before
  HaltedInCallback, // a notification halted the machine
  NoNotification,   // signalled; the driver had none in the group
  Measured,         // an event reached a TPM's log
  NothingMeasured,  // the notification ran and no TPM logged the event
};

struct TpmRefusal {
  TpmFamily tpm;
  EFI_STATUS status;
};

struct Headline {
  HeadlineSetting remapping, protection;
  MeasurementDecision decision = MeasurementDecision::Undecided;
  std::vector<std::string> optionsAtZero; // those of the settings' options that are 0
  std::optional<TpmFamily> through;       // the TPM the measurement goes (or went) to
  EFI_STATUS entryStatus = EFI_SUCCESS;
  std::string haltedIn; // the phase of a halt that left the decision or End of DXE undone
  EndOfDxeOutcome endOfDxe = EndOfDxeOutcome::NotSignalled;
  std::optional<TpmFamily> measuredBy;
  std::vector<TpmRefusal> refusals; // the TPMs that refused the event, in the order tried
};

// What will not work as the profile likely means it; never changes the exit status.
struct Warning {
  const char* id; // "attribute-unread", ...
  std::string message;
};

struct Report {
  std::string profileName, profileFile, profileDescription;
  Headline headline;
  std::vector<Warning> warnings;
  bool started = false;
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  std::optional<std::string> halted;
  std::string haltKind, haltPhase; // when halted: as sim names the kind and the boot phase
  unsigned breakpoints = 0;
  int exitCode = 0;
  bool faultsInjected = false; // the profile's [faults] table asks for any
  std::vector<InjectedFault> faults;
  std::optional<std::vector<ProtocolField>> protocol; // none: not installed, or unreadable
  std::optional<std::uintptr_t> protocolUnreadableAt; // installed where no record can be read
  OptionsSection options;
  ProcessorSection processor;
  PlatformConfigSection platformConfig;
  std::vector<InsertionRecord> insertions;
  TableSection table;
  MeasurementSection measurement;
  MemorySection memory;
  std::optional<SiliconFacts> silicon;
  SerialSection serial;
  std::optional<IoSection> io;
  std::vector<std::string> outputs; // the files written, when they were written first
};

// What the report reads of a trace: the writes of the options it shows and what decided
// them (a worker sends no more).
EntryReadTrace TraceForReport(const EntryReadTrace& trace);
// Whether the report wants the entry's pass on the built-in profile: an option no step
// wrote, in a pass with a step that failed.
bool NeedsReference(const EntryReadTrace& trace);

Report BuildReport(const sim::Profile& profile, const sim::BootRecord& boot,
                   const ReportExtras& extras = {});
// The same for a boot that has run.
Report BuildReport(sim::Boot& boot, const ReportExtras& extras = {});

} // namespace dmarsim
