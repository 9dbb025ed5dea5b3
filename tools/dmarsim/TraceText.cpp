/*
 * Turns the records of a traced overlay pass into words, from a single read up to the whole pass.
 * PrintPassTrace heads each step with StepText, which builds on StepNote and StopNote; DeciderText
 * joins StopNote and ReadText into one line for one byte. Nothing is kept between calls, so the
 * functions can be called in any order.
 */
#include "tools/dmarsim/TraceText.h"

#include <algorithm>
#include <optional>

#include "sim/Text.h"
#include "sim/profile/AttributeProfile.h"

namespace dmarsim {

namespace {

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// The read the attribute-map step stopped at; its status unless the line shows it already.
std::string StopNote(const AttributeRead& read, bool withStatus) {
  // The wording already gives this status, so withStatus has no effect on a missing attribute.
  if (read.status == EFI_NOT_FOUND) {
    return "stopped at the missing attribute " + Quoted(read.name);
  }
  return "stopped at " + Quoted(read.name) +
         (withStatus ? " (" + sim::StatusText(read.status) + ")" : "");
}

// What went wrong in a step besides its status: the read it stopped at, or those that failed.
std::string StepNote(const StepOutcome& step) {
  // A read that stopped the step is reported alone, and failedReads is left out. Its status is
  // added just when it differs from the step's, which StepText prints before the note.
  if (step.stoppedBy) {
    return StopNote(*step.stoppedBy, step.stoppedBy->status != step.status);
  }
  std::string text;
  for (const AttributeRead& read : step.failedReads) {
    text += sim::Sprintf("%s \"%s\" (%s)", text.empty() ? "" : ",", read.name.c_str(),
                         sim::StatusText(read.status).c_str());
  }
  if (text.empty()) {
    return "";
  }
  return (step.failedReads.size() == 1 ? "a read failed:" : "reads failed:") + text;
}

} // namespace

// Handles a PCD read first and takes anything else as an attribute read. In both, a failed read
// shows its status in brackets where the value would be.
std::string ReadText(const StepRead& read) {
  if (const auto* pcd = std::get_if<PcdRead>(&read)) {
    const std::string value =
        EFI_ERROR(pcd->status)
            ? "(" + sim::StatusText(pcd->status) + ")"
            : sim::Sprintf("0x%llX", static_cast<unsigned long long>(pcd->value));
    return sim::Sprintf("PCD 0x%llX=", static_cast<unsigned long long>(pcd->token)) + value;
  }
  const auto& attribute = std::get<AttributeRead>(read);
  if (EFI_ERROR(attribute.status)) {
    return attribute.name + "=(" + sim::StatusText(attribute.status) + ")";
  }
  // A default or a PM value shows where it came from.
  return attribute.name + "=" +
         (attribute.service == sim::AttributeService::GetAttribute
              ? sim::AttributeValueText(attribute.value)
              : std::string(sim::AttributeServiceName(attribute.service)));
}

// Step 0 stands for the setup HOB itself, so the rest of the record is not looked at.
std::string DeciderText(const ByteDecider& decider) {
  if (decider.step == 0) {
    return "setup HOB";
  }
  std::string text = sim::Sprintf("step %u %s", decider.step, decider.stepName.c_str());
  // A row is shown by its first read alone, which must be an attribute read: std::get throws on a
  // PCD read. A Row decider without reads falls to the other branch, which then adds nothing after
  // the step's name.
  if (decider.writer == Writer::Row && !decider.reads.empty()) {
    const auto& row = std::get<AttributeRead>(decider.reads.front());
    text += ": " + row.name + " = " + sim::AttributeValueText(row.value);
  } else {
    if (decider.writer == Writer::FollowUp) {
      text += ", after its rows";
    }
    for (std::size_t i = 0; i < decider.reads.size(); i++) {
      text += (i == 0 ? ": " : " ") + ReadText(decider.reads[i]);
    }
  }
  if (decider.stoppedBy) {
    text += "; then " + StopNote(*decider.stoppedBy, true);
  }
  return text;
}

std::string StepText(const StepOutcome& step) {
  std::string text =
      sim::Sprintf("step %u %s: %s", step.number, step.name.c_str(),
                   step.ran ? sim::StatusText(step.status).c_str() : "machine halted");
  // A step that did not run gets no note, so its line ends at "machine halted".
  const std::string note = step.ran ? StepNote(step) : "";
  return note.empty() ? text : text + " (" + note + ")";
}

std::string GapText(TraceGap gap) {
  switch (gap) {
  case TraceGap::None:
    return "";
  case TraceGap::NoCache:
    return "the image exports no setup cache it can be read from";
  case TraceGap::NoPassTable:
    return "the image exports no overlay pass table";
  case TraceGap::HaltedInPass:
    return "the machine halted in the traced pass";
  case TraceGap::HaltedDuringEntry:
    return "the machine halted during the entry";
  case TraceGap::HaltedBeforeTheTrace:
    return "the machine halted before the trace";
  case TraceGap::WorkerEnded:
    return "the worker process ended before the trace";
  }
  return "";
}

void PrintPassTrace(const PassTrace& trace, std::size_t first, std::size_t last,
                    std::ostream& out) {
  // Just these two gaps end the output here; with any other, whatever trace.steps holds is still
  // printed.
  if (trace.gap == TraceGap::NoCache || trace.gap == TraceGap::NoPassTable) {
    out << "Trace: " << GapText(trace.gap) << "\n\n";
    return;
  }
  out << "Overlay pass over " << trace.structure
      << " (a copy of the cached structure; the bytes each step wrote, old -> new)\n"
         "  (the old value is what earlier passes left in the cache, which each read rewrites in\n"
         "  place; where the setup HOB's byte differs from it, the HOB's is shown beside it)\n";
  // The setup HOB's byte where it differs from the old value.
  const auto hobNote = [&](const ByteWrite& write) -> std::optional<std::uint8_t> {
    if (write.offset < trace.hob.size() && trace.hob[write.offset] != write.before) {
      return trace.hob[write.offset];
    }
    return std::nullopt;
  };
  for (const StepTrace& step : trace.steps) {
    out << "  " << StepText(step) << "\n";
    // Written bytes, runs of neighbours with equal old, new and HOB values on one line.
    std::size_t shown = 0;
    const auto& writes = step.writes;
    // The binary search needs step.writes in rising order of offset. It finds the first write at
    // or after first.
    auto at = std::lower_bound(
        writes.begin(), writes.end(), first,
        [](const ByteWrite& write, std::size_t offset) { return write.offset < offset; });
    while (at != writes.end() && at->offset < last) {
      auto run = at + 1;
      // Offsets are compared with the byte just before, values with the run's first byte. Offsets
      // 0x10 to 0x12, all going from 00 to FF with equal HOB notes, print as 0x0010-0x0012 with 3
      // bytes; without a write at 0x11 they would give two lines.
      while (run != writes.end() && run->offset < last && run->offset == (run - 1)->offset + 1 &&
             run->before == at->before && run->after == at->after &&
             hobNote(*run) == hobNote(*at)) {
        ++run;
      }
      const std::size_t count = static_cast<std::size_t>(run - at);
      const auto hob = hobNote(*at);
      const std::string note = hob ? sim::Sprintf("  (setup HOB %02X)", *hob) : "";
      if (count == 1) {
        out << sim::Sprintf("    0x%04X        %02X -> %02X", at->offset, at->before, at->after)
            << note << "\n";
      } else {
        out << sim::Sprintf("    0x%04X-0x%04X  %02X -> %02X (%zu bytes)", at->offset,
                            (run - 1)->offset, at->before, at->after, count)
            << note << "\n";
      }
      shown += count;
      at = run;
    }
    // A step that did not run has said so already in its own line.
    if (shown == 0 && step.ran) {
      out << "    nothing written\n";
    }
  }
  out << "\n";
}

} // namespace dmarsim
