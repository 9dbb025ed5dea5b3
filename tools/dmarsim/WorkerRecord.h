// The internal record a worker sends its supervisor: what a boot did (sim::BootRecord) and
// what the report asked of the boot beside it, as JSON values that travel as CBOR. Every
// field may be missing (a worker that ended early sent only some): it then keeps its
// default. Not a public format: both ends are this build of dmarsim.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/BootRecord.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/SiliconReport.h"

namespace dmarsim {

// The parts of a record that stand once their phase is over (the entry, the option reads,
// the insertions, the fetch, End of DXE): small enough to send as each phase ends.
nlohmann::json PhaseRecordJson(const sim::BootRecord& record);
nlohmann::json BootRecordJson(const sim::BootRecord& record);
// Missing fields keep their defaults.
sim::BootRecord BootRecordFrom(const nlohmann::json& json);

nlohmann::json EntryReadTraceJson(const EntryReadTrace& trace);
EntryReadTrace EntryReadTraceFrom(const nlohmann::json& json);
nlohmann::json PassTraceJson(const PassTrace& trace);
PassTrace PassTraceFrom(const nlohmann::json& json);
nlohmann::json SiliconFactsJson(const SiliconFacts& facts);
SiliconFacts SiliconFactsFrom(const nlohmann::json& json);

} // namespace dmarsim
