#include "tools/dmarsim/JsonReport.h"

#include <nlohmann/json.hpp>

#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "tools/dmarsim/DmarJson.h"
#include "tools/dmarsim/Report.h"
#include "tools/dmarsim/TraceText.h"

namespace dmarsim {

namespace {

using nlohmann::json;

// A 64-bit field: always a hex string, which every JSON reader keeps exactly.
json Wide(std::uint64_t value) {
  return sim::Sprintf("0x%llX", static_cast<unsigned long long>(value));
}

json Status(EFI_STATUS status) {
  return {{"name", sim::StatusText(status)}, {"value", Wide(status)}};
}

// The decoder's records of the table, and its lint findings.
json Table(const TableSection& section) {
  json document = DmarTableJson(section.decoded.decoding, section.bytes);
  document["lint"] = LintJson(section.lint);
  return document;
}

json Tpm(const std::optional<TpmRecord>& tpm) {
  if (!tpm) {
    return nullptr;
  }
  json events = json::array();
  for (const auto& event : tpm->events) {
    events.push_back({{"pcr", event.pcr}, {"type", event.type}, {"data", event.data}});
  }
  return {{"calls", tpm->calls}, {"events", events}, {"pcr7", tpm->pcr7}};
}

json Pcd(const PcdRead& pcd) {
  return {{"service", sim::PcdServiceName(pcd.service)},
          {"token", Wide(pcd.token)},
          {"value", Wide(pcd.value)},
          {"status", Status(pcd.status)}};
}

json Attribute(const AttributeRead& read) {
  json entry = {{"name", read.name}, {"value", read.value}};
  if (EFI_ERROR(read.status)) {
    entry["value"] = nullptr;
    entry["status"] = Status(read.status);
  }
  return entry;
}

json Decider(const ByteDecider& decider) {
  json document = {{"step", decider.step},  {"stepName", decider.stepName},
                   {"attribute", ""},       {"value", ""},
                   {"read", json::array()}, {"pcdsRead", json::array()},
                   {"stoppedBy", nullptr},  {"text", DeciderText(decider)}};
  for (const StepRead& read : decider.reads) {
    if (const auto* pcd = std::get_if<PcdRead>(&read)) {
      document["pcdsRead"].push_back(Pcd(*pcd));
    } else if (decider.writer == Writer::Row) {
      document["attribute"] = std::get<AttributeRead>(read).name;
      document["value"] = std::get<AttributeRead>(read).value;
    } else {
      document["read"].push_back(Attribute(std::get<AttributeRead>(read)));
    }
  }
  if (decider.stoppedBy) {
    document["stoppedBy"] = Attribute(*decider.stoppedBy);
  }
  return document;
}

json Steps(const std::vector<StepOutcome>& steps) {
  json texts = json::array();
  for (const StepOutcome& step : steps) {
    texts.push_back(StepText(step));
  }
  return texts;
}

json Options(const OptionsSection& section) {
  json options = json::array();
  for (const DmaOptionRecord& record : section.options) {
    options.push_back({{"name", record.name},
                       {"offset", record.offset},
                       {"value", record.value ? json(*record.value) : json(nullptr)},
                       {"decidedBy", record.decidedBy ? Decider(*record.decidedBy) : nullptr}});
  }
  json failed = json::array();
  for (const AttributeRead& read : section.deciding) {
    if (EFI_ERROR(read.status)) {
      failed.push_back({{"name", read.name}, {"status", Status(read.status)}});
    }
  }
  return {{"options", options},
          {"traced", section.traced},
          {"untracedReason", section.traced ? "" : GapText(section.gap)},
          {"stops", Steps(section.stops)},
          {"failedReads", failed}};
}

json Rule(const RuleOptions& rule) {
  json document = {{"available", rule.gap == TraceGap::None},
                   {"unavailable", GapText(rule.gap)},
                   {"structure", rule.structure}};
  json options = json::array();
  for (const TracedOption& option : rule.options) {
    options.push_back({{"name", option.name},
                       {"offset", option.offset},
                       {"width", option.width},
                       {"value", option.value},
                       {"decidedBy", Decider(option.decider)}});
  }
  json msrs = json::array();
  for (const auto& [index, value] : rule.msrs) {
    msrs.push_back({{"index", index}, {"value", Wide(value)}});
  }
  json pcds = json::array();
  for (const PcdRead& pcd : rule.pcds) {
    pcds.push_back(Pcd(pcd));
  }
  document["options"] = options;
  document["failures"] = Steps(rule.failures);
  document["msrsRead"] = msrs;
  document["pcdsRead"] = pcds;
  return document;
}

json Silicon(const std::optional<SiliconFacts>& facts) {
  if (!facts) {
    return nullptr;
  }
  json silicon = {{"available", facts->available},
                  {"unavailable", facts->unavailable},
                  {"haltedDuring", facts->haltedDuring},
                  {"askedApart", facts->apart},
                  {"serial", facts->serial},
                  {"breakpoints", facts->breakpoints}};
  if (!facts->available) {
    return silicon;
  }
  json handshake = json::array();
  for (const sim::Access& access : facts->handshake) {
    handshake.push_back(sim::Describe(access));
  }
  silicon.update({{"sockets", facts->sockets},
                  {"socketCount", facts->socketCount},
                  {"hbm", facts->hbm},
                  {"bootSocket", facts->bootSocket},
                  {"iioStacksPerSocket", facts->iioStacks},
                  {"cpuPresence", facts->presence},
                  {"processors3And4", facts->thirdAndFourth},
                  {"performanceCounterHz", Wide(facts->frequency)},
                  {"performanceCounterSource", FrequencySourceText(facts->frequencySource)},
                  {"handshake", handshake}});
  silicon["processor"] = facts->processor ? json{{"type", facts->processor->first},
                                                 {"stepping", facts->processor->second}}
                                          : json(nullptr);
  if (facts->revision) {
    silicon["isCpuAndRevision"] = {{"type", facts->revision->type},
                                   {"revision", facts->revision->revision},
                                   {"answer", facts->revision->answer},
                                   {"recordRevision", facts->revision->recordRevision},
                                   {"recordIndex", facts->revision->recordIndex}};
  }
  return silicon;
}

json Serial(const SerialSection& section) {
  json serial = {{"com1", section.com1}, {"com2", section.com2}};
  serial["redirect"] = section.redirectPresent ? json(section.redirectMessages) : nullptr;
  json devices = json::array();
  for (const auto& device : section.serialIo) {
    devices.push_back({{"writes", device.writes}, {"received", device.received}});
  }
  serial["serialIo"] = devices;
  return serial;
}

json Io(const IoSection& section) {
  json accesses = json::array();
  for (const IoSection::Record& access : section.accesses) {
    accesses.push_back({{"index", access.index},
                        {"space", access.port ? "port" : "mmio"},
                        {"direction", access.read ? "read" : "write"},
                        {"address", Wide(access.address)},
                        {"width", access.width},
                        {"value", Wide(access.value)},
                        {"repeat", access.repeat},
                        {"device", access.device}});
  }
  json phases = json::array();
  for (const IoSection::Phase& phase : section.phases) {
    phases.push_back({{"name", phase.name}, {"firstIndex", phase.firstIndex}});
  }
  return {{"filter", section.filter}, {"phases", phases}, {"accesses", accesses}};
}

} // namespace

void WriteJsonReport(const Report& report, std::ostream& out) {
  json document;
  document["schemaVersion"] = kJsonSchemaVersion;
  document["profile"] = {{"name", report.profileName},
                         {"file", report.profileFile},
                         {"description", report.profileDescription}};
  document["entry"] = report.started ? Status(report.entryStatus) : json(nullptr);
  document["halted"] = report.halted ? json(*report.halted) : json(nullptr);
  document["haltKind"] = report.halted ? json(report.haltKind) : json(nullptr);
  document["haltPhase"] = report.halted ? json(report.haltPhase) : json(nullptr);
  document["breakpoints"] = report.breakpoints;
  document["exitCode"] = report.exitCode;
  if (report.protocol) {
    json protocol = json::object();
    for (const ProtocolField& field : *report.protocol) {
      protocol[field.name] = field.value;
    }
    document["protocol"] = protocol;
  } else {
    document["protocol"] = nullptr;
  }
  document["dmaOptions"] = Options(report.options);
  json values = json::object();
  for (const auto& [name, value] : report.options.store) {
    values[sim::FromUtf16(name.c_str())] = sim::AttributeValueText(value);
  }
  json written = json::array();
  for (const auto& [name, value] : report.options.written) {
    written.push_back(name);
  }
  document["attributeStore"] = {{"values", values}, {"writtenByTheDriver", written}};
  document["dmaProtectionPolicyPcd"] =
      report.options.policyPcd ? json(*report.options.policyPcd) : json(nullptr);
  document["processorRules"] = {{"remap", Rule(report.processor.remap)},
                                {"power", Rule(report.processor.power)}};

  json inserts = json::array();
  for (const InsertionRecord& insert : report.insertions) {
    inserts.push_back({{"type", insert.type},
                       {"name", insert.name},
                       {"label", insert.label},
                       {"status", Status(insert.status)}});
  }
  document["insertions"] = inserts;

  json table = {{"fetched", report.table.fetched}};
  table["status"] = report.table.fetched ? Status(report.table.status) : json(nullptr);
  if (!report.table.bytes.empty()) {
    table.update(Table(report.table));
  }
  document["table"] = table;

  document["measurement"] = {{"endOfDxeSignalled", report.measurement.endOfDxe},
                             {"tpm2", Tpm(report.measurement.tpm2)},
                             {"tpm12", Tpm(report.measurement.tpm12)}};
  json held = json::array();
  for (const auto& allocation : report.memory.held) {
    held.push_back({{"serial", allocation.serial},
                    {"kind", allocation.pages ? "pages" : "pool"},
                    {"size", allocation.size},
                    {"type", allocation.type}});
  }
  document["memory"] = {{"allocations", report.memory.allocations}, {"held", held}};
  document["silicon"] = Silicon(report.silicon);
  document["serial"] = Serial(report.serial);
  document["outputs"] = report.outputs;
  if (report.io) {
    document["io"] = Io(*report.io);
  }
  // Strings the boot produced need not be UTF-8: invalid bytes become U+FFFD.
  out << document.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

} // namespace dmarsim
