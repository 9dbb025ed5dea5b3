// Overlay passes against hostile platform services: every attribute, default, PM, platform
// information and namespace-map answer (status, value bytes, reported sizes, map rows) comes
// from the input, and so do the lengths of the setup HOBs. Each read through GetOptionData
// must return the structure's own bytes, leave the rest of the caller's buffer alone, change
// no byte of the setup cache outside the structure read (none at all when it refuses the
// read) nor any other global of the image but the module's own state, and give back every
// buffer the services handed out. During the harness's reads the attributes of the rules in
// OverlayModel.h answer from a fixed choice instead, and the options those rules own must
// hold what the model says.
#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "FuzzSupport.h"
#include "OverlayModel.h"
#include "Guid/SystemTables.h"
#include "Protocol/PlatformAttribute.h"
#include "Protocol/PlatformNamespaceMap.h"
#include "sim/Firmware.h"
#include "sim/profile/SetupNames.h"

namespace {

constexpr std::size_t kStructures = std::size(sim::kSetupStructures);

FuzzedDataProvider* gInput = nullptr;

using overlay_model::Answer;

// While the harness reads: the model's answers, and what the services handed out in the
// current pass besides them.
const overlay_model::Answers* gAnswers = nullptr;
struct MapRow {
  EFI_GUID guid;
  std::uint64_t offset, size;
};
struct PassRecord {
  std::vector<std::u16string> rankNames; // the health-check entry attributes read, in order
  std::vector<MapRow> mapRows;           // every platform-map row handed out
};
PassRecord gPass;

constexpr std::u16string_view kRankEntryPrefix = u"QuorMemHealthCheckOption";

// The model's answer for an attribute value, or null when the hostile stream answers.
const Answer* ModelCurrent(const CHAR16* name) {
  if (gAnswers == nullptr || name == nullptr) {
    return nullptr;
  }
  const std::u16string text(name);
  if (text.starts_with(kRankEntryPrefix)) {
    static const Answer missing;
    const std::size_t index = gPass.rankNames.size();
    gPass.rankNames.push_back(text);
    return index < gAnswers->rankEntries.size() ? &gAnswers->rankEntries[index] : &missing;
  }
  auto found = gAnswers->current.find(text);
  return found == gAnswers->current.end() ? nullptr : &found->second;
}

const Answer* ModelDefault(const CHAR16* name) {
  if (gAnswers == nullptr || name == nullptr) {
    return nullptr;
  }
  auto found = gAnswers->defaults.find(name);
  return found == gAnswers->defaults.end() ? nullptr : &found->second;
}

std::vector<std::uint8_t> AnswerBytes(const Answer& answer) {
  if (answer.kind == Answer::Kind::Bytes) {
    return answer.bytes;
  }
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : answer.text) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

EFI_STATUS AnswerStatus(const Answer& answer) {
  switch (answer.kind) {
  case Answer::Kind::Missing:
    return EFI_NOT_FOUND;
  case Answer::Kind::Error:
    return EFI_DEVICE_ERROR;
  default:
    return EFI_SUCCESS;
  }
}

// The values rules and tables ask for most, so matches happen.
const char16_t* const kWords[] = {u"Enabled", u"Disabled", u"Auto",       u"On", u"Off",    u"Uefi",
                                  u"Bios",    u"Linear",   u"RoundRobin", u"1G", u"Manual", u""};

EFI_STATUS PickStatus(FuzzedDataProvider& in) {
  static constexpr EFI_STATUS kStatuses[] = {EFI_SUCCESS,
                                             EFI_SUCCESS,
                                             EFI_SUCCESS,
                                             EFI_NOT_FOUND,
                                             EFI_BUFFER_TOO_SMALL,
                                             EFI_DEVICE_ERROR,
                                             EFI_INVALID_PARAMETER,
                                             EFI_OUT_OF_RESOURCES,
                                             EFI_UNSUPPORTED,
                                             0x8000000000000000ULL | 0x7F,
                                             1 /* a warning */};
  return in.PickValueInArray(kStatuses);
}

// Value bytes: a known word as UTF-16 with its NUL, or raw bytes of any length.
std::vector<std::uint8_t> PickValue(FuzzedDataProvider& in) {
  std::vector<std::uint8_t> bytes;
  if (in.ConsumeProbability<float>() < 0.7f) {
    for (const char16_t* unit = in.PickValueInArray(kWords);; unit++) {
      bytes.push_back(static_cast<std::uint8_t>(*unit));
      bytes.push_back(static_cast<std::uint8_t>(*unit >> 8));
      if (*unit == 0) {
        break;
      }
    }
    if (in.ConsumeProbability<float>() < 0.1f && !bytes.empty()) {
      bytes.pop_back(); // odd length, no NUL
    }
  } else {
    bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 80));
  }
  return bytes;
}

