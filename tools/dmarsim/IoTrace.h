// `dmarsim run --trace-io`: the machine's port and MMIO accesses in order, each with the
// device that answered, optionally only those of some devices or address ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/BootRecord.h"

namespace dmarsim {

struct IoFilter {
  std::vector<std::string> devices;                            // device names
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges; // inclusive
  bool Empty() const { return devices.empty() && ranges.empty(); }
  std::string text; // as given
};

// The device names a filter may use.
const std::vector<std::string>& IoDeviceNames();
// A comma-separated list of device names and port or address ranges (0x3F8-0x3FF, 0x80,
// decimal or 0x hex). Throws std::invalid_argument naming the bad item.
IoFilter ParseIoFilter(const std::string& text);

// The name shown for an access's device: the port device, "ecam" for the configuration
// window, "none" when nothing answered.
std::string IoDeviceName(const sim::BootRecord& boot, const sim::Access& access);
bool IsIoAccess(const sim::Access& access); // a port or MMIO access
bool Matches(const IoFilter& filter, const sim::BootRecord& boot, const sim::Access& access);
// One access as a trace line (without the index).
std::string IoLine(const sim::BootRecord& boot, const sim::Access& access);

// The accesses of a boot that a filter keeps, with the phases and the halt. Accesses are
// numbered from 1 among all the port and MMIO accesses from the first on, so a filter
// leaves gaps and the numbers run up to the total.
struct IoSection {
  std::string filter;    // as given; empty: every access
  std::size_t total = 0; // port and MMIO accesses from the first on
  struct Record {
    std::size_t number; // from 1, among the total
    bool port, read;
    std::uint64_t address;
    unsigned width;
    std::uint64_t value;
    unsigned repeat;
    std::string device;
    std::string line; // IoLine
  };
  std::vector<Record> accesses;
  struct Phase {
    std::size_t firstNumber; // the number its first access has, or would have
    std::string name;
  };
  std::vector<Phase> phases; // those from the first access on
  std::optional<std::string> halted;
};

IoSection BuildIoSection(const sim::BootRecord& boot, const IoFilter& filter,
                         std::size_t first = 0);
void PrintIoSection(const IoSection& section, std::ostream& out);

// The accesses from index first on, with the boot's phases where they began and the
// halt at the end.
void PrintIoTrace(const sim::BootRecord& boot, const IoFilter& filter, std::ostream& out,
                  std::size_t first = 0);

} // namespace dmarsim
