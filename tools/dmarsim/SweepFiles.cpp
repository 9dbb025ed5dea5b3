// A sweep's CSV and JSON outputs, and the JSON read back and merged.
#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "sim/ReadFile.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DmaOptions.h"
#include "tools/dmarsim/DmarJson.h"
#include "tools/dmarsim/SweepReport.h"

namespace dmarsim {

namespace {

using nlohmann::json;

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string Field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  // Quotes inside are doubled: a "b" becomes "a ""b""".
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c == '"' ? "\"\"" : std::string(1, c);
  }
  return quoted + "\"";
}

// Also what MergeSweeps compares to tell whether two outputs are of one sweep, so a key added here
// becomes a condition for merging.
json ShapeJson(const SweepShape& shape) {
  json axes = json::array();
  for (const SweepAxis& axis : shape.axes) {
    axes.push_back({{"name", axis.name}, {"keys", axis.keys}, {"labels", axis.labels}});
  }
  return {{"file", shape.file},
          {"profile", shape.profileName},
          {"combinations", shape.Count()},
          {"axes", axes}};
}

// Missing keys and wrong types throw json exceptions, which ReadSweepJson turns into an InputError
// with the path.
SweepShape ShapeFrom(const json& sweep) {
  SweepShape shape;
  shape.file = sweep.at("file").get<std::string>();
  shape.profileName = sweep.at("profile").get<std::string>();
  for (const json& axis : sweep.at("axes")) {
    shape.axes.push_back({axis.at("name").get<std::string>(),
                          axis.at("keys").get<std::vector<std::string>>(),
                          axis.at("labels").get<std::vector<std::string>>()});
    // The decision code multiplies, and PatternOf divides, by the number of labels, so an axis
    // needs at least one.
    if (shape.axes.back().labels.empty()) {
      throw InputError("an axis without values");
    }
  }
  // The count is redundant and serves as a check: axes of 2 and 3 labels must come with 6.
  if (shape.Count() != sweep.at("combinations").get<std::uint64_t>()) {
    throw InputError("the axes do not give its number of combinations");
  }
  return shape;
}

} // namespace

// The heading and the rows are built apart but in the same order: the number, the axes, the
// options, the protocol bytes, then the fixed columns. A column added to one has to go in the same
// place in the other.
void PrintSweepCsv(const SweepResult& result, std::ostream& out) {
  std::vector<std::string> heading = {"combination"};
  for (const SweepAxis& axis : result.shape.axes) {
    heading.push_back(axis.name);
  }
  for (const NamedOption& option : kDmaOptions) {
    heading.push_back(option.name);
  }
  for (const ProtocolByte& byte : kProtocolBytes) {
    heading.push_back(std::string("protocol.") + byte.name);
  }
  for (const char* name : {"entry", "endOfDxe", "measurement", "tpm2Events", "tpm12Events", "table",
                           "lintErrors", "halt", "haltPhase", "haltReason", "refused"}) {
    heading.push_back(name);
  }
  for (std::size_t i = 0; i < heading.size(); i++) {
    out << (i == 0 ? "" : ",") << Field(heading[i]);
  }
  out << "\n";
  for (const SweepOutcome& outcome : result.outcomes) {
    // Read through the JSON form so that both outputs show the same values. The record is const,
    // where operator[] needs a key that exists, so the keys used below must be ones
    // SweepOutcomeJson writes.
    const json record = SweepOutcomeJson(outcome);
    std::vector<std::string> row = {std::to_string(outcome.number)};
    const std::vector<std::size_t> indices = result.shape.Indices(outcome.number);
    for (std::size_t a = 0; a < indices.size(); a++) {
      row.push_back(result.shape.axes[a].labels[indices[a]]);
    }
    // Null becomes an empty field. A string is taken out with get because dump would keep its JSON
    // quotes, which Field would then double.
    auto text = [](const json& value) {
      return value.is_null()     ? std::string()
             : value.is_string() ? value.get<std::string>()
                                 : value.dump();
    };
    for (const NamedOption& option : kDmaOptions) {
      // A failed option read also leaves the field empty; the refused column at the end tells the
      // two apart.
      row.push_back(outcome.refused.empty() ? text(record["options"][option.key]) : "");
    }
    for (const ProtocolByte& byte : kProtocolBytes) {
      // A null record can't be indexed by key, so this test comes first and gives an empty field
      // for each byte.
      row.push_back(record["protocol"].is_null() ? "" : text(record["protocol"][byte.key]));
    }
    row.push_back(record["entry"].is_null() ? "" : text(record["entry"]["name"]));
    row.push_back(outcome.endOfDxe ? "true" : "false");
    // A refused combination never signalled End of DXE, so MeasurementText would describe it as a
    // boot that fell short.
    row.push_back(outcome.refused.empty() ? MeasurementText(outcome) : "");
    row.push_back(std::to_string(outcome.tpm2.events));
    row.push_back(std::to_string(outcome.tpm12.events));
    row.push_back(outcome.table);
    row.push_back(text(record["lintErrors"]));
    row.push_back(sim::HaltKindName(outcome.halt));
    row.push_back(outcome.haltPhase);
    row.push_back(outcome.haltReason);
    row.push_back(outcome.refused);
    for (std::size_t i = 0; i < row.size(); i++) {
      out << (i == 0 ? "" : ",") << Field(row[i]);
    }
    out << "\n";
  }
}

