// `dmarsim sweep`: boots a profile once for each combination of the values of its axes and
// shows what decides the DMA options and the measurement, and whether every combination
// holds the invariants; --merge joins shards' JSON outputs into the report of one run.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/dmarsim/SweepPlan.h"

namespace dmarsim {

enum class SweepFormat { Text, Csv, Json };

struct SweepRequest {
  std::string sweepFile;          // a sweep file, or empty
  std::string profile;            // the base profile with --vary (empty: the built-in one)
  std::vector<std::string> vary;  // KEY=V1,V2,... axes
  std::vector<std::string> merge; // --merge: the JSON outputs to join (nothing boots)
  unsigned jobs = 1;
  std::uint64_t shardIndex = 1, shardCount = 1;
  std::uint64_t maxCombinations = kDefaultMaxCombinations;
  SweepFormat format = SweepFormat::Text;
  bool inProcess = false;
  std::ostream* progress = nullptr; // the progress line's stream, or none
};

// Returns the exit code (CommandLine.h); throws UsageError, sim::ProfileError, InputError.
int SweepCommand(const SweepRequest& request, std::ostream& out);

// Declares the subcommand; returns what it does once the command line is parsed.
std::function<int()> AddSweepCommand(CLI::App& app);

} // namespace dmarsim
