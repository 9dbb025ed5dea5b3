#include "tools/dmarsim/PlatformConfigReport.h"

#include "Guid/OverlayPcds.h"
#include "sim/Text.h"

namespace dmarsim {

void PrintPlatformConfig(sim::Boot& boot, std::ostream& out) {
  out << "\nSetup structures read after the entry (profile [boot] option_reads)\n";
  if (boot.optionReads().empty()) {
    out << "  none\n";
  }
  for (const auto& read : boot.optionReads()) {
    out << "  " << read.structure << ": " << sim::StatusText(read.status) << "\n";
  }

  out << "\nPlatform configuration written by the overlay rules\n";
  unsigned writes = 0;
  unsigned failed = 0;
  EFI_STATUS last = EFI_SUCCESS;
  for (const auto& call : boot.pcds().Log()) {
    if (call.service == "TokenSetBool" && call.token == PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN) {
      writes++;
      if (EFI_ERROR(call.status)) {
        failed++;
        last = call.status;
      }
    }
  }
  auto value = boot.pcds().Value(gAcpiFeatureTokenSpaceGuid, PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN);
  out << sim::Sprintf("  PcdPcieResizableBarSupport = %s (token 0x%zX)",
                      value.value_or(0) != 0 ? "TRUE" : "FALSE",
                      static_cast<std::size_t>(PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN));
  if (writes == 0) {
    out << ": not written (no read of Setup)\n";
  } else if (failed == 0) {
    out << sim::Sprintf(": written %u time(s)\n", writes);
  } else {
    out << sim::Sprintf(": written %u time(s), %u failed (%s)\n", writes, failed,
                        sim::StatusText(last).c_str());
  }
}

} // namespace dmarsim