std::uint16_t PickSize(FuzzedDataProvider& in, std::size_t truth) {
  if (in.ConsumeProbability<float>() < 0.8f) {
    return static_cast<std::uint16_t>(truth);
  }
  static constexpr std::uint16_t kSizes[] = {0, 1, 2, 31, 32, 33, 62, 63, 64, 0x7FFF, 0xFFFF};
  return in.ConsumeBool() ? in.PickValueInArray(kSizes) : in.ConsumeIntegral<std::uint16_t>();
}

void* Pool(std::size_t size) {
  VOID* buffer = nullptr;
  if (EFI_ERROR(sim::Firmware::Current().AllocatePool(EfiBootServicesData, size, &buffer))) {
    return nullptr;
  }
  return buffer;
}

// The services, answering from the input.
struct Hostile {
  PLATFORM_ATTRIBUTE_PROTOCOL attribute{};
  ATTRIBUTE_DEFAULT_PROTOCOL defaults{};
  PLATFORM_PM_PROTOCOL pm{};
  PLATFORM_INFO_PROTOCOL info{};
  PLATFORM_NAMESPACE_MAP_PROTOCOL map{};
  PLATFORM_INFO_RECORD record{};
  // What GetStaticOverrides hands out stays valid for the boot, as a service's own data.
  std::vector<std::unique_ptr<EFI_GUID>> guids;
  std::vector<std::unique_ptr<PLATFORM_MAP_ROW[]>> rows;
  std::vector<std::unique_ptr<PLATFORM_MAP_ENTRY[]>> maps;
  bool defaultsPresent = false; // Install installed the default service

  static Hostile* current;

  static EFI_STATUS EFIAPI GetAttribute(PLATFORM_ATTRIBUTE_PROTOCOL*, const EFI_GUID*,
                                        const CHAR16* name, UINT32*, UINT16* size, VOID* buffer) {
    if (const Answer* answer = ModelCurrent(name)) {
      const EFI_STATUS status = AnswerStatus(*answer);
      if (status != EFI_SUCCESS || size == nullptr) {
        return size == nullptr ? EFI_INVALID_PARAMETER : status;
      }
      const std::vector<std::uint8_t> bytes = AnswerBytes(*answer);
      const bool fits = bytes.size() <= *size;
      if (fits && buffer != nullptr) {
        std::memcpy(buffer, bytes.data(), bytes.size());
      }
      *size = static_cast<UINT16>(bytes.size());
      return fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
    }
    FuzzedDataProvider& in = *gInput;
    const EFI_STATUS status = PickStatus(in);
    if (size == nullptr) {
      return status;
    }
    const std::uint16_t capacity = *size;
    if (status == EFI_SUCCESS) {
      std::vector<std::uint8_t> value = PickValue(in);
      const std::size_t written = std::min<std::size_t>(value.size(), capacity);
      if (buffer != nullptr && written != 0) {
        std::memcpy(buffer, value.data(), written);
      }
      *size = PickSize(in, written);
    } else if (status == EFI_BUFFER_TOO_SMALL || in.ConsumeBool()) {
      *size = PickSize(in, capacity + 2);
    }
    return status;
  }

  static EFI_STATUS EFIAPI SetAttribute(PLATFORM_ATTRIBUTE_PROTOCOL*, const EFI_GUID*,
                                        const CHAR16*, UINT32, UINT16, const VOID*) {
    return PickStatus(*gInput);
  }

