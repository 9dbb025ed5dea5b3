#include "tools/dmarsim/JsonReport.h"

#include <nlohmann/json.hpp>

#include "Guid/OverlayPcds.h"
#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/platform/DiagnosticsPlatform.h"
#include "sim/profile/AttributeProfile.h"
#include "sim/profile/SetupNames.h"
#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/OverlayTrace.h"

namespace dmarsim {

namespace {

using nlohmann::json;

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; i++) {
    text += sim::Sprintf("%02x", bytes[i]);
  }
  return text;
}

json Status(EFI_STATUS status) {
  return {{"name", sim::StatusText(status)}, {"value", status}};
}

std::uint64_t Le(const std::vector<std::uint8_t>& bytes, std::size_t offset, unsigned size) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < size && offset + i < bytes.size(); i++) {
    value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

std::string Text(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t size) {
  std::string text;
  for (std::size_t i = offset; i < offset + size && i < bytes.size(); i++) {
    text += static_cast<char>(bytes[i]);
  }
  return text;
}

// The device-scope entries between offset and end.
json Scopes(const std::vector<std::uint8_t>& table, std::size_t offset, std::size_t end) {
  json scopes = json::array();
  while (offset + 6 <= end) {
    const std::size_t length = table[offset + 1];
    if (length < 6 || offset + length > end) {
      break;
    }
    json path = json::array();
    for (std::size_t at = offset + 6; at + 2 <= offset + length; at += 2) {
      path.push_back(sim::Sprintf("%02X.%X", table[at], table[at + 1]));
    }
    scopes.push_back({{"offset", offset},
                      {"type", table[offset]},
                      {"length", length},
                      {"enumerationId", table[offset + 4]},
                      {"startBus", table[offset + 5]},
                      {"path", path}});
    offset += length;
  }
  return scopes;
}

// The header and every structure of a table image, as far as its lengths hold together
// (the decoder's problems say where they do not).
json Table(const std::vector<std::uint8_t>& table) {
  json document;
  DmarDecodeResult decode = DecodeDmar(table);
  document["size"] = table.size();
  document["bytes"] = Hex(table.data(), table.size());
  document["problems"] = decode.problems;
  if (table.size() < 48) {
    return document;
  }
  document["header"] = {{"signature", Text(table, 0, 4)},
                        {"length", Le(table, 4, 4)},
                        {"revision", table[8]},
                        {"checksum", table[9]},
                        {"oemId", Text(table, 10, 6)},
                        {"oemTableId", Text(table, 16, 8)},
                        {"oemRevision", Le(table, 24, 4)},
                        {"creatorId", Le(table, 28, 4)},
                        {"creatorRevision", Le(table, 32, 4)},
                        {"hostAddressWidth", table[36]},
                        {"flags", table[37]}};
  json structures = json::array();
  const std::size_t end = std::min<std::size_t>(table.size(), Le(table, 4, 4));
  for (std::size_t offset = 48; offset + 4 <= end;) {
    const std::uint32_t type = static_cast<std::uint32_t>(Le(table, offset, 2));
    const std::size_t length = Le(table, offset + 2, 2);
    if (length < 4 || offset + length > end) {
      break;
    }
    json structure = {
        {"offset", offset}, {"type", type}, {"name", RemapTypeName(type)}, {"length", length}};
    const std::size_t stop = offset + length;
    switch (type) {
    case 0: // DRHD
      structure["flags"] = Le(table, offset + 4, 1);
      structure["size"] = Le(table, offset + 5, 1);
      structure["segment"] = Le(table, offset + 6, 2);
      structure["registerBase"] = Le(table, offset + 8, 8);
      structure["scopes"] = Scopes(table, offset + 16, stop);
      break;
    case 1: // RMRR
      structure["segment"] = Le(table, offset + 6, 2);
      structure["baseAddress"] = Le(table, offset + 8, 8);
      structure["limitAddress"] = Le(table, offset + 16, 8);
      structure["scopes"] = Scopes(table, offset + 24, stop);
      break;
    case 2: // ATSR
    case 5: // SATC
      structure["flags"] = Le(table, offset + 4, 1);
      structure["segment"] = Le(table, offset + 6, 2);
      structure["scopes"] = Scopes(table, offset + 8, stop);
      break;
    case 3: // RHSA
      structure["registerBase"] = Le(table, offset + 8, 8);
      structure["proximityDomain"] = Le(table, offset + 16, 4);
      break;
    default:
      break;
    }
    structures.push_back(structure);
    offset = stop;
  }
  document["structures"] = structures;
  return document;
}

template <typename Tpm>
json Measurement(Tpm* tpm, const std::uint8_t* pcr7, std::size_t pcr7Size) {
  if (tpm == nullptr) {
    return nullptr;
  }
  json events = json::array();
  for (const auto& event : tpm->Events()) {
    events.push_back({{"pcr", event.pcr},
                      {"type", event.type},
                      {"data", std::string(event.data.begin(), event.data.end())}});
  }
  return {{"calls", tpm->Calls()}, {"events", events}, {"pcr7", Hex(pcr7, pcr7Size)}};
}

json Options(sim::Boot& boot, const ReportExtras& extras) {
  EntryReadTrace own;
  const EntryReadTrace* trace = extras.deciders;
  if (trace == nullptr) {
    own = TraceEntryRead(boot.profile());
    trace = &own;
  }
  UINT8* iio = boot.started() ? CachedCopy(boot, sim::kSetupStructures[0]) : nullptr;
  json options = json::array();
  for (std::size_t i = 0; i < std::size(kDmaOptions); i++) {
    json option = {{"name", kDmaOptions[i].name}, {"offset", kDmaOptions[i].offset}};
    option["value"] = iio != nullptr ? json(iio[kDmaOptions[i].offset]) : json(nullptr);
    if (trace->available) {
      const OptionDecider& decider = trace->options[i];
      json read = json::array();
      for (const auto& [name, value] : decider.read) {
        read.push_back({{"name", name}, {"value", value}});
      }
      option["decidedBy"] = {{"step", decider.step},
                             {"stepName", decider.stepName},
                             {"attribute", decider.attribute},
                             {"value", decider.value},
                             {"read", read},
                             {"text", decider.text}};
    } else {
      option["decidedBy"] = nullptr;
    }
    options.push_back(option);
  }
  return {{"options", options},
          {"traced", trace->available},
          {"untracedReason", trace->unavailable},
          {"stops", trace->stops},
          {"failedReads", trace->failedReads}};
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
                  {"performanceCounterHz", facts->frequency},
                  {"performanceCounterSource", facts->frequencySource},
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

json Serial(sim::Boot& boot) {
  sim::DiagnosticsPlatform& platform = boot.diagnostics();
  json serial = {{"com1", boot.com1().Text()}, {"com2", boot.com2().Text()}};
  serial["redirect"] = platform.redirectPresent() ? json(platform.redirectMessages()) : nullptr;
  json devices = json::array();
  for (const auto& device : platform.serialIo()) {
    devices.push_back({{"writes", device->writes}, {"received", device->received}});
  }
  serial["serialIo"] = devices;
  return serial;
}

json Io(sim::Boot& boot, const IoFilter& filter) {
  const auto& trace = boot.machine().Trace();
  json accesses = json::array();
  for (std::size_t i = 0; i < trace.size(); i++) {
    if (!Matches(filter, boot.machine(), trace[i])) {
      continue;
    }
    const sim::Access& access = trace[i];
    const bool read =
        access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::MmioRead;
    const bool port =
        access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::IoWrite;
    accesses.push_back({{"index", i + 1},
                        {"space", port ? "port" : "mmio"},
                        {"direction", read ? "read" : "write"},
                        {"address", access.address},
                        {"width", access.width},
                        {"value", access.value},
                        {"repeat", access.repeat},
                        {"device", IoDeviceName(boot.machine(), access)}});
  }
  json phases = json::array();
  for (const sim::PhaseMark& phase : boot.phases()) {
    phases.push_back({{"name", phase.name}, {"firstIndex", phase.access + 1}});
  }
  return {{"filter", filter.text}, {"phases", phases}, {"accesses", accesses}};
}

} // namespace

void WriteJsonReport(sim::Boot& boot, const ReportExtras& extras,
                     const std::vector<std::string>& written, std::ostream& out) {
  const sim::Profile& profile = boot.profile();
  json report;
  report["schemaVersion"] = kJsonSchemaVersion;
  report["profile"] = {
      {"name", profile.name}, {"file", profile.file}, {"description", profile.description}};
  report["entry"] = boot.started() ? Status(boot.entryStatus()) : json(nullptr);
  report["halted"] = boot.halted() ? json(boot.machine().HaltReason()) : json(nullptr);
  report["breakpoints"] = boot.machine().Breakpoints();
  report["exitCode"] = ExitCode(boot);

  if (const DMA_REMAP_PROTOCOL* protocol = boot.protocol()) {
    report["protocol"] = {{"DmaRemapEnabled", protocol->DmaRemapEnabled},
                          {"DmaProtectionEnabled", protocol->DmaProtectionEnabled},
                          {"IioOption3Effective", protocol->IioOption3Effective},
                          {"X2ApicEnabled", protocol->X2ApicEnabled},
                          {"IioOption5", protocol->IioOption5},
                          {"IioOption6", protocol->IioOption6}};
  } else {
    report["protocol"] = nullptr;
  }

  report["dmaOptions"] = Options(boot, extras);
  const auto& store = boot.attributes().Store();
  json attributes = json::object();
  for (const auto& [name, value] : store) {
    attributes[sim::FromUtf16(name.c_str())] = sim::AttributeValueText(value);
  }
  json writtenAttributes = json::array();
  for (const auto& name : boot.attributes().Written()) {
    if (std::find(writtenAttributes.begin(), writtenAttributes.end(),
                  sim::FromUtf16(name.c_str())) == writtenAttributes.end()) {
      writtenAttributes.push_back(sim::FromUtf16(name.c_str()));
    }
  }
  report["attributeStore"] = {{"values", attributes}, {"writtenByTheDriver", writtenAttributes}};
  auto policy =
      boot.pcds().Value(gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN);
  report["dmaProtectionPolicyPcd"] = policy ? json(*policy) : json(nullptr);

  json inserts = json::array();
  for (const auto& insert : boot.inserts()) {
    inserts.push_back({{"type", insert.type},
                       {"name", RemapTypeName(insert.type)},
                       {"label", insert.label},
                       {"status", Status(insert.status)}});
  }
  report["insertions"] = inserts;

  json table = {{"fetched", boot.fetch().attempted}};
  table["status"] = boot.fetch().attempted ? Status(boot.fetch().status) : json(nullptr);
  if (!boot.fetch().table.empty()) {
    table.update(Table(boot.fetch().table));
  }
  report["table"] = table;

  report["measurement"] = {
      {"endOfDxeSignalled", boot.endOfDxeSignalled()},
      {"tpm2", boot.tpm2() != nullptr
                   ? Measurement(boot.tpm2(), boot.tpm2()->PcrSha256(7).data(), 32)
                   : json(nullptr)},
      {"tpm12", boot.tpm12() != nullptr
                    ? Measurement(boot.tpm12(), boot.tpm12()->PcrSha1(7).data(), 20)
                    : json(nullptr)}};

  json held = json::array();
  for (const auto& allocation : boot.firmware().Outstanding()) {
    held.push_back({{"serial", allocation.serial},
                    {"kind", allocation.pages ? "pages" : "pool"},
                    {"size", allocation.size},
                    {"type", MemoryTypeName(allocation.type)}});
  }
  report["memory"] = {{"allocations", boot.firmware().Allocations()}, {"held", held}};
  report["silicon"] = Silicon(extras.silicon);
  report["serial"] = Serial(boot);
  report["outputs"] = written;
  if (extras.traceIo != nullptr) {
    report["io"] = Io(boot, *extras.traceIo);
  }
  // Strings the boot produced need not be UTF-8: invalid bytes become U+FFFD.
  out << report.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

} // namespace dmarsim
