// The peak resident size of a command, measured from a small process of its own. A process
// started from this one (by vfork or fork) begins with this process's pages, and the
// kernel keeps the larger peak across its exec, so a command started straight from a
// benchmark binary that has grown would report the binary's peak. The binary therefore
// starts itself as a launcher, which starts the command and reports the command's peak
// (the launcher's own few MiB are the floor of the figure).
#pragma once

#include <string>
#include <vector>

namespace bench {

// The launcher's first argument; the command and its arguments follow.
inline constexpr const char* kPeakResidentFlag = "--peak-resident-of";

// In the launcher: starts the command (its output discarded), waits for it and prints its
// peak resident size in KiB; returns the command's exit code (127 when it did not start).
int LaunchMeasuringPeakResident(char** command);

// The peak resident size in bytes of the program run with the arguments through the
// launcher, or -1 when it did not run or failed.
long PeakResidentBytes(const std::string& program, const std::vector<std::string>& arguments);

} // namespace bench