void PrintSweepJson(const SweepResult& result, const std::vector<InvariantCheck>& checks,
                    std::ostream& out) {
  // A vector of records rather than one JSON array, so that each can be dumped on a line of its
  // own below.
  std::vector<json> combinations;
  for (const SweepOutcome& outcome : result.outcomes) {
    // The outcome knows its number but not the axes, so the labels are added here for the reader
    // of the file. Reading back ignores them, as the number and the shape give them again.
    json record = SweepOutcomeJson(outcome);
    json inputs = json::object();
    const std::vector<std::size_t> indices = result.shape.Indices(outcome.number);
    for (std::size_t a = 0; a < indices.size(); a++) {
      inputs[result.shape.axes[a].name] = result.shape.axes[a].labels[indices[a]];
    }
    record["inputs"] = inputs;
    combinations.push_back(std::move(record));
  }
  json invariants = json::array();
  // ReadSweepJson doesn't take these results back: a report on merged outputs has to be given
  // checks of its own.
  for (const InvariantCheck& check : checks) {
    json failures = json::array();
    for (const InvariantFailure& failure : check.failures) {
      failures.push_back({{"combination", failure.number}, {"what", failure.what}});
    }
    invariants.push_back({{"name", check.name},
                          {"statement", check.statement},
                          {"holds", check.failures.empty()},
                          {"failures", failures}});
  }
  // Written as null for a result without a shard, since the reader requires the key either way.
  json shard = nullptr;
  if (result.shard) {
    shard = {{"index", result.shard->first}, {"count", result.shard->second}};
  }
  // Indented, each combination on a line of its own: a large sweep stays a file of lines.
  out << "{\n  \"schemaVersion\": " << kJsonSchemaVersion
      << ",\n  \"sweep\": " << ShapeJson(result.shape).dump() << ",\n  \"shard\": " << shard.dump()
      << ",\n  \"interrupted\": " << (result.interrupted ? "true" : "false")
      << ",\n  \"combinations\": [";
  // The separator goes before a record, which leaves no comma after the last one; with no records
  // the array prints as [].
  for (std::size_t i = 0; i < combinations.size(); i++) {
    out << (i == 0 ? "\n    " : ",\n    ") << combinations[i].dump();
  }
  out << (combinations.empty() ? "" : "\n  ") << "],\n  \"invariants\": " << invariants.dump()
      << "\n}\n";
}

