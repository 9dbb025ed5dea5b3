// The platform facts the processor and power rules of the overlay read, and what the
// x2APIC/VT rule made of them for the DMA-remapping options the entry read.
#pragma once

#include <ostream>

#include "sim/Boot.h"

namespace dmarsim {

// The x2APIC/VT rule's inputs ("ProcX2Apic", "ProcVirtualization", the logical-processor
// total T, processors 3 and 4) with the group and X2ApicEnabled it left, then the inputs of
// the power-limit rule (model number, power unit, TDP).
void PrintProcessorRuleInputs(sim::Boot& boot, std::ostream& out);

// The attributes the driver wrote into the attribute store since the services' log began;
// nothing when it wrote none.
void PrintDriverAttributeWrites(sim::Boot& boot, std::ostream& out);

} // namespace dmarsim
