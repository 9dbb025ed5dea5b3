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
  const char* name;
  unsigned value;
};

// A DMA option the entry read: its value in the cached SocketIioConfig and its decider.
struct DmaOptionRecord {
  const char* name;
  std::size_t offset;
  std::optional<unsigned> value; // none: the entry did not read it
  std::optional<ByteDecider> decidedBy;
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

struct Report {
  std::string profileName, profileFile, profileDescription;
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

Report BuildReport(const sim::Profile& profile, const sim::BootRecord& boot,
                   const ReportExtras& extras = {});
// The same for a boot that has run.
Report BuildReport(sim::Boot& boot, const ReportExtras& extras = {});

} // namespace dmarsim
