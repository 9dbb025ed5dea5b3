// The report's debug-output section (the serial text, the redirect and USB captures) and
// the serial logs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/BootRecord.h"
#include "tools/dmarsim/Outputs.h"
#include "tools/dmarsim/ReportModel.h"

namespace dmarsim {

void PrintDiagnostics(const SerialSection& serial, std::ostream& out);
// serial.log holds what COM1 sent, serial-com2.log what COM2 sent.
void WriteSerialLogs(const sim::BootRecord& boot, OutputWriter& writer);

} // namespace dmarsim
