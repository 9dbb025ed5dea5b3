#include "tools/dmarsim/OverlayTrace.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Library/SetupLib/QuorAttributeOverlay.h"
#include "Protocol/DebugMask.h"
#include "Library/SetupLib/QuorAttributeTables.h"
#include "Library/SetupLib/SetupStructures.h"
#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/AttributeProfile.h"

namespace dmarsim {

namespace {

using sim::operator==;
using Bytes = std::vector<std::uint8_t>;

std::u16string StoredString(const std::vector<std::uint8_t>& bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) {
      break;
    }
    text.push_back(unit);
  }
  return text;
}

std::string StoreText(sim::Boot& boot, const std::u16string& name) {
  const auto* value = boot.attributes().store().Find(name);
  return value == nullptr ? "(absent)" : sim::AttributeValueText(*value);
}

// ---- What the image says about its pass ----

const ATTRIBUTE_MAP_TABLE* AttributeMapTable(sim::Boot& boot, const EFI_GUID& guid) {
  auto tables = boot.image().Symbol<const ATTRIBUTE_MAP_TABLE*>("mAttributeMapTables");
  for (std::size_t i = 0; tables != nullptr && i < ATTRIBUTE_MAP_TABLE_COUNT; i++) {
    if (tables[i].Guid != nullptr && *tables[i].Guid == guid) {
      return &tables[i];
    }
  }
  return nullptr;
}

// The attributes the structure's attribute-map rows name, in table order.
std::vector<std::u16string> RowNames(const ATTRIBUTE_MAP_TABLE* table) {
  std::vector<std::u16string> names;
  for (UINT64 i = 0; table != nullptr && i < table->RowCount; i++) {
    if (table->Rows[i].AttributeName != nullptr) {
      names.push_back(reinterpret_cast<const char16_t*>(table->Rows[i].AttributeName));
    }
  }
  return names;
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

// Calls found(offset) for every byte where a and b differ.
template <typename Found>
void ForEachDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t size,
                       Found&& found) {
  ForEachByteOfUnequalBlocks(
      size, [&](std::size_t at, std::size_t n) { return std::memcmp(a + at, b + at, n) == 0; },
      [&](std::size_t i) {
        if (a[i] != b[i]) {
          found(i);
        }
      });
}

Bytes Complement(const Bytes& bytes) {
  Bytes complement(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i++) {
    complement[i] = static_cast<std::uint8_t>(~bytes[i]);
  }
  return complement;
}

// ---- Running one step ----

// The traced runs' messages are thrown away, so the image's own mask protocol turns its
// debug output off while they run (no formatting, no serial port traffic) and back on after.
class QuietDebugOutput {
public:
  explicit QuietDebugOutput(sim::Boot& boot)
      : boot_(boot), mask_(static_cast<EFI_DEBUG_MASK_PROTOCOL*>(
                         boot.firmware().Locate(gEfiDebugMaskProtocolGuid))) {
    EFI_STATUS status = EFI_NOT_STARTED;
    if (mask_ == nullptr ||
        !boot_.OnProcessor([&] { status = mask_->GetDebugMask(mask_, &saved_); }) ||
        EFI_ERROR(status) || !boot_.OnProcessor([&] { mask_->SetDebugMask(mask_, 0); })) {
      mask_ = nullptr;
    }
  }
  ~QuietDebugOutput() {
    if (mask_ != nullptr && !boot_.halted()) {
      boot_.OnProcessor([&] { mask_->SetDebugMask(mask_, saved_); });
    }
  }
  QuietDebugOutput(const QuietDebugOutput&) = delete;
  QuietDebugOutput& operator=(const QuietDebugOutput&) = delete;

private:
  sim::Boot& boot_;
  EFI_DEBUG_MASK_PROTOCOL* mask_;
  UINTN saved_ = 0;
};

// The logged calls after the first `count` of the boot (the log keeps the recent ones).
std::vector<sim::AttributeServices::Call>::const_iterator
CallsAfter(const sim::AttributeServices& services, std::uint64_t count) {
  const auto& log = services.Log();
  return std::partition_point(log.begin(), log.end(),
                              [&](const auto& call) { return call.number <= count; });
}

