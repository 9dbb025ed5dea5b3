#include "tools/dmarsim/SiliconReport.h"

#include "Library/AcpiTimerLib.h"
#include "Library/CpuAndRevisionLib.h"
#include "Library/CpuPresenceLib.h"
#include "Library/IioSysInfoLib.h"
#include "Library/KtiApiLib.h"
#include "Library/SystemInfoLib.h"
#include "sim/Text.h"

namespace dmarsim {

namespace {

template <typename T>
T Export(sim::Boot& boot, const char* name) {
  T function = boot.image().Symbol<T>(name);
  if (function == nullptr) {
    throw std::runtime_error(std::string("the image does not export ") + name);
  }
  return function;
}

bool IsBoardPort(std::uint64_t port) {
  return (port >= 0x200 && port <= 0x22B) || port == 0x530;
}

} // namespace

void PrintSilicon(sim::Boot& boot, std::ostream& out, const SiliconQuery& query) {
  out << "Silicon and board (as the driver's libraries conclude)\n";
  if (!boot.started() || boot.halted()) {
    out << "  not available: the machine " << (boot.halted() ? "halted" : "did not start") << "\n";
    return;
  }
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

  std::string sockets;
  unsigned count = 0, hbm = 0, bootSocket = 0, iio = 0, presence = 0, third = 0;
  bool haveRecord = false;
  unsigned type = 0, stepping = 0;
  std::size_t traceStart = 0, traceEnd = 0;
  std::optional<bool> answer;
  unsigned recordRevision = 0, recordIndex = 0;
  std::uint64_t frequency = 0;
  bool ran = boot.OnProcessor([&] {
    for (std::uint8_t socket = 0; socket < 4; socket++) {
      if (isSocketPresent(socket)) {
        sockets += sim::Sprintf(" %u", socket);
      }
    }
    count = countPresentSockets();
    hbm = isHbmPresent();
    bootSocket = getBootSocketId();
    if (const CPU_AND_REVISION_INFO* record = getRecord()) {
      haveRecord = true;
      type = record->CpuType;
      stepping = record->Stepping;
    }
    iio = getIioPerSocketCount();
    traceStart = boot.machine().Trace().size();
    presence = getCpuPresence();
    traceEnd = boot.machine().Trace().size();
    third = is3rd4thCpuPresent();
    frequency = getFrequency();
    if (query.cpuRevision) {
      answer = isCpuAndRevision(query.cpuRevision->type, query.cpuRevision->revision) != 0;
      if (const CPU_AND_REVISION_INFO* record = getRecord()) {
        recordRevision = record->Revision;
        recordIndex = record->Index;
      }
    }
  });
  if (!ran) {
    out << "  the machine halted during the queries: " << boot.machine().HaltReason() << "\n";
    return;
  }
  out << "  Sockets present      " << (sockets.empty() ? " none" : sockets)
      << sim::Sprintf(" (count %u)\n", count);
  out << "  HBM                   " << (hbm != 0 ? "present" : "absent") << "\n";
  out << sim::Sprintf("  Boot socket           %u\n", bootSocket);
  if (haveRecord) {
    out << sim::Sprintf("  Processor type        %u, stepping 0x%X\n", type, stepping);
  } else {
    out << "  Processor type        unknown (no processor record)\n";
  }
  out << sim::Sprintf("  IIO stacks per socket %u\n", iio);
  out << sim::Sprintf("  Board CPU presence    0x%02X; processors 3 and 4 %s\n", presence,
                      third != 0 ? "present" : "not both present");
  // The constructor takes the HOB's value when the platform left one, else measures; with
  // no PM timer to measure against it takes its fallback frequency.
  const sim::TimerProfile& timer = boot.profile().silicon.timer;
  out << sim::Sprintf("  Performance counter   %llu Hz (%s)\n",
                      static_cast<unsigned long long>(frequency),
                      timer.frequencyHob ? "from the frequency HOB"
                      : timer.pmTimer    ? "measured against the PM timer"
                                         : "the fallback: no PM timer to measure against");
  out << "  HSIOX handshake (GetCpuPresence)\n";
  const auto& trace = boot.machine().Trace();
  for (std::size_t i = traceStart; i < traceEnd && i < trace.size(); i++) {
    if ((trace[i].kind == sim::Access::Kind::IoRead ||
         trace[i].kind == sim::Access::Kind::IoWrite) &&
        IsBoardPort(trace[i].address)) {
      out << "    " << sim::Describe(trace[i]) << "\n";
    }
  }
  if (answer) {
    out << sim::Sprintf("  IsCpuAndRevision(%u, 0x%X) = %s; record revision 0x%X, index %u\n",
                        query.cpuRevision->type, query.cpuRevision->revision,
                        *answer ? "TRUE" : "FALSE", recordRevision, recordIndex);
  }
}

} // namespace dmarsim
