/*
 * Builds one JSON document from a finished Report and writes it to a stream, indented by two
 * spaces. WriteJsonReport sets the top-level keys and hands the nested parts to small converters
 * that each return a json value. These share helpers such as Wide, Status, Attribute and Step, so
 * the same kind of fact has the same shape wherever it appears. A fact that does not apply is
 * mostly written as null, though a few objects leave keys out instead. The stream is touched only
 * after the whole document has been built.
 */
#include "tools/dmarsim/JsonReport.h"

#include <nlohmann/json.hpp>

#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/AttributeProfile.h"
#include "tools/dmarsim/DmarJson.h"
#include "tools/dmarsim/Headline.h"
#include "tools/dmarsim/Report.h"
#include "tools/dmarsim/TraceText.h"

namespace dmarsim {

namespace {

using nlohmann::json;

// A 64-bit field: always a hex string, which every JSON reader keeps exactly.
json Wide(std::uint64_t value) {
  return sim::Sprintf("0x%llX", static_cast<unsigned long long>(value));
}

// A brace list whose items are all pairs beginning with a string becomes a JSON object, the form
// used throughout here. The value goes through Wide because an EFI error has its top bit set,
// beyond what a reader that stores numbers as doubles can hold exactly.
json Status(EFI_STATUS status) {
  return {{"name", sim::StatusText(status)}, {"value", Wide(status)}};
}

// Text where there is some, else null.
json TextOrNull(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

// An attribute value as the store holds it: a string when it is one (UTF-16 ending in its
// only NUL), else its bytes.
json RawValue(const std::vector<std::uint8_t>& bytes) {
  if (auto text = sim::AttributeString(bytes)) {
    return *text;
  }
  // Becomes an array of numbers from 0 to 255, so a reader must accept both a string and an array
  // as a value.
  return bytes;
}

// The table's decoded records, and its lint findings.
json Table(const TableSection& section) {
  json document = DmarTableJson(section.decoded.decoding, section.bytes);
  document["lint"] = LintJson(section.lint);
  return document;
}

json Tpm(const std::optional<TpmRecord>& tpm) {
  // Without a record the object holds nothing but present, so readers must test that before asking
  // for calls, events or pcr7.
  if (!tpm) {
    return {{"present", false}};
  }
  json events = json::array();
  for (const auto& event : tpm->events) {
    // Copied to unsigned bytes so that a byte such as 0xFF is written as 255, not as the -1 of a
    // signed char.
    const std::vector<std::uint8_t> data(event.data.begin(), event.data.end());
    // Text is given only when each character lies from 0x20 to 0x7E: one NUL or newline makes it
    // null, while empty data passes and gives an empty string. The bytes are in data either way.
    const bool printable = std::all_of(event.data.begin(), event.data.end(),
                                       [](char c) { return c >= 0x20 && c < 0x7F; });
    events.push_back({{"pcr", event.pcr},
                      {"type", event.type},
                      {"data", data},
                      {"text", printable ? json(event.data) : json(nullptr)}});
  }
  return {{"present", true}, {"calls", tpm->calls}, {"events", events}, {"pcr7", tpm->pcr7}};
}

json Pcd(const PcdRead& pcd) {
  return {{"service", sim::PcdServiceName(pcd.service)},
          {"token", Wide(pcd.token)},
          {"value", Wide(pcd.value)},
          {"status", Status(pcd.status)}};
}

// A read of an attribute: the value only when GetAttribute found one.
json Attribute(const AttributeRead& read) {
  // A service other than GetAttribute shows a null value even when it succeeded, as a failed read
  // does; service and status tell the cases apart.
  const bool found = !EFI_ERROR(read.status) && read.service == sim::AttributeService::GetAttribute;
  return {{"service", sim::AttributeServiceName(read.service)},
          {"name", read.name},
          {"value", found ? RawValue(read.value) : json(nullptr)},
          {"status", Status(read.status)}};
}

json OptionalAttribute(const std::optional<AttributeRead>& read) {
  return read ? Attribute(*read) : json(nullptr);
}

const char* WriterName(Writer writer) {
  // There is no default label, so a compiler can warn when an enumerator is added and not named
  // here. The return after the switch also covers a value outside the enumeration.
  switch (writer) {
  case Writer::Row:
    return "row";
  case Writer::FollowUp:
    return "followUp";
  case Writer::Step:
    break;
  }
  return "step";
}

json Decider(const ByteDecider& decider) {
  // Step 0 stands for no step, so the number, name and writer become null together. The keys that
  // the loop below fills are set here first and so exist even when there were no reads.
  const bool step = decider.step != 0;
  json document = {{"step", step ? json(decider.step) : json(nullptr)},
                   {"stepName", step ? json(decider.stepName) : json(nullptr)},
                   {"writer", step ? json(WriterName(decider.writer)) : json(nullptr)},
                   {"attribute", nullptr},
                   {"value", nullptr},
                   {"read", json::array()},
                   {"pcdsRead", json::array()},
                   {"stoppedBy", OptionalAttribute(decider.stoppedBy)},
                   {"text", DeciderText(decider)}};
  // PCD reads are listed whoever the writer is. An attribute read by a row fills the single
  // attribute and value keys, where a later read would replace an earlier one; for other writers
  // it is appended to read, with its service and status.
  for (const StepRead& read : decider.reads) {
    if (const auto* pcd = std::get_if<PcdRead>(&read)) {
      document["pcdsRead"].push_back(Pcd(*pcd));
    } else if (decider.writer == Writer::Row) {
      document["attribute"] = std::get<AttributeRead>(read).name;
      document["value"] = RawValue(std::get<AttributeRead>(read).value);
    } else {
      document["read"].push_back(Attribute(std::get<AttributeRead>(read)));
    }
  }
  return document;
}

json Step(const StepOutcome& step) {
  json failed = json::array();
  for (const AttributeRead& read : step.failedReads) {
    failed.push_back(Attribute(read));
  }
  // A step that did not run has no meaningful status, so null is written and not the field's
  // content.
  return {{"number", step.number},
          {"name", step.name},
          {"ran", step.ran},
          {"status", step.ran ? Status(step.status) : json(nullptr)},
          {"stoppedBy", OptionalAttribute(step.stoppedBy)},
          {"failedReads", failed},
          {"text", StepText(step)}};
}

json Steps(const std::vector<StepOutcome>& steps) {
  json list = json::array();
  for (const StepOutcome& step : steps) {
    list.push_back(Step(step));
  }
  return list;
}

json Options(const OptionsSection& section) {
  json options = json::array();
  for (const DmaOptionRecord& record : section.options) {
    // An option without a value or a known decider keeps its entry, with null under those keys, so
    // the list has one entry per record.
    options.push_back(
        {{"name", record.name},
         {"offset", record.offset},
         {"value", record.value ? json(*record.value) : json(nullptr)},
         {"fromProfile", record.fromProfile},
         {"decidedBy", record.decidedBy ? Decider(*record.decidedBy) : json(nullptr)},
         {"blockedWriter", record.blockedWriter ? Step(*record.blockedWriter) : json(nullptr)}});
  }
  json failed = json::array();
  // Only failures go out under failedReads. EFI_ERROR tests the top bit, so a read that ended with
  // a warning status is not among them.
  for (const AttributeRead& read : section.deciding) {
    if (EFI_ERROR(read.status)) {
      failed.push_back(Attribute(read));
    }
  }
  return {{"options", options},
          {"traced", section.traced},
          {"untracedReason", section.traced ? json(nullptr) : json(GapText(section.gap))},
          {"stops", Steps(section.stops)},
          {"failedReads", failed}};
}

json Rule(const RuleOptions& rule) {
  // The lists below are written whether or not there is a gap, so an unavailable rule has the same
  // keys as an available one, and unavailable gives the reason.
  const bool available = rule.gap == TraceGap::None;
  json document = {{"available", available},
                   {"unavailable", available ? json(nullptr) : json(GapText(rule.gap))},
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
  // The MSR index stays a plain number, while its 64-bit content is a hex string.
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

// A port or MMIO access: where, which way, how wide, what value.
json Access(const sim::Access& access) {
  // Whatever is not a port access is called mmio, and whatever is not a read is called a write, so
  // callers must pass port and MMIO accesses only.
  const bool port =
      access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::IoWrite;
  const bool read =
      access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::MmioRead;
  return {{"space", port ? "port" : "mmio"}, {"direction", read ? "read" : "write"},
          {"address", Wide(access.address)}, {"width", access.width},
          {"value", Wide(access.value)},     {"repeat", access.repeat},
          {"text", sim::Describe(access)}};
}

json Silicon(const std::optional<SiliconFacts>& facts) {
  if (!facts) {
    return nullptr;
  }
  json silicon = {{"available", facts->available},
                  {"unavailable", TextOrNull(facts->unavailable)},
                  {"haltedDuring", TextOrNull(facts->haltedDuring)},
                  {"askedApart", facts->apart},
                  {"serial", facts->serial},
                  {"breakpoints", facts->breakpoints}};
  // The keys added below are left out, not null, when the facts are unavailable; readers must
  // check available first.
  if (!facts->available) {
    return silicon;
  }
  json handshake = json::array();
  for (const sim::Access& access : facts->handshake) {
    handshake.push_back(Access(access));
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
  // Both arms of the conditional must have the same type, hence json is spelled out for the object
  // and for null.
  silicon["processor"] = facts->processor ? json{{"type", facts->processor->first},
                                                 {"stepping", facts->processor->second}}
                                          : json(nullptr);
  silicon["isCpuAndRevision"] = nullptr;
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
  // Null tells an absent redirect from one that is present but holds no messages.
  serial["redirect"] = section.redirectPresent ? json(section.redirectMessages) : nullptr;
  json devices = json::array();
  for (const auto& device : section.serialIo) {
    devices.push_back({{"writes", device.writes}, {"received", device.received}});
  }
  serial["serialIo"] = devices;
  return serial;
}

// The numbers come from BuildIoSection unchanged: a filter leaves gaps in them, and total still
// counts the accesses it dropped. A phase's firstNumber may therefore match no listed access, and
// it is total + 1 when none followed the phase.
json Io(const IoSection& section) {
  json accesses = json::array();
  for (const IoSection::Record& access : section.accesses) {
    accesses.push_back({{"number", access.number},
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
    phases.push_back({{"name", phase.name}, {"firstNumber", phase.firstNumber}});
  }
  return {{"filter", TextOrNull(section.filter)},
          {"total", section.total},
          {"phases", phases},
          {"accesses", accesses},
          {"halted", section.halted ? json(*section.halted) : json(nullptr)}};
}

// Here decidedBy is made by OptionDeciderText, unlike the object that Decider puts under the same
// key in dmaOptions.
json Setting(const HeadlineSetting& setting, TraceGap gap) {
  json options = json::array();
  for (const DmaOptionRecord& option : setting.options) {
    options.push_back({{"name", option.name},
                       {"value", option.value ? json(*option.value) : json(nullptr)},
                       {"decidedBy", OptionDeciderText(option, gap)}});
  }
  return {{"on", setting.on}, {"options", options}, {"text", SettingText(setting, gap)}};
}

const char* DecisionName(MeasurementDecision decision) {
  switch (decision) {
  case MeasurementDecision::Undecided:
    return "undecided";
  case MeasurementDecision::WillMeasure:
    return "willMeasure";
  case MeasurementDecision::NoTpmInterface:
    return "noTpmInterface";
  case MeasurementDecision::ClosedByFailedEntry:
    return "closedByFailedEntry";
  case MeasurementDecision::NothingToMeasure:
    break;
  }
  return "nothingToMeasure";
}

// As in WriterName, one enumerator leaves the switch by break and shares the final return.
const char* OutcomeName(EndOfDxeOutcome outcome) {
  switch (outcome) {
  case EndOfDxeOutcome::NotSignalled:
    return "notSignalled";
  case EndOfDxeOutcome::NotReached:
    return "notReached";
  case EndOfDxeOutcome::HaltedInCallback:
    return "haltedInCallback";
  case EndOfDxeOutcome::NoNotification:
    return "noNotification";
  case EndOfDxeOutcome::Measured:
    return "measured";
  case EndOfDxeOutcome::NothingMeasured:
    break;
  }
  return "nothingMeasured";
}

// An overload picked by the argument type: an optional TpmFamily gives just its key or null, an
// optional TpmRecord the object with present.
json Tpm(const std::optional<TpmFamily>& tpm) {
  return tpm ? json(TpmKey(*tpm)) : json(nullptr);
}

json Summary(const Report& report) {
  const Headline& headline = report.headline;
  const TraceGap gap = report.options.gap;
  json refusals = json::array();
  for (const TpmRefusal& refusal : headline.refusals) {
    refusals.push_back({{"tpm", TpmKey(refusal.tpm)}, {"status", Status(refusal.status)}});
  }
  // Outcomes that come after the signal count as signalled too, such as a halt in the callback or
  // no notification; only NotSignalled and NotReached make this false.
  const bool signalled = headline.endOfDxe != EndOfDxeOutcome::NotSignalled &&
                         headline.endOfDxe != EndOfDxeOutcome::NotReached;
  return {{"dmaRemapping", Setting(headline.remapping, gap)},
          {"dmaProtection", Setting(headline.protection, gap)},
          {"measurement",
           {{"decision", DecisionName(headline.decision)},
            {"through", Tpm(headline.through)},
            {"optionsAtZero", headline.optionsAtZero},
            {"text", MeasurementText(headline)}}},
          {"endOfDxe",
           {{"signalled", signalled},
            {"outcome", OutcomeName(headline.endOfDxe)},
            {"measuredBy", Tpm(headline.measuredBy)},
            {"refusals", refusals},
            {"text", EndOfDxeText(headline)}}}};
}

} // namespace

// The keys may be set in any order, since json sorts an object's keys in its output. Lists start
// as json::array() because a default json is null, and an empty list would otherwise print as null
// instead of [].
void WriteJsonReport(const Report& report, std::ostream& out) {
  json document;
  document["schemaVersion"] = kJsonSchemaVersion;
  document["summary"] = Summary(report);
  json warnings = json::array();
  for (const Warning& warning : report.warnings) {
    warnings.push_back({{"id", warning.id}, {"message", warning.message}});
  }
  document["warnings"] = warnings;
  document["profile"] = {{"name", TextOrNull(report.profileName)},
                         {"file", report.profileFile},
                         {"description", TextOrNull(report.profileDescription)}};
  document["entry"] = report.started ? Status(report.entryStatus) : json(nullptr);
  document["halted"] = report.halted ? json(*report.halted) : json(nullptr);
  // The kind and phase have a meaning only after a halt, so they are null whenever halted is.
  document["haltKind"] = report.halted ? json(report.haltKind) : json(nullptr);
  document["haltPhase"] = report.halted ? json(report.haltPhase) : json(nullptr);
  document["breakpoints"] = report.breakpoints;
  document["exitCode"] = report.exitCode;
  if (report.protocol) {
    // Made an object at once so that a protocol with no fields prints as {} and not as the null
    // that means no protocol.
    json protocol = json::object();
    for (const ProtocolField& field : *report.protocol) {
      protocol[field.key] = field.value;
    }
    document["protocol"] = protocol;
  } else {
    document["protocol"] = nullptr;
  }
  document["dmaOptions"] = Options(report.options);
  json values = json::object();
  for (const auto& [name, value] : report.options.store) {
    // A name that Utf16ToUtf8 cannot convert falls back to FromUtf16, so its value still gets a
    // key. Two names that end up alike would share one key, the later value replacing the earlier.
    values[sim::Utf16ToUtf8(name).value_or(sim::FromUtf16(name.c_str()))] = RawValue(value);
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
                       {"label", TextOrNull(insert.label)},
                       {"status", Status(insert.status)}});
  }
  document["insertions"] = inserts;

  json table = {{"fetched", report.table.fetched}};
  table["status"] = report.table.fetched ? Status(report.table.status) : json(nullptr);
  // The decoded records and lint findings are merged into the same object, beside fetched and
  // status. For a table without bytes those keys are left out.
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
  // Null means the report has no I/O section, which differs from a section whose filter kept
  // nothing: that one has an empty accesses list.
  document["io"] = report.io ? Io(*report.io) : json(nullptr);
  // Strings the boot produced need not be UTF-8: invalid bytes become U+FFFD.
  out << document.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

} // namespace dmarsim