// The bytes a step changed between the service calls it made (attribute services and
// PCDs): segment k holds what changed after the call with that serial (0: before the
// first call). The step's own order of reads and writes, as it made them.
struct Segment {
  std::uint64_t serial;
  std::vector<std::uint32_t> offsets;
};

class SegmentRecorder {
public:
  SegmentRecorder(Bytes& data, sim::BootContext& context)
      : data_(data), shadow_(data), context_(context) {
    segments_.push_back({0, {}});
    context_.serviceCallObserver = [this](std::uint64_t serial) {
      Cut();
      segments_.push_back({serial, {}});
    };
  }
  ~SegmentRecorder() { context_.serviceCallObserver = {}; }
  SegmentRecorder(const SegmentRecorder&) = delete;
  SegmentRecorder& operator=(const SegmentRecorder&) = delete;

  std::vector<Segment> Finish() {
    Cut();
    context_.serviceCallObserver = {};
    return std::move(segments_);
  }

private:
  void Cut() {
    ForEachDifference(data_.data(), shadow_.data(), data_.size(), [&](std::size_t i) {
      segments_.back().offsets.push_back(static_cast<std::uint32_t>(i));
      shadow_[i] = data_[i];
    });
  }

  Bytes& data_;
  Bytes shadow_;
  sim::BootContext& context_;
  std::vector<Segment> segments_;
};

struct StepRun {
  bool ran = false;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<Segment> segments; // when asked for
};

class StepRunner {
public:
  StepRunner(sim::Boot& boot, const EFI_GUID* guid)
      : boot_(boot), guid_(guid), map_(boot.image().Symbol<GET_PLATFORM_MAP>("GetPlatformMap")),
        pcds_(boot.pcds().Entries()) {}

  // The step over the complement of the bytes before it (probe holds it): a byte that comes out
  // unlike its complement was written (one written with exactly the complement shows in the real
  // run instead). The steps' writes follow the attributes and PCDs, never the bytes, so the store
  // and the PCDs are put back afterwards and the real run sees what the pass would.
  StepRun Probe(const OVERLAY_PASS_STEP& step, Bytes& probe, bool segmented) {
    const std::size_t pcdWrites = boot_.pcds().Writes().size();
    boot_.attributes().store().BeginUndo();
    StepRun run = Run(step, probe, segmented);
    boot_.attributes().store().Undo();
    if (boot_.pcds().Writes().size() != pcdWrites) {
      for (const auto& pcd : pcds_) {
        boot_.pcds().Define(pcd.space, pcd.token, pcd.type, pcd.value);
      }
    }
    return run;
  }

  // The step over the real bytes; its calls are logged into the step's trace.
  StepRun Real(const OVERLAY_PASS_STEP& step, Bytes& data, bool segmented, StepTrace& trace) {
    const std::uint64_t log = boot_.attributes().CallCount();
    const std::size_t pcdWrites = boot_.pcds().Writes().size();
    StepRun run = Run(step, data, segmented);
    const auto& calls = boot_.attributes().Log();
    for (auto call = CallsAfter(boot_.attributes(), log); call != calls.end(); ++call) {
      trace.calls.push_back({call->service, call->name, call->status});
      serials_.push_back(call->serial);
    }
    if (boot_.pcds().Writes().size() != pcdWrites) {
      pcds_ = boot_.pcds().Entries();
    }
    return run;
  }

  // The serial of each call the real runs logged, in the order of the steps' calls.
  const std::vector<std::uint64_t>& Serials() const { return serials_; }

private:
  StepRun Run(const OVERLAY_PASS_STEP& step, Bytes& data, bool segmented) {
    StepRun run;
    std::optional<SegmentRecorder> recorder;
    if (segmented) {
      recorder.emplace(data, boot_.context());
    }
    run.ran = boot_.OnProcessor([&] {
      run.status = step.ApplyWithMap != nullptr ? step.ApplyWithMap(guid_, data.data(), map_)
                                                : step.Apply(guid_, data.data());
    });
    if (recorder) {
      run.segments = recorder->Finish();
    }
    return run;
  }

