// The boots behind `dmarsim run`: the reported boot, then the boot beside it that traces
// the entry's option read and asks the silicon queries. In a supervised worker (the
// default: nothing the driver does ends the tool) or in this process (for a debugger).
#pragma once

#include <optional>

#include "sim/BootRecord.h"
#include "sim/profile/Profile.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/SiliconReport.h"
#include "tools/dmarsim/Worker.h"

namespace dmarsim {

struct RunBoots {
  sim::BootRecord record; // the reported boot
  EntryReadTrace deciders;
  std::optional<SiliconFacts> silicon;
  // The entry's pass on the built-in profile, when the report wants it (NeedsReference).
  std::optional<PassTrace> reference;
  std::vector<std::string> attributesRead; // the names the overlay reads
};

struct RunBootRequest {
  SiliconQuery silicon;
  bool traceIo = false; // keep the port and MMIO trace of the reported boot
  // In this process only: the boot is left standing for the exit to reclaim.
  bool processEndsAfter = false;
};

// Throws what the boot raised (a refused image: sim::ImageError).
RunBoots BootInProcess(const sim::Profile& profile, const RunBootRequest& request);
// The same in a worker: started into `worker` (the profile must outlive it), collected
// when the caller has done what it can meanwhile; the worker is dismissed once it has
// answered and reaped when `worker` goes. A worker that ends early leaves what it sent:
// the record holds a crash halt in the phase it last reported, and what is missing says
// why.
void StartRunWorker(std::optional<Worker>& worker, const sim::Profile& profile,
                    const RunBootRequest& request);
RunBoots CollectRun(Worker& worker);

} // namespace dmarsim