  static EFI_STATUS EFIAPI GetDefault(ATTRIBUTE_DEFAULT_PROTOCOL*, const EFI_GUID*,
                                      const CHAR16* name, UINT16* size, VOID** value) {
    if (const Answer* answer = ModelDefault(name)) {
      const EFI_STATUS status = AnswerStatus(*answer);
      if (status != EFI_SUCCESS || size == nullptr || value == nullptr) {
        return status;
      }
      const std::vector<std::uint8_t> bytes = AnswerBytes(*answer);
      *value = Pool(bytes.size());
      if (*value == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      std::memcpy(*value, bytes.data(), bytes.size());
      *size = static_cast<UINT16>(bytes.size());
      return EFI_SUCCESS;
    }
    FuzzedDataProvider& in = *gInput;
    const EFI_STATUS status = PickStatus(in);
    if (status != EFI_SUCCESS || size == nullptr || value == nullptr) {
      return status;
    }
    if (in.ConsumeProbability<float>() < 0.05f) {
      *value = nullptr; // success without a buffer
      return status;
    }
    // The size reported is the size of the buffer handed out: the caller has no other.
    std::vector<std::uint8_t> bytes = PickValue(in);
    const std::uint16_t reported = PickSize(in, bytes.size());
    bytes.resize(reported);
    *value = Pool(bytes.size());
    if (*value != nullptr && !bytes.empty()) {
      std::memcpy(*value, bytes.data(), bytes.size());
    }
    *size = reported;
    return status;
  }

  static EFI_STATUS EFIAPI GetWylValue(PLATFORM_PM_PROTOCOL*, const CHAR16*, UINT16* out,
                                       CHAR16** value) {
    FuzzedDataProvider& in = *gInput;
    const EFI_STATUS status = PickStatus(in);
    if (out != nullptr) {
      *out = in.ConsumeIntegral<std::uint16_t>();
    }
    if (value == nullptr || in.ConsumeProbability<float>() < 0.1f) {
      return status;
    }
    // A string, NUL-terminated as the interface promises, also alongside an error.
    std::vector<std::uint8_t> bytes = PickValue(in);
    bytes.resize((bytes.size() + 1) & ~std::size_t{1});
    bytes.push_back(0);
    bytes.push_back(0);
    *value = static_cast<CHAR16*>(Pool(bytes.size()));
    if (*value != nullptr) {
      std::memcpy(*value, bytes.data(), bytes.size());
    }
    return status;
  }

  static EFI_STATUS EFIAPI GetPlatformInfo(PLATFORM_INFO_RECORD** record) {
    FuzzedDataProvider& in = *gInput;
    const EFI_STATUS status = PickStatus(in);
    if (record != nullptr && in.ConsumeProbability<float>() < 0.9f) {
      current->record.PlatformId = in.ConsumeIntegral<std::uint16_t>();
      *record = &current->record;
    }
    return status;
  }

  static EFI_STATUS EFIAPI GetStaticOverrides(PLATFORM_NAMESPACE_MAP_PROTOCOL*, UINT16,
                                              PLATFORM_MAP_ENTRY** map, UINT32* count) {
    FuzzedDataProvider& in = *gInput;
    const EFI_STATUS status = PickStatus(in);
    if (map == nullptr || count == nullptr) {
      return status;
    }
    Hostile& self = *current;
    const std::size_t entries = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    if (entries == 0) {
      *map = nullptr;
      *count = in.ConsumeIntegralInRange<std::uint32_t>(0, 3); // a count without a map
      return status;
    }
    auto table = std::make_unique<PLATFORM_MAP_ENTRY[]>(entries);
    for (std::size_t e = 0; e < entries; e++) {
      const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, kStructures + 1);
      if (which < kStructures) {
        table[e].Namespace = sim::kSetupStructures[which].guid;
      } else if (which == kStructures) {
        auto guid = std::make_unique<EFI_GUID>();
        std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(sizeof(EFI_GUID));
        bytes.resize(sizeof(EFI_GUID));
        std::memcpy(static_cast<void*>(guid.get()), bytes.data(), sizeof(EFI_GUID));
        table[e].Namespace = guid.get();
        self.guids.push_back(std::move(guid));
      }
      const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 6);
      if (count == 0) {
        table[e].Rows = nullptr;
        table[e].RowCount = in.ConsumeIntegralInRange<std::uint64_t>(0, 2);
        continue;
      }
      auto rows = std::make_unique<PLATFORM_MAP_ROW[]>(count);
      for (std::size_t r = 0; r < count; r++) {
        static constexpr std::uint64_t kEdges[] = {0,     7,     19,    20,    183,   184,
                                                   22246, 22247, 30510, 30511, ~0ULL, ~0ULL - 7};
        rows[r].Offset = in.ConsumeBool() ? in.PickValueInArray(kEdges)
                                          : in.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
        rows[r].Size = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint64_t>(0, 9)
                                        : in.ConsumeIntegral<std::uint64_t>();
        rows[r].Value = in.ConsumeIntegral<std::uint64_t>();
      }
      if (gAnswers != nullptr && table[e].Namespace != nullptr) {
        for (std::size_t r = 0; r < count; r++) {
          gPass.mapRows.push_back({*table[e].Namespace, rows[r].Offset, rows[r].Size});
        }
      }
      table[e].Rows = rows.get();
      table[e].RowCount = count;
      self.rows.push_back(std::move(rows));
    }
    *map = table.get();
    *count = static_cast<UINT32>(entries);
    self.maps.push_back(std::move(table));
    return status;
  }

  void Install(sim::Firmware& firmware, FuzzedDataProvider& in) {
    current = this;
    attribute.GetAttribute = GetAttribute;
    attribute.SetAttribute = SetAttribute;
    defaults.GetDefault = GetDefault;
    pm.GetWylValue = GetWylValue;
    info.GetPlatformInfo = GetPlatformInfo;
    map.GetStaticOverrides = GetStaticOverrides;
    // Each service present or absent.
    const std::uint8_t present = in.ConsumeIntegral<std::uint8_t>() | 0x01;
    const std::pair<const EFI_GUID*, void*> services[] = {
        {&gPlatformAttributeProtocolGuid, &attribute},
        {&gAttributeDefaultProtocolGuid, &defaults},
        {&gPlatformPmProtocolGuid, &pm},
        {&gPlatformInfoProtocolGuid, &info},
        {&gPlatformNamespaceMapProtocolGuid, &map}};
    for (std::size_t i = 0; i < std::size(services); i++) {
      if ((present & (1u << i)) != 0 || (present & 0x80) == 0) {
        EFI_HANDLE handle = nullptr;
        firmware.Install(&handle, *services[i].first, services[i].second);
        defaultsPresent |= services[i].second == &defaults;
      }
    }
  }
};
Hostile* Hostile::current = nullptr;