  sim::Boot& boot_;
  const EFI_GUID* guid_;
  GET_PLATFORM_MAP map_;
  std::vector<sim::PcdDatabase::Entry> pcds_;
  std::vector<std::uint64_t> serials_;
};

// ---- Comparing the runs ----

// A byte was written when the real run changed it or the probe run did not leave its
// complement (held in `complement`, so that both pairs compare with memcmp).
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
          step.writes.push_back({static_cast<std::uint32_t>(i), before[i], after[i]});
        }
      });
}

// The failed reads of the step's calls: an error that is not a size query asked again.
void NoteFailedReads(StepTrace& step) {
  const auto& calls = step.calls;
  for (std::size_t i = 0; i < calls.size(); i++) {
    const auto& call = calls[i];
    if (call.name.empty() || call.service == "SetAttribute" || !EFI_ERROR(call.status)) {
      continue;
    }
    const bool askedAgain =
        call.status == EFI_BUFFER_TOO_SMALL &&
        std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(i) + 1, calls.end(),
                    [&](const auto& later) { return later.name == call.name; });
    if (!askedAgain) {
      step.failedReads.push_back(call);
    }
  }
  // The attribute-map step returns the status of the read that failed.
  if (step.attributeMap && step.ran && EFI_ERROR(step.status) && !step.failedReads.empty()) {
    step.stoppedAt = step.failedReads.back().name;
    step.stopStatus = step.failedReads.back().status;
  }
}

// Which row group wrote each byte: the calls the real run made, walked along the table's
// named rows (each read once, in table order, after any size query), give the attribute
// of each segment; a segment after the rows, or of a call that is no row's read, is the
// follow-up settings'. Probe and real run make the same calls, so their segments pair up.
void NoteRowWrites(sim::Boot& boot, const std::vector<std::u16string>& rowNames,
                   const StepRun& probe, const StepRun& real,
                   const std::vector<std::uint64_t>& serials, std::size_t firstCall,
                   StepTrace& step) {
  std::map<std::uint64_t, std::u16string> rowReads; // serial: the row attribute read
  std::size_t nextRow = 0;
  for (std::size_t i = 0; i < step.calls.size(); i++) {
    const auto& call = step.calls[i];
    if (nextRow < rowNames.size() && call.name == rowNames[nextRow]) {
      if (call.status != EFI_BUFFER_TOO_SMALL) {
        rowReads[serials[firstCall + i]] = call.name;
        nextRow++;
      }
      continue;
    }
    if (!call.name.empty() && call.service != "SetAttribute" &&
        std::find(step.afterRows.begin(), step.afterRows.end(), call.name) ==
            step.afterRows.end()) {
      step.afterRows.push_back(call.name);
    }
  }
  if (probe.segments.size() != real.segments.size()) {
    return;
  }
  // Every write in the order made, with the segment that made it; a byte goes to the row
  // group of the last segment that wrote it, or to none when that segment is no row's.
  constexpr std::size_t kNoRow = SIZE_MAX;
  std::vector<std::pair<std::uint32_t, std::size_t>> writers; // offset, segment or kNoRow
  for (std::size_t k = 0; k < real.segments.size(); k++) {
    const std::size_t writer = rowReads.count(real.segments[k].serial) != 0 ? k : kNoRow;
    for (const auto* segment : {&probe.segments[k], &real.segments[k]}) {
      for (std::uint32_t offset : segment->offsets) {
        writers.emplace_back(offset, writer);
      }
    }
  }
  std::stable_sort(writers.begin(), writers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const sim::AttributeStore& store = boot.attributes().store();
  std::map<std::size_t, std::u16string> values; // by segment, the value its row read
  for (std::size_t i = 0; i < writers.size(); i++) {
    if (i + 1 < writers.size() && writers[i + 1].first == writers[i].first) {
      continue; // a later write of the same byte decides
    }
    const auto [offset, k] = writers[i];
    if (k == kNoRow || !step.Wrote(offset)) {
      continue;
    }
    const std::u16string& attribute = rowReads.at(real.segments[k].serial);
    auto value = values.find(k);
    if (value == values.end()) {
      const auto* stored = store.Find(attribute);
      value = values.emplace(k, stored == nullptr ? u"" : StoredString(*stored)).first;
    }
    step.rowWrites.push_back({offset, attribute, value->second});
  }
}

} // namespace

