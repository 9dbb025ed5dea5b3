#include "tools/dmarsim/OverlayTrace.h"

#include <algorithm>
#include <iterator>

#include "Library/SetupLib/QuorAttributeTables.h"
#include "Library/SetupLib/SetupStructures.h"
#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/AttributeProfile.h"

namespace dmarsim {

namespace {

using sim::operator==;

typedef EFI_STATUS(EFIAPI* MAP_STEP)(const EFI_GUID* Namespace, UINT8* Data,
                                     GET_PLATFORM_MAP GetPlatformMap);
typedef EFI_STATUS(EFIAPI* PLAIN_STEP)(const EFI_GUID* Namespace, UINT8* Data);

// The overlay pass in step order; a step the image does not export is not yet built.
constexpr const char* kOverlaySteps[] = {
    "ApplyFixedValueTables",
    "ApplyPlatformMap",
    "ApplyAttributeMapTables",
    "ApplyStructureDefaults",
    "ApplyPwrPerfProfileSettings",
    "ApplyEnergyPerfBiasSettings",
    "ApplyFlexRatioSettings",
    "ApplyOsNativeAerSettings",
    "ApplyNvdimmErrInjSettings",
    "ApplyMmiohSizeSettings",
    "ApplyX2ApicAndVtSettings",
    "ApplyFactoryMemTestSettings",
    "ApplyHbmFactoryMemTestSettings",
    "ApplyMHCMemTestSettings",
    "ApplyHbmModeSettings",
    "ApplySgxNumericSettings",
    "ApplySataRaidSettings",
    "ApplyResizableBarSetting",
    "ClampPowerLimit",
    "ApplyWorkloadProfileSettings",
    "ApplyFervSetting",
    "ApplyWheaErrInjSupportEn",
    "ApplyCxlSupportEn",
    "ApplyCmciSettings",
    "ApplyPcieHybridSettings",
};
constexpr unsigned kPlatformMapStep = 2;
constexpr unsigned kAttributeMapStep = 3;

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
  const auto& store = boot.attributes().Store();
  auto found = store.find(name);
  return found == store.end() ? "(absent)" : sim::AttributeValueText(found->second);
}

const ATTRIBUTE_MAP_TABLE* AttributeMapTable(sim::Boot& boot, const EFI_GUID& guid) {
  auto tables = boot.image().Symbol<const ATTRIBUTE_MAP_TABLE*>("mAttributeMapTables");
  for (std::size_t i = 0; tables != nullptr && i < ATTRIBUTE_MAP_TABLE_COUNT; i++) {
    if (tables[i].Guid != nullptr && *tables[i].Guid == guid) {
      return &tables[i];
    }
  }
  return nullptr;
}

// Walks the structure's attribute-map rows as the step reads them, with the values the
// store holds, and finds the last selected row that covers the byte. The walk ends where
// the step stopped.
const ATTRIBUTE_MAP_ROW* SelectedRow(sim::Boot& boot, const ATTRIBUTE_MAP_TABLE& table,
                                     const StepTrace& step, std::size_t offset,
                                     std::u16string* attribute) {
  const auto& store = boot.attributes().Store();
  const ATTRIBUTE_MAP_ROW* selected = nullptr;
  std::u16string name, value;
  for (UINT64 i = 0; i < table.RowCount; i++) {
    const ATTRIBUTE_MAP_ROW& row = table.Rows[i];
    if (row.AttributeName != nullptr) {
      name = reinterpret_cast<const char16_t*>(row.AttributeName);
      auto found = store.find(name);
      if ((step.stoppedAt && *step.stoppedAt == name) || found == store.end()) {
        break;
      }
      value = StoredString(found->second);
    }
    if (row.MatchValue != nullptr && value == reinterpret_cast<const char16_t*>(row.MatchValue) &&
        offset >= row.Offset && offset < row.Offset + row.Size) {
      selected = &row;
      *attribute = name;
    }
  }
  return selected;
}

// Whether a SetAttribute call is logged from index first on.
bool WroteAttributes(sim::Boot& boot, std::size_t first) {
  const auto& log = boot.attributes().Log();
  for (std::size_t i = first; i < log.size(); i++) {
    if (log[i].service == "SetAttribute") {
      return true;
    }
  }
  return false;
}

} // namespace

bool StepTrace::Wrote(std::size_t offset) const {
  auto at = std::lower_bound(
      writes.begin(), writes.end(), offset,
      [](const ByteWrite& write, std::size_t wanted) { return write.offset < wanted; });
  return at != writes.end() && at->offset == offset;
}

UINT8* CachedCopy(sim::Boot& boot, const sim::SetupStructureInfo& info) {
  auto addresses = boot.image().Symbol<UINT8**>("mSetupStructureAddress");
  return addresses == nullptr ? nullptr : addresses[&info - sim::kSetupStructures];
}