// The module's own state that a pass may change besides the cache: the protocols it keeps
// once located, the platform identifier, and the fixed-value row that "CorrEccSmi" rewrites.
const std::set<std::string> kModuleState = {"mPlatformAttributeProtocol",
                                            "mAttributeDefaultProtocol",
                                            "mPlatformId",
                                            "mPiPcd",
                                            "mPcd",
                                            "mSetupFixedRows"};

std::string Profile() {
  std::string toml = "[attributes]\npresent = false\n[attribute_defaults]\npresent = false\n"
                     "[pm]\npresent = false\n[platform_info]\npresent = false\n"
                     "[namespace_map]\npresent = false\n";
  for (const auto& structure : sim::kSetupStructures) {
    toml += std::string("[setup.") + structure.name + "]\nhob = false\n";
  }
  return toml;
}

std::size_t PoolBuffers(sim::Firmware& firmware) {
  std::size_t count = 0;
  for (const auto& allocation : firmware.Outstanding()) {
    count += allocation.pages ? 0 : 1;
  }
  return count;
}

// The answers of the modelled attributes and the platform facts, from the input's model part.
Answer PickText(FuzzedDataProvider& in, std::initializer_list<const char16_t*> words,
                bool withError) {
  const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, words.size() + withError);
  Answer answer;
  if (pick == words.size() + 1) {
    answer.kind = Answer::Kind::Error;
  } else if (pick != 0) {
    answer.kind = Answer::Kind::Text;
    answer.text = words.begin()[pick - 1];
  }
  return answer;
}