bool StepTrace::Wrote(std::size_t offset) const {
  auto at = std::lower_bound(
      writes.begin(), writes.end(), offset,
      [](const ByteWrite& write, std::size_t wanted) { return write.offset < wanted; });
  return at != writes.end() && at->offset == offset;
}

const StepTrace::RowWrite* StepTrace::RowWriteAt(std::size_t offset) const {
  auto at = std::lower_bound(
      rowWrites.begin(), rowWrites.end(), offset,
      [](const RowWrite& write, std::size_t wanted) { return write.offset < wanted; });
  return at != rowWrites.end() && at->offset == offset ? &*at : nullptr;
}

OverlayTrace TraceOverlayPass(sim::Boot& boot, const sim::SetupStructureInfo& info) {
  OverlayTrace trace;
  trace.info = &info;
  // A copy, read through the guarded accessor: the image's pointer may lead anywhere.
  Bytes copy = boot.CachedStructure(info);
  if (copy.empty()) {
    return trace;
  }
  trace.cached = true;
  const auto* pass = boot.image().Symbol<const OVERLAY_PASS_STEP*>("mOverlayPass");
  if (pass == nullptr) {
    trace.missing = 1;
    return trace;
  }
  const void* attributeMapStep = boot.image().Lookup("ApplyAttributeMapTables");
  const std::vector<std::u16string> rowNames = RowNames(AttributeMapTable(boot, *info.guid));

  // The bytes before each step and their complement, and the probe run's bytes (which start
  // as the complement); a step changes them only where it wrote, so that is where they are
  // brought up to date for the next one.
  Bytes before = copy, complement = Complement(before), probe = complement;
  StepRunner runner(boot, info.guid);
  QuietDebugOutput quiet(boot);
  for (unsigned number = 1; pass[number - 1].Name != nullptr; number++) {
    const OVERLAY_PASS_STEP& row = pass[number - 1];
    StepTrace step;
    step.number = number;
    step.name = row.Name;
    step.attributeMap =
        row.Apply != nullptr && reinterpret_cast<const void*>(row.Apply) == attributeMapStep;
    const StepRun probed = runner.Probe(row, probe, step.attributeMap);
    if (!probed.ran) {
      trace.halted = true;
      trace.steps.push_back(std::move(step));
      return trace;
    }
    const std::size_t firstCall = runner.Serials().size();
    const StepRun real = runner.Real(row, copy, step.attributeMap, step);
    step.ran = real.ran;
    step.status = real.status;
    NoteWrites(before, complement, probe, copy, step);
    NoteFailedReads(step);
    if (step.attributeMap) {
      NoteRowWrites(boot, rowNames, probed, real, runner.Serials(), firstCall, step);
    }
    for (const StepTrace::ByteWrite& write : step.writes) {
      before[write.offset] = write.after;
      complement[write.offset] = probe[write.offset] = static_cast<std::uint8_t>(~write.after);
    }
    trace.steps.push_back(std::move(step));
    if (!real.ran) {
      trace.halted = true;
      return trace;
    }
  }
  return trace;
}

Decider DecideByte(sim::Boot& boot, const OverlayTrace& trace, std::size_t offset) {
  Decider decider;
  for (auto step = trace.steps.rbegin(); step != trace.steps.rend(); ++step) {
    if (step->Wrote(offset)) {
      decider.step = &*step;
      break;
    }
  }
  if (decider.step == nullptr) {
    return decider;
  }
  const StepTrace& step = *decider.step;
  if (step.attributeMap) {
    if (const StepTrace::RowWrite* row = step.RowWriteAt(offset)) {
      decider.attribute = row->attribute;
      decider.value = "\"" + sim::FromUtf16(row->value.c_str()) + "\"";
      return decider;
    }
    for (const auto& name : step.afterRows) {
      decider.read.push_back({name, StoreText(boot, name)});
    }
    return decider;
  }
  // The attributes the step read, each once.
  std::vector<std::u16string> seen;
  for (const auto& call : step.calls) {
    if (call.name.empty() || call.service == "SetAttribute" ||
        std::find(seen.begin(), seen.end(), call.name) != seen.end()) {
      continue;
    }
    seen.push_back(call.name);
    decider.read.push_back(
        {call.name, call.service == "GetAttribute" ? StoreText(boot, call.name) : call.service});
  }
  return decider;
}