OverlayTrace TraceOverlayPass(sim::Boot& boot, const sim::SetupStructureInfo& info) {
  OverlayTrace trace;
  trace.info = &info;
  UINT8* cached = CachedCopy(boot, info);
  if (cached == nullptr) {
    return trace;
  }
  trace.cached = true;
  std::vector<std::uint8_t> copy(cached, cached + info.size);
  std::vector<std::uint8_t> before(copy.size()), probe(copy.size());
  auto map = boot.image().Symbol<GET_PLATFORM_MAP>("GetPlatformMap");
  // What the probe runs below put back: the store and the PCDs as the real runs left them.
  auto store = boot.attributes().Store();
  auto pcds = boot.pcds().Entries();
  for (unsigned number = 1; number <= std::size(kOverlaySteps); number++) {
    void* symbol = boot.image().Lookup(kOverlaySteps[number - 1]);
    if (symbol == nullptr) {
      trace.missing++;
      continue;
    }
    auto run = [&](std::vector<std::uint8_t>& data, EFI_STATUS& status) {
      return boot.OnProcessor([&] {
        status = number == kPlatformMapStep
                     ? reinterpret_cast<MAP_STEP>(symbol)(info.guid, data.data(), map)
                     : reinterpret_cast<PLAIN_STEP>(symbol)(info.guid, data.data());
      });
    };
    StepTrace step;
    step.number = number;
    step.name = kOverlaySteps[number - 1];
    before = copy;

    // A byte written with the value it already had leaves no trace in the copy: the step
    // runs first over the complement of the bytes, and a byte that comes out with the
    // value the real run gives it was written. The store and the PCDs are put back
    // afterwards, so the real run sees what the pass would.
    std::transform(copy.begin(), copy.end(), probe.begin(),
                   [](std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); });
    const std::size_t probeLog = boot.attributes().Log().size();
    const std::size_t probePcds = boot.pcds().Writes().size();
    EFI_STATUS probeStatus = EFI_SUCCESS;
    if (!run(probe, probeStatus)) {
      trace.halted = true;
      trace.steps.push_back(std::move(step));
      return trace;
    }
    if (WroteAttributes(boot, probeLog)) {
      boot.attributes().Restore(store);
    }
    if (boot.pcds().Writes().size() != probePcds) {
      for (const auto& pcd : pcds) {
        boot.pcds().Define(pcd.space, pcd.token, pcd.type, pcd.value);
      }
    }

    const std::size_t logStart = boot.attributes().Log().size();
    step.ran = run(copy, step.status);
    const auto& log = boot.attributes().Log();
    for (std::size_t i = logStart; i < log.size(); i++) {
      step.calls.push_back({log[i].service, log[i].name, log[i].status});
    }
    if (WroteAttributes(boot, logStart)) {
      store = boot.attributes().Store();
    }
    pcds = boot.pcds().Entries();
    for (std::size_t i = 0; i < copy.size(); i++) {
      const std::uint8_t untouched = static_cast<std::uint8_t>(~before[i]);
      if (copy[i] != before[i] || (probe[i] != untouched && probe[i] == copy[i])) {
        step.writes.push_back({static_cast<std::uint32_t>(i), before[i], copy[i]});
      }
    }
    if (step.ran && EFI_ERROR(step.status)) {
      for (auto call = step.calls.rbegin(); call != step.calls.rend(); ++call) {
        if (!call->name.empty() && EFI_ERROR(call->status) &&
            call->status != EFI_BUFFER_TOO_SMALL) {
          step.stoppedAt = call->name;
          step.stopStatus = call->status;
          break;
        }
      }
    }
    const bool ran = step.ran;
    trace.steps.push_back(std::move(step));
    if (!ran) {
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
  const ATTRIBUTE_MAP_TABLE* table = nullptr;
  std::vector<std::u16string> rowNames;
  if (decider.step->number == kAttributeMapStep &&
      (table = AttributeMapTable(boot, *trace.info->guid)) != nullptr) {
    if (const ATTRIBUTE_MAP_ROW* row =
            SelectedRow(boot, *table, *decider.step, offset, &decider.attribute)) {
      decider.value =
          "\"" + sim::FromUtf16(reinterpret_cast<const char16_t*>(row->MatchValue)) + "\"";
      return decider;
    }
    for (UINT64 i = 0; i < table->RowCount; i++) {
      if (table->Rows[i].AttributeName != nullptr) {
        rowNames.push_back(reinterpret_cast<const char16_t*>(table->Rows[i].AttributeName));
      }
    }
  }
  // The attributes the step read; for the attribute-map step those after its rows (each
  // named row reads its attribute once, in table order).
  std::size_t rowsLeft = rowNames.size();
  std::vector<std::u16string> seen;
  for (const auto& call : decider.step->calls) {
    if (call.name.empty() || call.service == "SetAttribute") {
      continue;
    }
    if (rowsLeft > 0 && call.name == rowNames[rowNames.size() - rowsLeft]) {
      if (call.status != EFI_BUFFER_TOO_SMALL) {
        rowsLeft--;
      }
      continue;
    }
    if (std::find(seen.begin(), seen.end(), call.name) != seen.end()) {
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
    text += decider.step->number == kAttributeMapStep ? ", after its rows:" : ":";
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

void PrintOverlayTrace(const OverlayTrace& trace, std::size_t first, std::size_t last,
                       std::ostream& out) {
  if (!trace.cached) {
    out << "Trace: the image exports no setup cache\n\n";
    return;
  }
  out << "Overlay pass over " << trace.info->name
      << " (a copy of the cached structure; the bytes each step wrote)\n";
  for (const StepTrace& step : trace.steps) {
    std::string stop = StopText(step);
    out << sim::Sprintf("  step %u %s: %s%s\n", step.number, step.name,
                        step.ran ? sim::StatusText(step.status).c_str() : "machine halted",
                        stop.empty() ? "" : (" (" + stop + ")").c_str());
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
  if (trace.missing != 0) {
    out << sim::Sprintf("  (%u step(s) not in this image)\n", trace.missing);
  }
  out << "\n";
}

} // namespace dmarsim
