#include "tools/dmarsim/LintCommands.h"

#include <optional>

#include "tools/dmarsim/BootedTable.h"
#include "sim/Text.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/DmarDiff.h"
#include "tools/dmarsim/DmarJson.h"
#include "tools/dmarsim/InputFile.h"
#include "tools/dmarsim/MemoryMap.h"

namespace dmarsim {
namespace {

// Reads or boots the table and lints it against the map given, else the profile's.
DmarSide Load(const TableSource& source, const std::string& memoryMap, bool inProcess) {
  std::optional<std::vector<sim::MemoryRegion>> memory;
  if (!memoryMap.empty()) {
    memory = ReadMemoryMap(memoryMap);
  }
  DmarSide side;
  std::vector<std::uint8_t> table;
  if (!source.file.empty()) {
    side.name = source.file;
    const std::string bytes = ReadInputFile(source.file, "table");
    table.assign(bytes.begin(), bytes.end());
  } else {
    const sim::Profile profile = ProfileFrom(source.profile);
    side.name = "profile " + (source.profile.empty() ? std::string("default") : source.profile);
    table = BootedTable(profile, side.name, inProcess);
    if (!memory && !profile.memory.empty()) {
      memory = profile.memory;
    }
  }
  side.decoding = DecodeDmarTable(table);
  side.lint = LintDmar(side.decoding, memory ? &*memory : nullptr);
  return side;
}

} // namespace

int LintCommand(const LintRequest& request, std::ostream& out) {
  const DmarSide side = Load(request.table, request.memoryMap, request.inProcess);
  if (request.json) {
    out << LintDocument(side.lint).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
        << "\n";
  } else {
    out << LintText(side.lint);
  }
  return side.lint.HasErrors() ? kExitBadInput : kExitSuccess;
}

int DiffCommand(const DiffRequest& request, std::ostream& out) {
  const DmarSide a = Load(request.a, request.memoryMap, request.inProcess);
  const DmarSide b = Load(request.b, request.memoryMap, request.inProcess);
  const DmarDiff diff = DiffDmar(a, b);
  if (request.json) {
    out << DiffJson(diff, a, b).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
        << "\n";
  } else {
    out << DiffText(diff, a, b);
  }
  return diff.Equal() ? kExitSuccess : kExitDifferent;
}

} // namespace dmarsim