std::string DeciderText(const Decider& decider) {
  if (decider.step == nullptr) {
    return "setup HOB";
  }
  std::string text = sim::Sprintf("step %u %s", decider.step->number, decider.step->name);
  if (!decider.attribute.empty()) {
    return text + ": " + sim::FromUtf16(decider.attribute.c_str()) + " = " + decider.value;
  }
  if (!decider.read.empty()) {
    text += decider.step->attributeMap ? ", after its rows:" : ":";
    for (const auto& [name, value] : decider.read) {
      text += " " + sim::FromUtf16(name.c_str()) + "=" + value;
    }
  }
  return text;
}

std::string StopText(const StepTrace& step) {
  if (!step.stoppedAt) {
    return "";
  }
  std::string name = "\"" + sim::FromUtf16(step.stoppedAt->c_str()) + "\"";
  return step.stopStatus == EFI_NOT_FOUND
             ? "stopped at the missing attribute " + name
             : "stopped at " + name + " (" + sim::StatusText(step.stopStatus) + ")";
}

std::string FailedReadText(const StepTrace& step) {
  if (step.stoppedAt || !step.ran || !EFI_ERROR(step.status) || step.failedReads.empty()) {
    return "";
  }
  std::string text = step.failedReads.size() == 1 ? "a read failed:" : "reads failed:";
  for (std::size_t i = 0; i < step.failedReads.size(); i++) {
    const auto& read = step.failedReads[i];
    text +=
        sim::Sprintf("%s \"%s\" (%s)", i == 0 ? "" : ",", sim::FromUtf16(read.name.c_str()).c_str(),
                     sim::StatusText(read.status).c_str());
  }
  return text;
}

void PrintOverlayTrace(const OverlayTrace& trace, std::size_t first, std::size_t last,
                       std::ostream& out) {
  if (!trace.cached) {
    out << "Trace: the image exports no setup cache\n\n";
    return;
  }
  if (trace.missing != 0) {
    out << "Trace: the image exports no overlay pass table\n\n";
    return;
  }
  out << "Overlay pass over " << trace.info->name
      << " (a copy of the cached structure; the bytes each step wrote)\n";
  for (const StepTrace& step : trace.steps) {
    std::string note = StopText(step);
    if (note.empty()) {
      note = FailedReadText(step);
    }
    out << sim::Sprintf("  step %u %s: %s%s\n", step.number, step.name,
                        step.ran ? sim::StatusText(step.status).c_str() : "machine halted",
                        note.empty() ? "" : (" (" + note + ")").c_str());
    // Written bytes, runs of neighbours with equal old and equal new values on one line.
    std::size_t shown = 0;
    const auto& writes = step.writes;
    auto at = std::lower_bound(writes.begin(), writes.end(), first,
                               [](const StepTrace::ByteWrite& write, std::size_t offset) {
                                 return write.offset < offset;
                               });
    while (at != writes.end() && at->offset < last) {
      auto run = at + 1;
      while (run != writes.end() && run->offset < last && run->offset == (run - 1)->offset + 1 &&
             run->before == at->before && run->after == at->after) {
        ++run;
      }
      const std::size_t count = static_cast<std::size_t>(run - at);
      if (count == 1) {
        out << sim::Sprintf("    0x%04X        %02X -> %02X\n", at->offset, at->before, at->after);
      } else {
        out << sim::Sprintf("    0x%04X-0x%04X  %02X -> %02X (%zu bytes)\n", at->offset,
                            (run - 1)->offset, at->before, at->after, count);
      }
      shown += count;
      at = run;
    }
    if (shown == 0 && step.ran) {
      out << "    nothing written\n";
    }
  }
  out << "\n";
}

} // namespace dmarsim
