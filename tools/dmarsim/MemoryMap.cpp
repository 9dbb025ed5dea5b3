/*
 * Turns text into memory regions in one pass that tries two formats: a line matching the kernel's
 * e820 pattern goes to one list, and other lines are tried as plain list entries. Which list
 * counts is settled only after the last line, so a plain-format error is held until then, while a
 * bad e820 range throws at once.
 */
#include "tools/dmarsim/MemoryMap.h"

#include <cctype>
#include <regex>
#include <sstream>

#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/InputFile.h"

namespace dmarsim {
namespace {

// Serves the e820 branch, which sits outside the try block, so a number that does not parse ends
// the whole parse as an InputError.
std::uint64_t Number(const std::string& text, const std::string& where) {
  try {
    return ParseNumber(text, where, UINT64_MAX);
  } catch (const UsageError& error) {
    throw InputError(error.what());
  }
}

} // namespace

std::vector<sim::MemoryRegion> ParseMemoryMap(const std::string& text, const std::string& name) {
  // "[    0.000000] BIOS-e820: [mem 0x0000000000100000-0x000000007fffffff] usable"
  static const std::regex e820(R"(BIOS-e820: \[mem 0x([0-9a-fA-F]+)-0x([0-9a-fA-F]+)\] (.+?)\s*$)");
  std::vector<sim::MemoryRegion> fromLog, fromList;
  std::string listError;
  std::istringstream in(text);
  unsigned number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string where = name + ":" + std::to_string(number);
    std::smatch m;
    if (std::regex_search(line, m, e820)) {
      const std::uint64_t first = Number("0x" + m[1].str(), where);
      const std::uint64_t last = Number("0x" + m[2].str(), where);
      const auto type = sim::E820TypeFromName(m[3].str());
      if (last < first || !type) {
        throw InputError(where + ": cannot read the e820 range '" + m[0].str() + "'");
      }
      // Both printed ends are inclusive, hence the + 1: 0x100000-0x7fffffff gives a length of
      // 0x7ff00000.
      fromLog.push_back({first, last - first + 1, *type});
      continue;
    }
    const std::string content = line.substr(0, line.find('#'));
    std::istringstream words(content);
    std::string base, length, type, extra;
    if (!(words >> base)) {
      continue; // blank or a comment
    }
    // The first list error is kept and scanning goes on, because a later e820 line would make it
    // irrelevant.
    if (!listError.empty()) {
      continue;
    }
    words >> length;
    // Takes the rest of the line, so a type name containing spaces stays whole.
    std::getline(words >> std::ws, type);
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) {
      type.pop_back();
    }
    try {
      std::optional<std::uint32_t> kind = sim::E820TypeFromName(type);
      if (!type.empty() && std::isdigit(static_cast<unsigned char>(type[0]))) {
        const std::uint64_t value = ParseNumber(type, where + " type", UINT32_MAX);
        kind = value >= 1 ? std::optional(static_cast<std::uint32_t>(value)) : std::nullopt;
      }
      const std::uint64_t b = ParseNumber(base, where + " base", UINT64_MAX);
      const std::uint64_t n = ParseNumber(length, where + " length", UINT64_MAX);
      // Testing n for 0 first keeps n - 1 from wrapping. A region may end exactly at the top: base
      // 0xfffffffffffff000 passes with length 0x1000 but not 0x1001.
      if (n == 0 || b > UINT64_MAX - (n - 1) || !kind) {
        throw UsageError(where + ": expected \"base length type\" with a length of 1 or more "
                                 "and an e820 type");
      }
      fromList.push_back({b, n, *kind});
    } catch (const UsageError& error) {
      listError = error.what();
    }
  }
  if (!fromLog.empty()) {
    return fromLog; // a kernel log: its other lines are not the map
  }
  if (!listError.empty()) {
    throw InputError(listError + " (or give the BIOS-e820: lines of a kernel log)");
  }
  if (fromList.empty()) {
    throw InputError(name + ": no memory ranges in it");
  }
  return fromList;
}

std::vector<sim::MemoryRegion> ReadMemoryMap(const std::string& path) {
  return ParseMemoryMap(ReadInputFile(path, "memory map"), path);
}

// The pointer refers into profile, so it must not outlive it.
const std::vector<sim::MemoryRegion>* MemoryMapOf(const sim::Profile& profile) {
  return profile.memory.empty() ? nullptr : &profile.memory;
}

} // namespace dmarsim
