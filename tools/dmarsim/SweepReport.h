// The report of a sweep: the decision table as text, one CSV row per combination, or one
// JSON document; and the JSON read back, so that shards' outputs merge into the report one
// run would have printed. Everything shown comes from the SweepResult (nothing of the run
// itself, such as its time or jobs), so a merge prints the same bytes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/dmarsim/SweepResult.h"

namespace dmarsim {

void PrintSweepText(const SweepResult& result, const std::vector<InvariantCheck>& checks,
                    std::ostream& out);
void PrintSweepCsv(const SweepResult& result, std::ostream& out);
void PrintSweepJson(const SweepResult& result, const std::vector<InvariantCheck>& checks,
                    std::ostream& out);

// A sweep's --json output ("-": standard input). Throws InputError naming the file.
SweepResult ReadSweepJson(const std::string& path);
// The parts of one sweep joined: the same sweep, no combination twice with different
// outcomes. Throws InputError.
SweepResult MergeSweeps(const std::vector<SweepResult>& parts,
                        const std::vector<std::string>& names);

} // namespace dmarsim
