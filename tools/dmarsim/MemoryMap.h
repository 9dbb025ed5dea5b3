// The memory map the lint checks RMRRs against, read from a file: the "BIOS-e820:" lines
// Linux prints at boot (any other line is ignored), or a plain list of "base length type"
// lines (numbers decimal or 0x hex, the type an e820 number or name; '#' starts a comment).
#pragma once

#include <string>
#include <vector>

#include "sim/profile/Profile.h"

namespace dmarsim {

// Throws InputError naming the line that is neither form.
std::vector<sim::MemoryRegion> ParseMemoryMap(const std::string& text, const std::string& name);
// Reads and parses the file at path ("-": standard input).
std::vector<sim::MemoryRegion> ReadMemoryMap(const std::string& path);
// The profile's [[memory]] map, or null when it gives none.
const std::vector<sim::MemoryRegion>* MemoryMapOf(const sim::Profile& profile);

} // namespace dmarsim
