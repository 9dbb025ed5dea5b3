#include "tools/dmarsim/PlatformConfigReport.h"

#include "sim/Text.h"

namespace dmarsim {

void PrintPlatformConfig(const PlatformConfigSection& section, std::ostream& out) {
  out << "\nSetup structures read after the entry (profile [boot] option_reads)\n";
  if (section.optionReads.empty()) {
    out << "  none\n";
  }
  for (const sim::OptionReadResult& read : section.optionReads) {
    out << "  " << read.structure << ": " << sim::StatusText(read.status);
    if (read.count > 1) {
      out << sim::Sprintf(" (x%llu)", static_cast<unsigned long long>(read.count));
    }
    out << "\n";
  }

  out << "\nPlatform configuration written by the overlay rules\n";
  out << sim::Sprintf("  PcdPcieResizableBarSupport = %s (token 0x%llX)",
                      section.resizableBar ? "TRUE" : "FALSE",
                      static_cast<unsigned long long>(section.token));
  if (section.writes == 0) {
    out << ": not written (no read of Setup)\n";
  } else if (section.failed == 0) {
    out << sim::Sprintf(": written %u time(s)\n", section.writes);
  } else {
    out << sim::Sprintf(": written %u time(s), %u failed (%s)\n", section.writes, section.failed,
                        sim::StatusText(section.lastFailure).c_str());
  }
}

} // namespace dmarsim
