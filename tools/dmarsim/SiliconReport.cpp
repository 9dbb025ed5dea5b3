/*
 * Calls the library functions that the booted image itself exports and prints what they answer
 * about sockets, processor, IIO stacks, board presence and the timer. QuerySilicon looks up the
 * functions, calls them in a single run on the processor, and afterwards works out the frequency's
 * source from the profile and the handshake from the port trace. QuerySiliconApart wraps it and
 * adds the serial text and breakpoints that the queries caused. PrintSilicon tells the outcomes
 * apart by which fields are filled: no facts at all, unavailable, halted during the queries, or
 * answered.
 */
#include "tools/dmarsim/SiliconReport.h"

#include "Library/AcpiTimerLib.h"
#include "Library/CpuAndRevisionLib.h"
#include "Library/CpuPresenceLib.h"
#include "Library/IioSysInfoLib.h"
#include "Library/KtiApiLib.h"
#include "Library/SystemInfoLib.h"
#include "Protocol/KtiHostData.h"
#include "sim/DriverMemory.h"
#include "sim/Text.h"
#include "sim/devices/HsioxExpander.h"

namespace dmarsim {

namespace {

// T is taken from the library header's own declaration (decltype), so a call through the pointer
// has the declared signature. A missing name throws here, so callers need no null check.
template <typename T>
T Export(sim::Boot& boot, const char* name) {
  T function = boot.image().Symbol<T>(name);
  if (function == nullptr) {
    throw std::runtime_error(std::string("the image does not export ") + name);
  }
  return function;
}

// The I/O expander's ports and the SMI-enable byte the handshake clears around them.
bool IsBoardPort(std::uint64_t port) {
  return (port >= sim::HsioxExpander::kFirstPort && port <= sim::HsioxExpander::kLastPort) ||
         port == SMI_ENABLE_PORT;
}

// How the timer library's constructor came by the frequency it recorded: the platform's
// frequency HOB holds exactly that value, or it is the library's fallback, which it takes
// when its measurement against the PM timer gives up; else it measured.
FrequencySource SourceOf(std::uint64_t frequency, const std::optional<std::uint64_t>& hob) {
  // The HOB is compared first, so a HOB that holds the same number as the fallback still counts as
  // the source. Without a HOB only the fallback constant is left to compare with.
  if (hob && *hob == frequency) {
    return FrequencySource::Hob;
  }
  return frequency == ACPI_TIMER_FALLBACK_FREQUENCY ? FrequencySource::Fallback
                                                    : FrequencySource::Measured;
}

// Prints nothing for facts that QuerySiliconApart did not make, since their serial text and
// breakpoint count were not collected.
void PrintQueryOutput(const SiliconFacts& facts, std::ostream& out) {
  if (!facts.apart) {
    return;
  }
  out << sim::Sprintf("  Serial output of the queries (%u breakpoint(s) taken)\n",
                      facts.breakpoints);
  if (facts.serial.empty()) {
    out << "    (none)\n";
  }
  std::size_t start = 0;
  while (start < facts.serial.size()) {
    std::size_t end = facts.serial.find('\n', start);
    // A last line without a newline ends at the end of the text: for "a\nb" the second search
    // finds nothing, end becomes 3, "b" is printed and start = 4 ends the loop. Text that does end
    // in a newline gives no extra empty line.
    end = end == std::string::npos ? facts.serial.size() : end;
    out << "    " << facts.serial.substr(start, end - start) << "\n";
    start = end + 1;
  }
}

} // namespace

SiliconFacts QuerySilicon(sim::Boot& boot, const SiliconQuery& query) {
  SiliconFacts facts;
  // AskApart also comes here with a machine that halted early, to get the reason without a call
  // into the driver. The words continue "the machine ..." in PrintSilicon.
  if (!boot.started() || boot.halted()) {
    facts.unavailable = boot.halted() ? "halted in " + boot.haltPhase() : "did not start";
    return facts;
  }
  // This one name stands for the whole set: an image without it gets a reason in the report, while
  // an image that has it but lacks a later name makes Export throw.
  if (boot.image().Lookup("IsSocketPresent") == nullptr) {
    facts.unavailable = "ran an image that exports none of the libraries' queries";
    return facts;
  }
  // All names are resolved before OnProcessor, so a missing one throws before any query has run.
  auto isSocketPresent = Export<decltype(&IsSocketPresent)>(boot, "IsSocketPresent");
  auto countPresentSockets = Export<decltype(&CountPresentSockets)>(boot, "CountPresentSockets");
  auto isHbmPresent = Export<decltype(&IsHbmPresent)>(boot, "IsHbmPresent");
  auto getBootSocketId = Export<decltype(&GetBootSocketId)>(boot, "GetBootSocketId");
  auto getRecord =
      Export<decltype(&GetCpuAndRevisionInfoPointer)>(boot, "GetCpuAndRevisionInfoPointer");
  auto isCpuAndRevision = Export<decltype(&IsCpuAndRevision)>(boot, "IsCpuAndRevision");
  auto getIioPerSocketCount = Export<decltype(&GetIioPerSocketCount)>(boot, "GetIioPerSocketCount");
  auto getCpuPresence = Export<decltype(&GetCpuPresence)>(boot, "GetCpuPresence");
  auto is3rd4thCpuPresent = Export<decltype(&Is3rd4thCpuPresent)>(boot, "Is3rd4thCpuPresent");
  auto getFrequency =
      Export<decltype(&GetPerformanceCounterFrequency)>(boot, "GetPerformanceCounterFrequency");

  // The record the driver returns is its memory: read through the guarded accessor, so a
  // bad pointer halts the queries instead of crashing the tool.
  auto readRecord = [](const CPU_AND_REVISION_INFO* record) {
    // Stays empty for a null record or a failed read, so the caller never sees partly read bytes.
    std::optional<CPU_AND_REVISION_INFO> copy;
    CPU_AND_REVISION_INFO bytes{};
    if (record != nullptr) {
      if (sim::DriverMemory::Current().Read(record, &bytes,
                                            "the record GetCpuAndRevisionInfoPointer returned")) {
        copy = bytes;
      } else {
        sim::DriverMemory::EndCallIfHalted();
      }
    }
    return copy;
  };
  std::size_t traceStart = 0, traceEnd = 0;
  // The queries share one run: a halt in any of them skips the rest and leaves their fields at the
  // defaults.
  bool ran = boot.OnProcessor([&] {
    for (std::uint8_t socket = 0; socket < KTI_MAX_SOCKET; socket++) {
      if (isSocketPresent(socket)) {
        facts.sockets.push_back(socket);
      }
    }
    facts.socketCount = countPresentSockets();
    facts.hbm = isHbmPresent() != 0;
    facts.bootSocket = getBootSocketId();
    if (const auto record = readRecord(getRecord())) {
      facts.processor = {record->CpuType, record->Stepping};
    }
    facts.iioStacks = getIioPerSocketCount();
    // The two trace sizes bracket GetCpuPresence alone. A query moved between them would add its
    // own port accesses to the handshake.
    traceStart = boot.machine().Trace().size();
    facts.presence = getCpuPresence();
    traceEnd = boot.machine().Trace().size();
    facts.thirdAndFourth = is3rd4thCpuPresent() != 0;
    facts.frequency = getFrequency();
    if (query.cpuRevision) {
      // The record's revision and index stay 0 when there is no readable record.
      SiliconFacts::RevisionAnswer answer{
          query.cpuRevision->type, query.cpuRevision->revision,
          isCpuAndRevision(query.cpuRevision->type, query.cpuRevision->revision) != 0, 0, 0};
      // Read again after IsCpuAndRevision has answered, so the values shown are those the record
      // holds after that call.
      if (const auto record = readRecord(getRecord())) {
        answer.recordRevision = record->Revision;
        answer.recordIndex = record->Index;
      }
      facts.revision = answer;
    }
  });
  // Returns with available still false; the source and the handshake are not worked out for a run
  // that was cut short.
  if (!ran) {
    facts.haltedDuring = boot.machine().HaltReason();
    facts.haltKind = boot.machine().GetHaltKind();
    return facts;
  }
  facts.available = true;
  facts.frequencySource = SourceOf(facts.frequency, boot.profile().silicon.timer.frequencyHob);
  const auto& trace = boot.machine().Trace();
  // The range is half open: with sizes 10 and 14 the entries 10 to 13 are looked at, and equal
  // sizes leave the handshake empty.
  for (std::size_t i = traceStart; i < traceEnd && i < trace.size(); i++) {
    // The kind is tested as well as the number, because the trace can also hold memory accesses,
    // whose addresses are not ports.
    if ((trace[i].kind == sim::Access::Kind::IoRead ||
         trace[i].kind == sim::Access::Kind::IoWrite) &&
        IsBoardPort(trace[i].address)) {
      facts.handshake.push_back(trace[i]);
    }
  }
  return facts;
}

// The boot's serial text and breakpoint count run on from its start, so both are noted first and
// only the growth is kept: 3 breakpoints before and 5 after give 2. The three fields are set after
// QuerySilicon returns, because it hands back a fresh SiliconFacts, and they are set for a halted
// or unavailable result too.
SiliconFacts QuerySiliconApart(sim::Boot& boot, const SiliconQuery& query) {
  const std::size_t serialStart = boot.com1().Text().size();
  const unsigned breakpoints = boot.machine().Breakpoints();
  SiliconFacts facts = QuerySilicon(boot, query);
  facts.serial = boot.com1().Text().substr(serialStart);
  facts.breakpoints = boot.machine().Breakpoints() - breakpoints;
  facts.apart = true;
  return facts;
}

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// one is added. The final return serves only a value outside the enumeration.
const char* FrequencySourceText(FrequencySource source) {
  switch (source) {
  case FrequencySource::Hob:
    return "from the frequency HOB";
  case FrequencySource::Measured:
    return "measured against the PM timer";
  case FrequencySource::Fallback:
    return "the fallback: the PM timer did not advance";
  }
  return "";
}

// The checks go from least to most known, and each early return keeps default values from being
// printed as if they were answers.
void PrintSilicon(const std::optional<SiliconFacts>& facts, std::ostream& out) {
  out << "Silicon and board (as the driver's libraries conclude";
  if (facts && facts->apart) {
    out << "; asked in a second boot after its table fetch, its output kept apart";
  }
  out << ")\n";
  if (!facts) {
    out << "  not asked for this boot\n";
    return;
  }
  // The reason completes the sentence, as in "the machine did not start". Facts that CollectRun
  // fills in for an ended worker also come through here, with apart unset, so the heading does not
  // mention a second boot.
  if (!facts->unavailable.empty()) {
    out << "  not available: the machine " << facts->unavailable << "\n";
    return;
  }
  // Answers given before the halt are left out, since nothing marks which fields were reached. The
  // serial text is still printed, as it may show what led up to the halt.
  if (!facts->haltedDuring.empty()) {
    out << "  the machine halted during the queries: " << facts->haltedDuring << "\n";
    PrintQueryOutput(*facts, out);
    return;
  }
  // Each number brings its own leading space, so sockets 0 and 1 give " 0 1"; " none" has the same
  // space and keeps the column aligned.
  std::string sockets;
  for (unsigned socket : facts->sockets) {
    sockets += sim::Sprintf(" %u", socket);
  }
  out << "  Sockets present      " << (sockets.empty() ? " none" : sockets)
      << sim::Sprintf(" (count %u)\n", facts->socketCount);
  out << "  HBM                   " << (facts->hbm ? "present" : "absent") << "\n";
  out << sim::Sprintf("  Boot socket           %u\n", facts->bootSocket);
  if (facts->processor) {
    out << sim::Sprintf("  Processor type        %u, stepping 0x%X\n", facts->processor->first,
                        facts->processor->second);
  } else {
    out << "  Processor type        unknown (no processor record)\n";
  }
  out << sim::Sprintf("  IIO stacks per socket %u\n", facts->iioStacks);
  out << sim::Sprintf("  Board CPU presence    0x%02X; processors 3 and 4 %s\n", facts->presence,
                      facts->thirdAndFourth ? "present" : "not both present");
  // The cast matches %llu on platforms where std::uint64_t is unsigned long.
  out << sim::Sprintf("  Performance counter   %llu Hz (%s)\n",
                      static_cast<unsigned long long>(facts->frequency),
                      FrequencySourceText(facts->frequencySource));
  out << "  HSIOX handshake (GetCpuPresence)\n";
  for (const sim::Access& access : facts->handshake) {
    out << "    " << sim::Describe(access) << "\n";
  }
  // Present only when the query named a type and revision to ask about.
  if (const auto& revision = facts->revision) {
    out << sim::Sprintf("  IsCpuAndRevision(%u, 0x%X) = %s; record revision 0x%X, index %u\n",
                        revision->type, revision->revision, revision->answer ? "TRUE" : "FALSE",
                        revision->recordRevision, revision->recordIndex);
  }
  PrintQueryOutput(*facts, out);
}

} // namespace dmarsim
