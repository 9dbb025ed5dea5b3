#include "tools/dmarsim/PassTrace.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Library/SetupLib/QuorAttributeOverlay.h"
#include "sim/ServiceCallObserver.h"
#include "sim/Text.h"
#include "sim/profile/AttributeProfile.h"
#include "tools/dmarsim/AttributeNames.h"
#include "tools/dmarsim/QuietDebugOutput.h"

namespace dmarsim {

namespace {

using sim::operator==;
using Bytes = std::vector<std::uint8_t>;
using ServiceCall = std::variant<sim::AttributeCall, sim::PcdCall>;

// ---- What the image says about its pass ----

// What the image exports is read through the guarded accessor: a table, a row or a name
// that points where nothing is reads as none.
using sim::DriverMemory;

// Longer names and tables than these are none a driver has.
constexpr std::size_t kMaxName = 256;
constexpr std::size_t kMaxPassSteps = 256;

// The image's pass table as it stands, up to its empty row, with the step names read.
struct PassRow {
  OVERLAY_PASS_STEP step;
  std::string name;
};
std::vector<PassRow> PassRows(const OVERLAY_PASS_STEP* pass) {
  std::vector<PassRow> rows;
  for (std::size_t i = 0; i < kMaxPassSteps; i++) {
    const auto step = DriverMemory::Peek(pass + i);
    if (!step || step->Name == nullptr) {
      break;
    }
    rows.push_back({*step, DriverMemory::PeekText(step->Name, kMaxName).value_or("?")});
  }
  return rows;
}

// ---- Comparing bytes ----

// Calls each(offset) for every byte of the 64-byte blocks where same(offset, size) is false;
// 2048-byte blocks are looked at first, so an unchanged stretch costs one comparison.
template <typename Same, typename Each>
void ForEachByteOfUnequalBlocks(std::size_t size, Same&& same, Each&& each) {
  constexpr std::size_t kLarge = 2048, kSmall = 64;
  for (std::size_t large = 0; large < size; large += kLarge) {
    const std::size_t largeEnd = std::min(size, large + kLarge);
    if (same(large, largeEnd - large)) {
      continue;
    }
    for (std::size_t small = large; small < largeEnd; small += kSmall) {
      const std::size_t smallEnd = std::min(largeEnd, small + kSmall);
      if (same(small, smallEnd - small)) {
        continue;
      }
      for (std::size_t i = small; i < smallEnd; i++) {
        each(i);
      }
    }
  }
}

Bytes Complement(const Bytes& bytes) {
  Bytes complement(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i++) {
    complement[i] = static_cast<std::uint8_t>(~bytes[i]);
  }
  return complement;
}

// ---- Running one step ----

// One run of a step: whether it returned, its status, and the bytes it changed between its
// service calls (segment k holds what changed after its k-th call; 0: before the first).
// The real run also keeps its calls, with the value each GetAttribute that succeeded found.
struct StepRun {
  bool ran = false;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<std::vector<std::uint32_t>> segments;
  std::vector<ServiceCall> calls;
  std::vector<std::vector<std::uint8_t>> values; // by call
};

// Watches the boot's platform services while a run goes.
class RunRecorder final : public sim::ServiceCallObserver {
public:
  RunRecorder(sim::Boot& boot, Bytes& data, StepRun& run, bool keepCalls)
      : boot_(boot), data_(data), shadow_(data), run_(run), keepCalls_(keepCalls),
        previous_(boot.context().serviceCallObserver) {
    run_.segments.emplace_back();
    boot_.context().serviceCallObserver = this;
  }
  ~RunRecorder() { boot_.context().serviceCallObserver = previous_; }
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  void Called(const sim::AttributeCall& call) override {
    std::vector<std::uint8_t> value;
    if (keepCalls_ && call.service == sim::AttributeService::GetAttribute &&
        call.status == EFI_SUCCESS) {
      if (const auto* stored = boot_.attributes().store().Find(call.name)) {
        value = *stored;
      }
    }
    Next(call, std::move(value));
  }
  void Called(const sim::PcdCall& call) override { Next(call, {}); }
  // What changed after the last call.
  void Finish() { Cut(); }

private:
  void Next(const ServiceCall& call, std::vector<std::uint8_t> value) {
    Cut();
    run_.segments.emplace_back();
    if (keepCalls_) {
      run_.calls.push_back(call);
      run_.values.push_back(std::move(value));
    }
  }
  void Cut() {
    ForEachByteOfUnequalBlocks(
        data_.size(),
        [&](std::size_t at, std::size_t n) {
          return std::memcmp(data_.data() + at, shadow_.data() + at, n) == 0;
        },
        [&](std::size_t i) {
          if (data_[i] != shadow_[i]) {
            run_.segments.back().push_back(static_cast<std::uint32_t>(i));
            shadow_[i] = data_[i];
          }
        });
  }

