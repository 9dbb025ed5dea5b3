// What the driver's silicon and board libraries conclude on the booted platform.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/Boot.h"

namespace dmarsim {

struct SiliconQuery {
  struct CpuRevision {
    std::uint8_t type;
    std::uint16_t revision;
  };
  std::optional<CpuRevision> cpuRevision; // ask IsCpuAndRevision for this pair
};

// How the timer library came by the performance-counter frequency.
enum class FrequencySource { Hob, Measured, Fallback };
const char* FrequencySourceText(FrequencySource source);

// The answers of the library operations, asked once inside the boot.
struct SiliconFacts {
  bool available = false;   // false: the machine halted or did not start first
  std::string unavailable;  // why not, when not available
  std::string haltedDuring; // non-empty: the machine halted during the queries
  sim::HaltKind haltKind = sim::HaltKind::None;
  std::vector<unsigned> sockets;
  unsigned socketCount = 0;
  bool hbm = false;
  unsigned bootSocket = 0;
  std::optional<std::pair<unsigned, unsigned>> processor; // type, stepping
  unsigned iioStacks = 0;
  unsigned presence = 0;
  bool thirdAndFourth = false;
  std::uint64_t frequency = 0;
  FrequencySource frequencySource = FrequencySource::Measured;
  std::vector<sim::Access> handshake; // board-port accesses of GetCpuPresence
  struct RevisionAnswer {
    unsigned type, revision;
    bool answer;
    unsigned recordRevision, recordIndex;
  };
  std::optional<RevisionAnswer> revision;
  // Made in a boot of their own: the serial text they printed and the breakpoints taken.
  bool apart = false;
  std::string serial;
  unsigned breakpoints = 0;
};

// Calls the exported library operations of the booted image on the processor, as
// another platform driver would, and keeps their answers with the I/O-expander
// handshake from the port trace.
SiliconFacts QuerySilicon(sim::Boot& boot, const SiliconQuery& query);
// The same on a boot beside the one the report is about: what the queries print and the
// breakpoints they take are kept with the answers.
SiliconFacts QuerySiliconApart(sim::Boot& boot, const SiliconQuery& query);
void PrintSilicon(const std::optional<SiliconFacts>& facts, std::ostream& out);

} // namespace dmarsim