// A 1-byte numeric attribute: missing, unreadable, one byte, or two (too long to read).
Answer PickByte(FuzzedDataProvider& in) {
  Answer answer;
  const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
  switch (pick % 8) {
  case 0:
    break;
  case 1:
    answer.kind = Answer::Kind::Error;
    break;
  case 2:
    answer.kind = Answer::Kind::Bytes;
    answer.bytes = {pick, 0};
    break;
  default:
    answer.kind = Answer::Kind::Bytes;
    answer.bytes = {static_cast<std::uint8_t>(pick >> 3)};
  }
  return answer;
}

Answer Bytes(std::vector<std::uint8_t> bytes) {
  Answer answer;
  answer.kind = Answer::Kind::Bytes;
  answer.bytes = std::move(bytes);
  return answer;
}

overlay_model::Answers PickAnswers(FuzzedDataProvider& in) {
  overlay_model::Answers answers;
  answers.facts.fourCpus = in.ConsumeBool();
  answers.facts.sockets = in.ConsumeBool() ? 4 : 2;
  // Bits 31:16 hold the core count: only bits 15:0 count.
  static constexpr std::uint64_t kMsr35[] = {0x00140028, 0x00400080, 0x0040007F};
  answers.facts.msr35 = in.PickValueInArray(kMsr35);

  auto& current = answers.current;
  current[u"EnergyPerformanceBias"] = PickText(
      in, {u"MaxPower", u"BalancedPerformance", u"BalancedEfficiency", u"LowPower", u"Custom"},
      true);
  current[u"ProcPwrPerf"] =
      PickText(in, {u"SysDbpm", u"SysDbpmTelco", u"OsDbpm", u"MaxPerf", u"Custom"}, true);
  // Attributes that an attribute-map table reads too (an error there is an assertion).
  current[u"ProcessorActivePbf"] = PickText(in, {u"Enabled", u"Disabled"}, false);
  current[u"ProcX2Apic"] = PickText(in, {u"Enabled", u"Disabled", u"Auto"}, false);
  current[u"ProcVirtualization"] = PickText(in, {u"Enabled", u"Disabled", u"Auto"}, false);
  answers.defaults[u"FlexRatioOverrideControl"] = PickText(in, {u"Enabled", u"Disabled"}, true);
  current[u"ProcFlexRatioOverride"] = PickText(in, {u"Enabled", u"Disabled"}, true);
  current[u"ProcFlexRatioSetting"] = PickByte(in);
  current[u"QuorFactoryMemTestCount"] = PickByte(in);
  current[u"QuorFactoryMemTestEnable"] = PickText(in, {u"Enabled", u"Disabled"}, true);
  // The health check's count: missing, too long, or a count below, at and past the 8 entries.
  static constexpr int kCounts[] = {-1, -2, 0, 1, 2, 7, 8, 9, 255};
  const int count = in.PickValueInArray(kCounts);
  if (count >= 0) {
    current[u"QuorMemHealthCheckCount"] = Bytes({static_cast<std::uint8_t>(count)});
  } else if (count == -2) {
    current[u"QuorMemHealthCheckCount"] = Bytes({2, 0});
  } else {
    current[u"QuorMemHealthCheckCount"] = Answer{};
  }
  for (std::size_t i = 0; i < answers.rankEntries.size(); i++) {
    const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
    if (pick % 8 != 0) {
      const std::uint32_t value = 0x9E3779B1u * pick + static_cast<std::uint32_t>(i);
      answers.rankEntries[i] =
          Bytes({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
    }
  }
  return answers;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    out += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return out;
}

std::string Describe(const Answer& answer) {
  switch (answer.kind) {
  case Answer::Kind::Missing:
    return "missing";
  case Answer::Kind::Error:
    return "Device Error";
  case Answer::Kind::Text:
    return '"' + Narrow(answer.text) + '"';
  case Answer::Kind::Bytes:
    break;
  }
  std::string out = "bytes";
  for (std::uint8_t byte : answer.bytes) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), " %02X", byte);
    out += hex;
  }
  return out;
}