SweepResult ReadSweepJson(const std::string& path) {
  std::string text, reason;
  if (!sim::ReadInput(path, text, reason)) {
    throw InputError(path + ": cannot read the sweep output: " + reason);
  }
  SweepResult result;
  // The version test, ShapeFrom and SweepOutcomeFrom throw InputError without the path, and the
  // second handler adds it. What the first handler throws isn't caught by the second, so the path
  // appears once.
  try {
    const json document = json::parse(text);
    // Comes before the other keys are read, so that a file of another layout is reported by its
    // version and not by some missing key.
    if (document.at("schemaVersion") != kJsonSchemaVersion) {
      throw InputError("schemaVersion " + document.at("schemaVersion").dump() + ", not " +
                       std::to_string(kJsonSchemaVersion));
    }
    // Has to precede the combinations, whose numbers are checked against its Count().
    result.shape = ShapeFrom(document.at("sweep"));
    if (const json& shard = document.at("shard"); !shard.is_null()) {
      result.shard = {shard.at("index").get<std::uint64_t>(),
                      shard.at("count").get<std::uint64_t>()};
    }
    result.interrupted = document.at("interrupted").get<bool>();
    for (const json& record : document.at("combinations")) {
      result.outcomes.push_back(SweepOutcomeFrom(record));
      const std::uint64_t number = result.outcomes.back().number;
      // ValueIds later uses number - 1 as an index: 0 would wrap round and a number above the
      // count would fall past the end. Repeated numbers pass here and are settled in MergeSweeps.
      if (number == 0 || number > result.shape.Count()) {
        throw InputError("combination " + std::to_string(number) + " is not of the sweep");
      }
    }
  } catch (const json::exception& error) {
    throw InputError(path + ": not a sweep's JSON output: " + error.what());
  } catch (const InputError& error) {
    throw InputError(path + ": " + error.what());
  }
  // DecideColumn expects combination order, and lists a column's values in the order they first
  // appear.
  std::sort(result.outcomes.begin(), result.outcomes.end(),
            [](const SweepOutcome& a, const SweepOutcome& b) { return a.number < b.number; });
  return result;
}

// Needs at least one part, and names must run parallel to parts, as the messages take the name by
// the part's index.
SweepResult MergeSweeps(const std::vector<SweepResult>& parts,
                        const std::vector<std::string>& names) {
  SweepResult merged;
  merged.shape = parts.front().shape;
  const json shape = ShapeJson(merged.shape);
  // Keyed by number, so the merged outcomes come out in combination order without a sort. The
  // second of the pair is the part an outcome came from, for the message about a conflict.
  std::map<std::uint64_t, std::pair<SweepOutcome, std::size_t>> outcomes;
  for (std::size_t p = 0; p < parts.size(); p++) {
    if (ShapeJson(parts[p].shape) != shape) {
      throw InputError(names[p] + ": not of the same sweep as " + names.front() +
                       " (its file, profile or axes differ)");
    }
    // One interrupted part marks the whole merge, even if the other parts fill in what it lacks.
    merged.interrupted = merged.interrupted || parts[p].interrupted;
    for (const SweepOutcome& outcome : parts[p].outcomes) {
      // Keeps the first outcome seen. The same combination in two parts is accepted when both
      // outcomes are equal, so overlapping shards can be merged.
      auto [known, added] = outcomes.try_emplace(outcome.number, outcome, p);
      if (!added && !(known->second.first == outcome)) {
        throw InputError(names[p] + ": combination " + std::to_string(outcome.number) +
                         " has another outcome in " + names[known->second.second]);
      }
    }
  }
  for (auto& [number, outcome] : outcomes) {
    merged.outcomes.push_back(std::move(outcome.first));
  }
  // All the parts make the whole sweep; one part alone stays that part.
  if (merged.outcomes.size() != merged.shape.Count() && parts.size() == 1) {
    // With several parts the shard stays unset even when outcomes are lacking: parts with 5 and 4
    // distinct outcomes of 10 merge into a sweep of 9 outcomes without a shard.
    merged.shard = parts.front().shard;
  }
  return merged;
}

} // namespace dmarsim
