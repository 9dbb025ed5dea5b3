// The x2APIC/VT and power-limit rules in `dmarsim run`: their options as a traced pass
// left them, the step that decided each and what it read, and the MSRs and PCDs the pass
// read; and, for `dmarsim options`, the attributes the driver wrote.
#pragma once

#include <ostream>

#include "sim/Boot.h"
#include "tools/dmarsim/ReportModel.h"

namespace dmarsim {

void PrintProcessorRules(const ProcessorSection& section, std::ostream& out);

// The attributes the driver wrote into the attribute store since the services' log began;
// nothing when it wrote none.
void PrintDriverAttributeWrites(sim::Boot& boot, std::ostream& out);

} // namespace dmarsim