std::string Describe(const overlay_model::Answers& answers) {
  std::string out;
  for (const auto& [name, answer] : answers.current) {
    out += Narrow(name) + "=" + Describe(answer) + ", ";
  }
  for (const auto& [name, answer] : answers.defaults) {
    out += "default " + Narrow(name) + "=" + Describe(answer) + ", ";
  }
  out += "health-check entries";
  for (const Answer& entry : answers.rankEntries) {
    out += " " + Describe(entry);
  }
  char facts[96];
  std::snprintf(facts, sizeof(facts), "; processors 3 and 4 %s, %u sockets, MSR 0x35 0x%llX",
                answers.facts.fourCpus ? "present" : "absent", answers.facts.sockets,
                static_cast<unsigned long long>(answers.facts.msr35));
  return out + facts;
}

// The harness's profile with the platform facts of the model's answers.
const sim::Profile& ProfileWith(const overlay_model::Facts& facts) {
  static const std::string toml = Profile();
  static std::map<std::tuple<bool, unsigned, std::uint64_t>, sim::Profile> profiles;
  const auto key = std::make_tuple(facts.fourCpus, facts.sockets, facts.msr35);
  auto found = profiles.find(key);
  if (found == profiles.end()) {
    sim::Profile profile = fuzz::CachedProfile(toml.c_str());
    // Expander port 9, active low: 0x0F reports processors 1 to 4, 0xCF processors 1 and 2.
    profile.silicon.hsiox.presence = facts.fourCpus ? 0x0F : 0xCF;
    profile.silicon.kti.socketMask = facts.sockets == 4 ? 0xF : 0x3;
    profile.silicon.cpu.msrs[0x35] = facts.msr35;
    found = profiles.emplace(key, std::move(profile)).first;
  }
  return found->second;
}

std::uint64_t LittleEndian(const std::uint8_t* bytes, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; i++) {
    value |= std::uint64_t{bytes[i]} << (8 * i);
  }
  return value;
}

// Whether a platform-map row handed out in this pass may have written a byte of the range.
bool MapMayWrite(const EFI_GUID& structure, std::size_t offset, unsigned width) {
  for (const MapRow& row : gPass.mapRows) {
    if (std::memcmp(&row.guid, &structure, sizeof(EFI_GUID)) != 0) {
      continue;
    }
    const bool startsBefore = row.offset < offset + width;
    const bool endsAfter = offset >= row.offset ? offset - row.offset < row.size : true;
    if (startsBefore && endsAfter) {
      return true;
    }
  }
  return false;
}

// The modelled options of a pass over one structure against the model; false when the model
// has none for the structure.
bool CheckModel(const sim::SetupStructureInfo& structure, const std::uint8_t* before,
                const std::uint8_t* after, const overlay_model::Answers& answers) {
  const std::vector<overlay_model::Expectation> expected =
      overlay_model::Expected(structure.name, answers);
  if (expected.empty()) {
    return false;
  }
  fuzz::Reach::Count("passes checked by the model");
  for (const overlay_model::Expectation& option : expected) {
    const std::uint64_t value = LittleEndian(after + option.offset, option.width);
    std::vector<std::uint64_t> allowed = option.values;
    if (allowed.empty()) {
      if (MapMayWrite(*structure.guid, option.offset, option.width)) {
        continue;
      }
      allowed = {LittleEndian(before + option.offset, option.width)};
    }
    if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) {
      continue;
    }
    std::string says;
    for (std::uint64_t one : allowed) {
      says += (says.empty() ? "" : " or ") + std::to_string(one);
    }
    fuzz::Fail(__FILE__, __LINE__, "the value the model gives",
               std::string(option.rule) + ": " + structure.name + " offset " +
                   std::to_string(option.offset) + " holds " + std::to_string(value) +
                   ", the model says " + says + (option.values.empty() ? " (as before)" : "") +
                   "; answers: " + Describe(answers));
  }
  // Each health-check entry has its own attribute; the first is named.
  const Answer& count = answers.Current(u"QuorMemHealthCheckCount");
  if (std::string(structure.name) == "SocketMemoryConfig" && count.Fits(1) &&
      !count.bytes.empty() && count.bytes[0] != 0) {
    const std::size_t entries = std::min<std::size_t>(count.bytes[0], 8);
    FUZZ_CHECK(
        gPass.rankNames.size() >= entries && gPass.rankNames[0] == u"QuorMemHealthCheckOption00" &&
            std::set<std::u16string>(gPass.rankNames.begin(), gPass.rankNames.begin() + entries)
                    .size() == entries,
        "the health-check entries read " + std::to_string(gPass.rankNames.size()) +
            " attributes for a count of " + std::to_string(count.bytes[0]));
  }
  return true;
}

} // namespace

