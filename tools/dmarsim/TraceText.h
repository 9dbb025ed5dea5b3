// The words for a traced overlay pass (PassTrace.h): what decided a byte, how a step
// ended, why there is no trace, and the pass step by step for `dmarsim options --trace`.
// The text report prints them and the JSON report carries them beside the records.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "tools/dmarsim/PassTrace.h"

namespace dmarsim {

// `ProcX2Apic="Enabled"`, `ProcX2Apic=(Buffer Too Small)`, `PCD 0x2=0x3`.
std::string ReadText(const StepRead& read);
// "setup HOB", `step 3 ApplyAttributeMapTables: ProcX2Apic = "Enabled"`,
// `step 11 ApplyX2ApicAndVtSettings: ProcX2Apic="Enabled"`, ...
std::string DeciderText(const ByteDecider& decider);
// `step 3 ApplyAttributeMapTables: Buffer Too Small (stopped at "ProcX2Apic")`,
// `step 14 ApplyMHCMemTestSettings: Device Error (a read failed: "X" (Device Error))`,
// `step 11 ApplyX2ApicAndVtSettings: machine halted`.
std::string StepText(const StepOutcome& step);
// "the image exports no setup cache it can be read from", ...; empty for TraceGap::None.
std::string GapText(TraceGap gap);

// The trace step by step, the bytes written in [first, last).
void PrintPassTrace(const PassTrace& trace, std::size_t first, std::size_t last, std::ostream& out);

} // namespace dmarsim