  sim::Boot& boot_;
  Bytes& data_;
  Bytes shadow_;
  StepRun& run_;
  bool keepCalls_;
  sim::ServiceCallObserver* previous_;
};

class StepRunner {
public:
  StepRunner(sim::Boot& boot, const EFI_GUID* guid)
      : boot_(boot), guid_(guid), map_(boot.image().Symbol<GET_PLATFORM_MAP>("GetPlatformMap")),
        pcds_(boot.pcds().Entries()) {}

  // The step over the complement of the bytes before it (probe holds it): a byte that comes
  // out unlike its complement was written (one written with exactly the complement shows in
  // the real run instead). The steps' writes follow the attributes and PCDs, never the bytes,
  // so the store and the PCDs are put back afterwards and the real run sees what the pass
  // would; the two runs make the same calls.
  StepRun Probe(const OVERLAY_PASS_STEP& step, Bytes& probe) {
    const sim::AttributeStore store = boot_.attributes().store();
    const std::size_t pcdWrites = boot_.pcds().Writes().size();
    StepRun run = Run(step, probe, false);
    boot_.attributes().store() = store;
    if (boot_.pcds().Writes().size() != pcdWrites) {
      for (const auto& pcd : pcds_) {
        boot_.pcds().Define(pcd.space, pcd.token, pcd.type, pcd.value);
      }
    }
    return run;
  }

  // The step over the real bytes, keeping its calls.
  StepRun Real(const OVERLAY_PASS_STEP& step, Bytes& data) {
    const std::size_t pcdWrites = boot_.pcds().Writes().size();
    StepRun run = Run(step, data, true);
    if (boot_.pcds().Writes().size() != pcdWrites) {
      pcds_ = boot_.pcds().Entries();
    }
    return run;
  }

private:
  StepRun Run(const OVERLAY_PASS_STEP& step, Bytes& data, bool keepCalls) {
    StepRun run;
    RunRecorder recorder(boot_, data, run, keepCalls);
    run.ran = boot_.OnProcessor([&] {
      run.status = step.ApplyWithMap != nullptr ? step.ApplyWithMap(guid_, data.data(), map_)
                                                : step.Apply(guid_, data.data());
    });
    recorder.Finish();
    return run;
  }

