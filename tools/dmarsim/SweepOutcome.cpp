/*
 * Boots one combination in the simulator and reduces the run to a plain SweepOutcome, which it can
 * also write as JSON and read back. SweepBooter::Boot makes the profile from the combination's
 * number, runs it, and reads the results off the finished boot, except for the option cache, which
 * it must catch in the middle of the run. The image and the lint counts stay in the booter from
 * one boot to the next. The JSON writer and reader have to agree on their keys, and an outcome
 * should come back equal, because merging compares outcomes field by field.
 */
#include "tools/dmarsim/SweepOutcome.h"

#include <cstring>
#include <string_view>

#include "Protocol/Tcg2Protocol.h"
#include "sim/Boot.h"
#include "sim/Text.h"
#include "sim/profile/ProfileTable.h"
#include "sim/profile/SetupNames.h"
#include "sim/tpm/Digest.h"
#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DmaOptions.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/DmarLint.h"
#include "tools/dmarsim/MemoryMap.h"

namespace dmarsim {

namespace {

using nlohmann::json;

// Compared with the whole of an event's data. The view's length leaves out the terminating zero,
// so an event that carries one doesn't match.
constexpr std::string_view kDisabledEvent = "DMA Protection Disabled";
// The table digest shown: the first 6 bytes of its SHA-256, enough to tell tables apart.
constexpr std::size_t kDigestBytes = 6;

// A template so that the log of either TPM can be passed; an event needs just pcr, type and data.
// The data has no terminator to rely on, hence the view from pointer and size.
template <typename Events>
unsigned DisabledEvents(const Events& events) {
  unsigned count = 0;
  for (const auto& event : events) {
    count += event.pcr == 7 && event.type == EV_EFI_ACTION &&
             std::string_view(reinterpret_cast<const char*>(event.data.data()),
                              event.data.size()) == kDisabledEvent;
  }
  return count;
}

// Gives 12 hex digits, with leading zeros kept: a byte 0x0a is "0a". For display and comparison of
// outcomes; the lint cache uses the full table bytes.
std::string ShortDigest(const std::vector<std::uint8_t>& bytes) {
  const sim::Sha256Value digest = sim::Sha256Digest(bytes);
  std::string text;
  for (std::size_t i = 0; i < kDigestBytes; i++) {
    text += sim::Sprintf("%02x", digest[i]);
  }
  return text;
}

// Two calls get the same key when the table bytes and the memory regions, in order, are the same.
// The letter keeps a missing map apart from an empty one. The fields are appended one by one
// because a whole struct could bring in padding bytes, which may differ between equal regions.
std::string LintKey(const std::vector<std::uint8_t>& table,
                    const std::vector<sim::MemoryRegion>* memory) {
  std::string key(table.begin(), table.end());
  key += memory == nullptr ? 'n' : 'm';
  for (std::size_t i = 0; memory != nullptr && i < memory->size(); i++) {
    const sim::MemoryRegion& region = (*memory)[i];
    key.append(reinterpret_cast<const char*>(&region.base), sizeof(region.base));
    key.append(reinterpret_cast<const char*>(&region.length), sizeof(region.length));
    key.append(reinterpret_cast<const char*>(&region.type), sizeof(region.type));
  }
  return key;
}

// The name is for people; SweepOutcomeFrom reads the value alone. It is a hex string because a
// status with its top bit set, such as 0x8000000000000006, is beyond what readers that keep
// numbers as doubles can generally hold exactly.
json Status(EFI_STATUS status) {
  return {{"name", sim::StatusText(status)},
          {"value", sim::Sprintf("0x%llX", static_cast<unsigned long long>(status))}};
}

json TpmJson(const SweepTpm& tpm) {
  return {{"present", tpm.present}, {"accepts", tpm.accepts}, {"events", tpm.events}};
}

SweepTpm TpmFrom(const json& tpm) {
  return {tpm.at("present").get<bool>(), tpm.at("accepts").get<bool>(),
          tpm.at("events").get<unsigned>()};
}

// Searches the names HaltKindName writes, so the two can't drift apart. Crash must remain the last
// kind: one added after it would be written but not recognised here.
sim::HaltKind HaltKindNamed(const std::string& name) {
  for (int kind = 0; kind <= static_cast<int>(sim::HaltKind::Crash); kind++) {
    if (name == sim::HaltKindName(static_cast<sim::HaltKind>(kind))) {
      return static_cast<sim::HaltKind>(kind);
    }
  }
  throw InputError("unknown halt kind '" + name + "'");
}

} // namespace

std::string MeasurementText(const SweepOutcome& outcome) {
  // Comes first because a boot that never got there has no events either and would read as "none".
  if (!outcome.endOfDxe) {
    return "no End of DXE";
  }
  auto one = [](const char* name, unsigned events) {
    return events == 1 ? std::string(name) : sim::Sprintf("%s x%u", name, events);
  };
  if (outcome.tpm2.events == 0 && outcome.tpm12.events == 0) {
    return "none";
  }
  if (outcome.tpm12.events == 0) {
    return one("TPM 2.0", outcome.tpm2.events);
  }
  if (outcome.tpm2.events == 0) {
    return one("TPM 1.2", outcome.tpm12.events);
  }
  // Two TPM 2.0 events and one TPM 1.2 event give "TPM 2.0 x2 + TPM 1.2".
  return one("TPM 2.0", outcome.tpm2.events) + " + " + one("TPM 1.2", outcome.tpm12.events);
}

json SweepOutcomeJson(const SweepOutcome& outcome) {
  json options = json::object();
  // The options and kDmaOptions are matched by index here, in the reader and in Boot, so their
  // order must stay the same.
  for (std::size_t i = 0; i < outcome.options.size(); i++) {
    options[kDmaOptions[i].key] = outcome.options[i] ? json(*outcome.options[i]) : json(nullptr);
  }
  json protocol = nullptr;
  if (outcome.protocol) {
    protocol = json::object();
    for (std::size_t i = 0; i < std::size(kProtocolBytes); i++) {
      protocol[kProtocolBytes[i].key] = (*outcome.protocol)[i];
    }
  }
  json halt = nullptr;
  if (outcome.halt != sim::HaltKind::None) {
    halt = {{"kind", sim::HaltKindName(outcome.halt)},
            {"reason", outcome.haltReason},
            {"phase", outcome.haltPhase}};
  }
  // Absent values are written as null and not left out, because the reader uses at(), which throws
  // on a missing key. The measurement is derived from the other fields and isn't read back.
  return {{"number", outcome.number},
          {"refused", outcome.refused.empty() ? json(nullptr) : json(outcome.refused)},
          {"entry", outcome.started ? Status(outcome.entryStatus) : json(nullptr)},
          {"options", options},
          {"protocol", protocol},
          {"endOfDxe", outcome.endOfDxe},
          {"measurement", MeasurementText(outcome)},
          {"tpm2", TpmJson(outcome.tpm2)},
          {"tpm12", TpmJson(outcome.tpm12)},
          {"table", outcome.table.empty() ? json(nullptr) : json(outcome.table)},
          {"lintErrors", outcome.lintErrors ? json(*outcome.lintErrors) : json(nullptr)},
          {"halt", halt}};
}

// The parameter hides the json alias in this function, which is why the exception type below is
// spelled out in full.
SweepOutcome SweepOutcomeFrom(const json& json) {
  SweepOutcome outcome;
  try {
    outcome.number = json.at("number").get<std::uint64_t>();
    // at() proves that the key exists, which operator[] on a const value requires.
    if (!json.at("refused").is_null()) {
      outcome.refused = json["refused"].get<std::string>();
    }
    if (const auto& entry = json.at("entry"); !entry.is_null()) {
      // There is no key for started: an entry that isn't null stands for it, the reverse of what
      // the writer does.
      outcome.started = true;
      // Base 16 accepts the 0x prefix. Text that isn't a number, or one too large, throws a
      // std::logic_error, which the last handler turns into InputError.
      outcome.entryStatus = std::stoull(entry.at("value").get<std::string>(), nullptr, 16);
    }
    for (std::size_t i = 0; i < outcome.options.size(); i++) {
      const auto& option = json.at("options").at(kDmaOptions[i].key);
      if (!option.is_null()) {
        outcome.options[i] = option.get<std::uint8_t>();
      }
    }
    if (const auto& protocol = json.at("protocol"); !protocol.is_null()) {
      // Makes the array exist before its bytes are assigned; writing through an empty optional
      // would be undefined.
      outcome.protocol.emplace();
      for (std::size_t i = 0; i < std::size(kProtocolBytes); i++) {
        (*outcome.protocol)[i] = protocol.at(kProtocolBytes[i].key).get<std::uint8_t>();
      }
    }
    outcome.endOfDxe = json.at("endOfDxe").get<bool>();
    outcome.tpm2 = TpmFrom(json.at("tpm2"));
    outcome.tpm12 = TpmFrom(json.at("tpm12"));
    if (!json.at("table").is_null()) {
      outcome.table = json["table"].get<std::string>();
    }
    if (!json.at("lintErrors").is_null()) {
      outcome.lintErrors = json["lintErrors"].get<unsigned>();
    }
    if (const auto& halt = json.at("halt"); !halt.is_null()) {
      outcome.halt = HaltKindNamed(halt.at("kind").get<std::string>());
      outcome.haltReason = halt.at("reason").get<std::string>();
      outcome.haltPhase = halt.at("phase").get<std::string>();
    }
  } catch (const nlohmann::json::exception& error) {
    throw InputError(std::string("a combination's record: ") + error.what());
  } catch (const std::logic_error& error) {
    throw InputError(std::string("a combination's record: ") + error.what());
  }
  return outcome;
}

// The plan is held by reference and must outlive the booter.
SweepBooter::SweepBooter(const SweepPlan& plan) : plan_(plan), profiles_(plan) {}
SweepBooter::~SweepBooter() = default;

SweepOutcome SweepBooter::Boot(std::uint64_t number,
                               const std::function<void(const std::string&)>& onPhase) {
  SweepOutcome outcome;
  outcome.number = number;
  std::optional<sim::Profile> profile;
  // A profile the parser refuses is a result of the sweep and not a failure of it. Returning here
  // also means that a refused combination doesn't load the image.
  try {
    profile.emplace(profiles_.Profile(plan_.shape.Indices(number)));
  } catch (const sim::ProfileError& error) {
    outcome.refused = error.what();
    return outcome;
  }
  if (image_ == nullptr) {
    image_ = std::make_shared<sim::Image>();
  }
  static const sim::SetupStructureInfo& iio = *sim::FindSetupStructureInfo("SocketIioConfig");
  std::vector<std::uint8_t> cache;
  // The callback needs the boot, but the boot is constructed from the options that hold the
  // callback. The pointer breaks that circle and must be set before Run.
  sim::Boot* running = nullptr;
  std::string phase;
  sim::BootOptions options;
  options.image = image_;
  // The cache as the entry left it: the profile's later option reads may move it again.
  options.onPhase = [&](const std::string& name) {
    // An empty name marks the end of a phase, and phase still holds the one that ended because it
    // is updated last. The text has to match the simulator's name for the entry phase, or the
    // options all stay empty.
    if (name.empty() && phase == "the entry point") {
      cache = running->CachedStructure(iio);
    }
    // Ends of phases aren't passed on, so the caller hears just the beginnings.
    if (!name.empty() && onPhase) {
      onPhase(name);
    }
    phase = name;
  };
  // The callback refers to cache, running and phase, which are declared earlier and so outlive the
  // boot.
  sim::Boot boot(*profile, std::move(options));
  running = &boot;
  boot.machine().SetTracing(false);
  boot.Run();

  outcome.started = boot.started();
  outcome.entryStatus = boot.entryStatus();
  // The cache holds the raw bytes of the structure, and an option is the byte at its offset. An
  // empty cache leaves the options unset, which the tables show as "failed".
  for (std::size_t i = 0; i < outcome.options.size() && !cache.empty(); i++) {
    outcome.options[i] = cache[kDmaOptions[i].option.Offset];
  }
  if (const std::optional<DMA_REMAP_PROTOCOL> protocol = boot.protocolRecord()) {
    outcome.protocol.emplace();
    // The table has a member pointer for each byte, so it fixes both the order here and the keys
    // in the JSON.
    for (std::size_t i = 0; i < std::size(kProtocolBytes); i++) {
      (*outcome.protocol)[i] = (*protocol).*kProtocolBytes[i].field;
    }
  }
  outcome.endOfDxe = boot.endOfDxeSignalled();
  // Whether the TPM accepts is taken from the profile and not from the run. A boot without this
  // TPM's model counts 0 events.
  outcome.tpm2 = {profile->tpm2.present, profile->tpm2.fail == EFI_SUCCESS,
                  boot.tpm2() != nullptr ? DisabledEvents(boot.tpm2()->Events()) : 0};
  outcome.tpm12 = {profile->tpm12.present, profile->tpm12.fail == EFI_SUCCESS,
                   boot.tpm12() != nullptr ? DisabledEvents(boot.tpm12()->Events()) : 0};
  // Without a successful fetch the digest stays empty and the lint count unset, which differs from
  // a count of 0.
  if (boot.fetch().attempted && boot.fetch().status == EFI_SUCCESS) {
    const std::vector<std::uint8_t>& table = boot.fetch().table;
    outcome.table = ShortDigest(table);
    const std::vector<sim::MemoryRegion>* memory = MemoryMapOf(*profile);
    // Inserted with 0 and counted up in place, so a table that has no errors is remembered as
    // well. Findings of other severities don't count.
    auto [known, added] = lintErrors_.try_emplace(LintKey(table, memory), 0);
    if (added) {
      const LintResult lint = LintDmar(DecodeDmar(table).decoding, memory);
      for (const LintFinding& finding : lint.findings) {
        known->second += finding.severity == LintSeverity::kError;
      }
    }
    outcome.lintErrors = known->second;
  }
  // Otherwise the kind stays None and the texts empty, just what SweepOutcomeFrom leaves for a
  // null halt.
  if (boot.halted()) {
    outcome.halt = boot.machine().GetHaltKind();
    outcome.haltReason = boot.machine().HaltReason();
    outcome.haltPhase = boot.haltPhase();
  }
  return outcome;
}

} // namespace dmarsim
