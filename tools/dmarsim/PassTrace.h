// One traced overlay pass over one setup structure, as a plain record: the steps of the
// image's own pass table run one by one on a copy of the cached structure, each with the
// service calls it made (typed, as the platform services logged them), its reads with
// their statuses, the bytes it wrote and, for each byte, the reads that decided it.
// TracePass builds it; the text renderer (TraceText.h) and the JSON report render it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Library/SetupLib/SetupOptions.h"
#include "sim/Boot.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/SetupNames.h"

namespace dmarsim {

// A read of an attribute: GetAttribute, GetDefault or GetWylValue (a size query answered
// "Buffer Too Small" and asked again at once is part of the read, which ends with the
// second call's status).
struct AttributeRead {
  sim::AttributeService service = sim::AttributeService::GetAttribute;
  std::string name;
  std::vector<std::uint8_t> value; // GetAttribute that succeeded: the value the store held
  EFI_STATUS status = EFI_SUCCESS;
};
// A read of a PCD.
struct PcdRead {
  sim::PcdService service = sim::PcdService::Get8;
  std::uint64_t token = 0;
  std::uint64_t value = 0;
  EFI_STATUS status = EFI_SUCCESS;
};
using StepRead = std::variant<AttributeRead, PcdRead>;

// How a step ended.
struct StepOutcome {
  unsigned number = 0; // from 1, in pass order
  std::string name;
  bool ran = false; // false: the machine halted in the step
  EFI_STATUS status = EFI_SUCCESS;
  // The attribute-map step returns at a read that fails: that read.
  std::optional<AttributeRead> stoppedBy;
  // The other attribute reads that failed, each attribute once with its last status.
  std::vector<AttributeRead> failedReads;
  // The step returned an error, stopped, or had a read fail.
  bool Failed() const;
};

// Who wrote a byte in a step.
enum class Writer {
  Row,      // a row of the attribute-map table: its attribute is the one decider
  FollowUp, // the attribute-map step's settings after its rows
  Step,     // any other step
};

// One byte a step wrote (also one it wrote with the value it held) and what decided it:
// the reads of the same table row or step made before the byte's last write, in the order
// made, and last the read whose failure stopped the step, when one did.
struct ByteWrite {
  std::uint32_t offset;
  std::uint8_t before, after;
  Writer writer;
  std::vector<std::uint16_t> deciders; // indices into the step's reads
};

struct StepTrace : StepOutcome {
  bool attributeMap = false; // the engine's attribute-map step
  std::vector<std::variant<sim::AttributeCall, sim::PcdCall>> calls; // in call order
  std::vector<StepRead> reads;                                       // in the order made
  std::vector<ByteWrite> writes;                                     // by offset
  const ByteWrite* WriteAt(std::size_t offset) const;
};

// Why a pass could not be traced (or a trace that stands for a read could not be made).
enum class TraceGap {
  None,
  NoCache,              // no setup cache exported, or none where its pointer leads
  NoPassTable,          // the image exports no overlay pass table
  HaltedInPass,         // the machine halted in a step
  HaltedDuringEntry,    // the boot halted before its entry ended
  HaltedBeforeTheTrace, // the boot halted before the trace could be made
  WorkerEnded,          // the worker process the boots ran in ended before the trace
};

struct PassTrace {
  std::string structure;
  TraceGap gap = TraceGap::None;    // HaltedInPass: steps holds the steps up to the halt
  std::vector<std::uint8_t> cached; // the structure's bytes before the pass
  // The structure's setup HOB as the profile gives it (empty: no HOB), which the cached
  // bytes started from before earlier passes rewrote them; only `options --trace` shows it.
  std::vector<std::uint8_t> hob;
  std::vector<StepTrace> steps;
  // The MSRs the pass read (index, value), each the first time.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> msrs;
  // The PCDs the pass read, each token the first time.
  std::vector<PcdRead> pcds;
  // The step of the pass table that runs the routine of this name, or null.
  const StepTrace* StepNamed(std::string_view name) const;
};

// What last wrote one byte in a traced pass, and the reads that decided it.
struct ByteDecider {
  unsigned step = 0; // 0: no step wrote it; the cached value (the setup HOB's) stands
  std::string stepName;
  Writer writer = Writer::Step;
  std::vector<StepRead> reads;            // each attribute and PCD once, in the order read
  std::optional<AttributeRead> stoppedBy; // the read at which the step stopped after the write
};

// Runs one traced pass over a copy of the structure's cached bytes: the image's cache is
// left as it is, while the attribute store and the PCDs see what the steps do, as a pass
// would leave them. The image's debug output is off while the steps run.
PassTrace TracePass(sim::Boot& boot, const sim::SetupStructureInfo& info);
ByteDecider DecideByte(const PassTrace& trace, std::size_t offset);
// The same trace with only the writes at the offsets keep accepts and the reads that decided
// them (DecideByte and ValueAfter answer the same for those offsets), without the service
// calls: what a report of some options needs of it.
PassTrace Restricted(const PassTrace& trace, const std::function<bool(std::size_t)>& keep);
// The option as the pass left it, little-endian.
std::uint64_t ValueAfter(const PassTrace& trace, const SETUP_OPTION& option);

// The setup structure of an option record.
const sim::SetupStructureInfo& StructureOf(const SETUP_OPTION& option);

} // namespace dmarsim