  sim::Boot& boot_;
  const EFI_GUID* guid_;
  GET_PLATFORM_MAP map_;
  std::vector<sim::PcdDatabase::Entry> pcds_;
};

// ---- What a step did ----

// A byte was written when the real run changed it or the probe run did not leave its
// complement.
void NoteWrites(const Bytes& before, const Bytes& complement, const Bytes& probe,
                const Bytes& after, StepTrace& step) {
  ForEachByteOfUnequalBlocks(
      before.size(),
      [&](std::size_t at, std::size_t n) {
        return std::memcmp(after.data() + at, before.data() + at, n) == 0 &&
               std::memcmp(probe.data() + at, complement.data() + at, n) == 0;
      },
      [&](std::size_t i) {
        if (after[i] != before[i] || probe[i] != complement[i]) {
          step.writes.push_back(
              {static_cast<std::uint32_t>(i), before[i], after[i], Writer::Step, {}});
        }
      });
}

// The reads among the real run's calls, each with the index of its last call.
std::vector<std::size_t> NoteReads(const StepRun& real, StepTrace& step) {
  std::vector<std::size_t> lastCalls;
  const auto& calls = real.calls;
  for (std::size_t i = 0; i < calls.size(); i++) {
    if (const auto* call = std::get_if<sim::AttributeCall>(&calls[i])) {
      if (!sim::ReadsAttribute(call->service) || call->name.empty()) {
        continue;
      }
      const auto* next =
          i + 1 < calls.size() ? std::get_if<sim::AttributeCall>(&calls[i + 1]) : nullptr;
      if (call->status == EFI_BUFFER_TOO_SMALL && next != nullptr &&
          next->service == call->service && next->name == call->name) {
        continue; // a size query: the read goes on with the next call
      }
      step.reads.push_back(AttributeRead{call->service, sim::FromUtf16(call->name.c_str()),
                                         real.values[i], call->status});
      lastCalls.push_back(i);
    } else {
      const auto& pcd = std::get<sim::PcdCall>(calls[i]);
      if (!sim::WritesPcd(pcd.service)) {
        step.reads.push_back(PcdRead{pcd.service, pcd.token, pcd.value, pcd.status});
        lastCalls.push_back(i);
      }
    }
  }
  return lastCalls;
}

// The attribute reads that failed, each attribute once with its last status. The
// attribute-map step returns at a read that fails, with its status: its last read.
void NoteOutcome(StepTrace& step) {
  const auto* last = step.reads.empty() ? nullptr : std::get_if<AttributeRead>(&step.reads.back());
  if (step.attributeMap && step.ran && EFI_ERROR(step.status) && last != nullptr &&
      EFI_ERROR(last->status)) {
    step.stoppedBy = *last;
  }
  std::vector<AttributeRead> latest; // each attribute's last read, in first-read order
  for (const StepRead& read : step.reads) {
    if (const auto* attribute = std::get_if<AttributeRead>(&read)) {
      auto known = std::find_if(latest.begin(), latest.end(),
                                [&](const auto& other) { return other.name == attribute->name; });
      if (known == latest.end()) {
        latest.push_back(*attribute);
      } else {
        *known = *attribute;
      }
    }
  }
  for (const AttributeRead& read : latest) {
    if (EFI_ERROR(read.status) && !(step.stoppedBy && read.name == step.stoppedBy->name)) {
      step.failedReads.push_back(read);
    }
  }
}

// Who wrote each byte and what decided it. A byte's last write is the latest segment, of
// either run, that wrote it (the two runs make the same calls, so their segments pair up);
// its deciders are the reads that ended before that segment began: for a row of the
// attribute-map table the row's own read, for the step's other code its reads (for the
// attribute-map step, those after the rows), and last the read that stopped the step.
void NoteDeciders(const StepRun& probe, const StepRun& real, const std::vector<std::string>& rows,
                  const std::vector<std::size_t>& lastCalls, StepTrace& step) {
  const bool paired = probe.segments.size() == real.segments.size();
  const std::size_t end = real.segments.size(); // a write of unknown time: after every read
  std::vector<std::size_t> lastSegment(step.writes.empty() ? 0 : step.writes.back().offset + 1,
                                       end);
  std::vector<bool> seen(lastSegment.size(), false);
  for (std::size_t k = 0; k < real.segments.size(); k++) {
    for (const auto* run : {&probe, &real}) {
      if ((run == &probe && !paired) || k >= run->segments.size()) {
        continue;
      }
      for (std::uint32_t offset : run->segments[k]) {
        if (offset < lastSegment.size()) {
          lastSegment[offset] = k;
          seen[offset] = true;
        }
      }
    }
  }
  // The attribute-map step's row reads: its named rows, read once each in table order.
  std::vector<bool> rowRead(step.reads.size(), false);
  std::size_t nextRow = 0;
  for (std::size_t r = 0; step.attributeMap && r < step.reads.size() && nextRow < rows.size();
       r++) {
    const auto* read = std::get_if<AttributeRead>(&step.reads[r]);
    if (read != nullptr && read->service == sim::AttributeService::GetAttribute &&
        read->name == rows[nextRow]) {
      rowRead[r] = true;
      nextRow++;
    }
  }
  std::optional<std::size_t> stop;
  if (step.stoppedBy) {
    stop = step.reads.size() - 1; // the step returned at it, its last read
  }
  for (ByteWrite& write : step.writes) {
    const std::size_t k = seen[write.offset] ? lastSegment[write.offset] : end;
    // The reads whose last call came before segment k, in the order made.
    std::optional<std::size_t> latestRow;
    bool afterRow = false;
    std::vector<std::size_t> before;
    for (std::size_t r = 0; r < step.reads.size() && lastCalls[r] < k; r++) {
      if (stop && r == *stop) {
        continue;
      }
      before.push_back(r);
      if (rowRead[r]) {
        latestRow = r;
        afterRow = false;
      } else if (latestRow) {
        afterRow = true;
      }
    }
    std::vector<std::size_t> deciders;
    if (latestRow && !afterRow) {
      write.writer = Writer::Row;
      deciders.push_back(*latestRow);
    } else {
      write.writer = latestRow ? Writer::FollowUp : Writer::Step;
      for (std::size_t r : before) {
        if (!rowRead[r]) {
          deciders.push_back(r);
        }
      }
    }
    // Each attribute and each PCD once, at its first read; then the read that stopped the step.
    for (std::size_t r : deciders) {
      const bool repeated =
          std::any_of(write.deciders.begin(), write.deciders.end(), [&](std::size_t other) {
            const StepRead& a = step.reads[r];
            const StepRead& b = step.reads[other];
            if (a.index() != b.index()) {
              return false;
            }
            if (const auto* attribute = std::get_if<AttributeRead>(&a)) {
              return attribute->name == std::get<AttributeRead>(b).name;
            }
            return std::get<PcdRead>(a).token == std::get<PcdRead>(b).token;
          });
      if (!repeated) {
        write.deciders.push_back(static_cast<std::uint16_t>(r));
      }
    }
    if (stop) {
      write.deciders.push_back(static_cast<std::uint16_t>(*stop));
    }
  }
}

} // namespace

bool StepOutcome::Failed() const {
  return ran && (EFI_ERROR(status) || stoppedBy || !failedReads.empty());
}

const ByteWrite* StepTrace::WriteAt(std::size_t offset) const {
  auto at = std::lower_bound(
      writes.begin(), writes.end(), offset,
      [](const ByteWrite& write, std::size_t wanted) { return write.offset < wanted; });
  return at != writes.end() && at->offset == offset ? &*at : nullptr;
}

const StepTrace* PassTrace::StepNamed(std::string_view name) const {
  for (const StepTrace& step : steps) {
    if (step.name == name) {
      return &step;
    }
  }
  return nullptr;
}

const sim::SetupStructureInfo& StructureOf(const SETUP_OPTION& option) {
  for (const auto& info : sim::kSetupStructures) {
    if (*info.guid == *option.Structure) {
      return info;
    }
  }
  // Every option record is checked against the structure table when the driver is built.
  throw std::logic_error("an option of no setup structure");
}

PassTrace TracePass(sim::Boot& boot, const sim::SetupStructureInfo& info) {
  PassTrace trace;
  trace.structure = info.name;
  // A copy, read through the guarded accessor: the image's pointer may lead anywhere.
  trace.cached = boot.CachedStructure(info);
  if (trace.cached.empty()) {
    trace.gap = TraceGap::NoCache;
    return trace;
  }
  const std::size_t index = static_cast<std::size_t>(&info - sim::kSetupStructures);
  if (index < boot.profile().setup.size() && boot.profile().setup[index].present) {
    trace.hob.assign(info.size, 0);
    for (const auto& [offset, value] : boot.profile().setup[index].bytes) {
      trace.hob[offset] = value;
    }
  }
  const auto* pass = boot.image().Symbol<const OVERLAY_PASS_STEP*>("mOverlayPass");
  if (pass == nullptr) {
    trace.gap = TraceGap::NoPassTable;
    return trace;
  }
  const void* attributeMapStep = boot.image().Lookup("ApplyAttributeMapTables");
  const std::vector<std::string> rows = AttributeMapRowNames(boot, *info.guid);
  const std::vector<PassRow> passRows = PassRows(pass);

  // The MSRs the pass reads are in the machine trace, which records for the pass.
  const bool tracing = boot.machine().Tracing();
  boot.machine().SetTracing(true);
  const std::size_t accesses = boot.machine().Trace().size();

  Bytes copy = trace.cached;
  // The bytes before each step and their complement, and the probe run's bytes (which start
  // as the complement); a step changes them only where it wrote, so that is where they are
  // brought up to date for the next one.
  Bytes before = copy, complement = Complement(before), probe = complement;
  StepRunner runner(boot, info.guid);
  {
    QuietDebugOutput quiet(boot);
    for (unsigned number = 1; number <= passRows.size(); number++) {
      const OVERLAY_PASS_STEP& row = passRows[number - 1].step;
      StepTrace step;
      step.number = number;
      step.name = passRows[number - 1].name;
      step.attributeMap =
          row.Apply != nullptr && reinterpret_cast<const void*>(row.Apply) == attributeMapStep;
      const StepRun probed = runner.Probe(row, probe);
      if (!probed.ran) {
        trace.gap = TraceGap::HaltedInPass;
        trace.steps.push_back(std::move(step));
        break;
      }
      const StepRun real = runner.Real(row, copy);
      step.ran = real.ran;
      step.status = real.status;
      NoteWrites(before, complement, probe, copy, step);
      const std::vector<std::size_t> lastCalls = NoteReads(real, step);
      NoteOutcome(step);
      NoteDeciders(probed, real, rows, lastCalls, step);
      for (const ByteWrite& write : step.writes) {
        before[write.offset] = write.after;
        complement[write.offset] = probe[write.offset] = static_cast<std::uint8_t>(~write.after);
      }
      step.calls = real.calls;
      trace.steps.push_back(std::move(step));
      if (!real.ran) {
        trace.gap = TraceGap::HaltedInPass;
        break;
      }
    }
  }

  boot.machine().SetTracing(tracing);
  const auto& machine = boot.machine().Trace();
  for (std::size_t i = accesses; i < machine.size(); i++) {
    const sim::Access& access = machine[i];
    const auto index = static_cast<std::uint32_t>(access.address);
    if (access.kind == sim::Access::Kind::MsrRead &&
        std::none_of(trace.msrs.begin(), trace.msrs.end(),
                     [&](const auto& msr) { return msr.first == index; })) {
      trace.msrs.push_back({index, access.value});
    }
  }
  for (const StepTrace& step : trace.steps) {
    for (const StepRead& read : step.reads) {
      const auto* pcd = std::get_if<PcdRead>(&read);
      if (pcd != nullptr &&
          std::none_of(trace.pcds.begin(), trace.pcds.end(),
                       [&](const PcdRead& known) { return known.token == pcd->token; })) {
        trace.pcds.push_back(*pcd);
      }
    }
  }
  return trace;
}

ByteDecider DecideByte(const PassTrace& trace, std::size_t offset) {
  ByteDecider decider;
  for (auto step = trace.steps.rbegin(); step != trace.steps.rend(); ++step) {
    if (const ByteWrite* write = step->WriteAt(offset)) {
      decider.step = step->number;
      decider.stepName = step->name;
      decider.writer = write->writer;
      decider.stoppedBy = step->stoppedBy;
      for (std::uint16_t r : write->deciders) {
        if (!(step->stoppedBy && r + 1u == step->reads.size())) {
          decider.reads.push_back(step->reads[r]);
        }
      }
      break;
    }
  }
  return decider;
}

PassTrace Restricted(const PassTrace& trace, const std::function<bool(std::size_t)>& keep) {
  PassTrace kept = trace;
  for (StepTrace& step : kept.steps) {
    step.calls.clear();
    std::erase_if(step.writes, [&](const ByteWrite& write) { return !keep(write.offset); });
    // The reads the kept writes name, in their order; the one a step stopped at stays last.
    std::vector<bool> used(step.reads.size(), false);
    for (const ByteWrite& write : step.writes) {
      for (std::uint16_t r : write.deciders) {
        used[r] = true;
      }
    }
    if (step.stoppedBy && !used.empty()) {
      used.back() = true;
    }
    std::vector<std::uint16_t> renumbered(step.reads.size(), 0);
    std::vector<StepRead> reads;
    for (std::size_t r = 0; r < step.reads.size(); r++) {
      if (used[r]) {
        renumbered[r] = static_cast<std::uint16_t>(reads.size());
        reads.push_back(std::move(step.reads[r]));
      }
    }
    step.reads = std::move(reads);
    for (ByteWrite& write : step.writes) {
      for (std::uint16_t& r : write.deciders) {
        r = renumbered[r];
      }
    }
  }
  return kept;
}

std::uint64_t ValueAfter(const PassTrace& trace, const SETUP_OPTION& option) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < option.Width; i++) {
    const std::size_t offset = option.Offset + i;
    std::uint8_t byte = offset < trace.cached.size() ? trace.cached[offset] : 0;
    for (const StepTrace& step : trace.steps) {
      if (const ByteWrite* write = step.WriteAt(offset)) {
        byte = write->after;
      }
    }
    value |= static_cast<std::uint64_t>(byte) << (8 * i);
  }
  return value;
}

} // namespace dmarsim