// The last bytes of an input choose the harness's own reads, and the bytes before them the
// answers of the modelled attributes and the platform facts, so that the entry's reads
// (which take what the services answer from the rest) cannot use them up.
constexpr std::size_t kReadsPart = 48;
constexpr std::size_t kModelPart = 24;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reach::Count("inputs");
  const std::size_t readsSize = std::min(size, kReadsPart);
  const std::size_t modelSize = std::min(size - readsSize, kModelPart);
  const std::size_t entrySize = size - readsSize - modelSize;
  FuzzedDataProvider in(data, entrySize);
  FuzzedDataProvider choices(data + entrySize, modelSize);
  FuzzedDataProvider reads(data + entrySize + modelSize, readsSize);
  overlay_model::Answers answers = PickAnswers(choices);
  gInput = &in;
  // The services answer from the stream until the harness reads; every way out resets them.
  struct Reset {
    ~Reset() {
      gInput = nullptr;
      gAnswers = nullptr;
    }
  } reset;
  sim::Boot boot(ProfileWith(answers.facts), {.image = fuzz::SharedImage()});
  const fuzz::WatchdogIsAFinding watchdog(boot);

  // The setup HOBs: each present or not, holding any number of bytes.
  for (const auto& structure : sim::kSetupStructures) {
    if (in.ConsumeProbability<float>() < 0.1f) {
      continue;
    }
    std::size_t length = structure.size;
    if (in.ConsumeProbability<float>() < 0.3f) {
      length = in.ConsumeIntegralInRange<std::size_t>(0, structure.size + 16);
    }
    std::vector<std::uint8_t> bytes(length, 0);
    std::vector<std::uint8_t> head =
        in.ConsumeBytes<std::uint8_t>(std::min<std::size_t>(length, 8));
    std::copy(head.begin(), head.end(), bytes.begin());
    boot.hobs().AddGuid(*structure.guid, bytes);
  }
  boot.firmware().SetConfigurationTable(gEfiHobListGuid, boot.hobs().Build());

  Hostile services;
  services.Install(boot.firmware(), in);
  if (!services.defaultsPresent) {
    answers.defaults.clear(); // no default can be read: a default test fails
  }
  boot.Start();
  // Expected halts: the dead loop of an assertion the services provoke. A memory fault, a
  // trap or the watchdog is a finding.
  constexpr auto kDeadLoop = sim::HaltKind::DeadLoop;
  constexpr auto kAssertion = sim::HaltKind::Assertion;
  FUZZ_CHECK_HALT(boot, kDeadLoop, kAssertion);
  if (boot.halted()) {
    return 0;
  }

  auto* cache = boot.image().Symbol<std::uint8_t*>("mSetupCache");
  auto* addresses = boot.image().Symbol<std::uint8_t**>("mSetupStructureAddress");
  auto read = boot.image().Symbol<EFI_STATUS(EFIAPI*)(const EFI_GUID*, UINTN, VOID*, UINTN)>(
      "GetOptionData");
  FUZZ_CHECK(cache != nullptr && addresses != nullptr && read != nullptr, "image symbols");
  fuzz::Reach::Count("checked reads");
  gAnswers = &answers;
  std::size_t cacheSize = 0;
  for (const auto& structure : sim::kSetupStructures) {
    cacheSize += structure.size;
  }

  static const fuzz::ImageMap map(boot.image());
  bool modelled = false;
  for (int count = 0; count < 16 && (count == 0 || reads.remaining_bytes() != 0); count++) {
    const std::size_t which = reads.ConsumeIntegralInRange<std::size_t>(0, kStructures - 1);
    const auto& structure = sim::kSetupStructures[which];
    std::uint64_t offset = 0;
    std::uint64_t length = structure.size;
    if (reads.ConsumeIntegralInRange<std::uint8_t>(0, 9) < 3) {
      offset = reads.ConsumeIntegralInRange<std::uint64_t>(0, structure.size + 2);
      length = reads.ConsumeIntegralInRange<std::uint64_t>(0, structure.size + 2);
    }
    const bool inside = length != 0 && offset + length <= structure.size;

    std::vector<std::uint8_t> before(cache, cache + cacheSize);
    const std::vector<std::uint8_t> globalsBefore = boot.image().Data();
    const std::size_t poolBefore = PoolBuffers(boot.firmware());
    gPass = {};
    constexpr std::size_t kSlack = 16;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length) + kSlack, 0xA5);
    EFI_STATUS status = EFI_NOT_STARTED;
    if (!boot.OnProcessor([&] { status = read(structure.guid, offset, buffer.data(), length); })) {
      FUZZ_CHECK_HALT(boot, kDeadLoop, kAssertion);
      return 0; // an expected halt ends the boot, as on a machine
    }

    const std::string what = std::string(structure.name) + " offset " + std::to_string(offset) +
                             " size " + std::to_string(length);
    FUZZ_CHECK(status == (inside ? EFI_SUCCESS : EFI_INVALID_PARAMETER), what);
    const std::size_t start = addresses[which] - cache;
    FUZZ_CHECK(start + structure.size <= cacheSize, "structure address outside the cache");
    // A refused read runs no pass: the whole cache stays as it was.
    for (std::size_t i = 0; i < cacheSize; i++) {
      if (!inside || i < start || i >= start + structure.size) {
        FUZZ_CHECK(before[i] == cache[i],
                   "the read of " + what + " changed cache byte " + std::to_string(i));
      }
    }
    if (inside) {
      FUZZ_CHECK(std::memcmp(buffer.data(), cache + start + offset, length) == 0,
                 "the read of " + what + " returned other bytes than the structure's");
      if (CheckModel(structure, before.data() + start, cache + start, answers) && !modelled) {
        modelled = true;
        fuzz::Reach::Count("inputs with a pass checked by the model");
      }
    }
    for (std::size_t i = inside ? length : 0; i < buffer.size(); i++) {
      FUZZ_CHECK(buffer[i] == 0xA5,
                 "the read of " + what + " wrote caller byte " + std::to_string(i));
    }
    const std::vector<std::uint8_t> globalsAfter = boot.image().Data();
    for (std::size_t i = 0; i < globalsAfter.size(); i++) {
      if (globalsAfter[i] == globalsBefore[i]) {
        continue;
      }
      std::uint8_t* address = boot.image().DataAddress(i);
      if (address >= cache && address < cache + cacheSize) {
        continue;
      }
      if (map.InSection(address, "__sancov_cntrs") || kModuleState.count(map.ObjectAt(address))) {
        continue;
      }
      char where[32];
      std::snprintf(where, sizeof(where), "0x%lX", static_cast<unsigned long>(map.Offset(address)));
      FUZZ_CHECK(false, "the pass over " + what + " changed the image's data at " + where + " (" +
                            map.ObjectAt(address) + ")");
    }
    FUZZ_CHECK(PoolBuffers(boot.firmware()) == poolBefore,
               "the pass over " + what + " kept " +
                   std::to_string(PoolBuffers(boot.firmware()) - poolBefore) + " pool buffers");
  }
  return 0;
}
