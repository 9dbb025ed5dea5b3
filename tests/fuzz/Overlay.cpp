// Overlay passes against hostile platform services: every attribute, default, PM, platform
// information and namespace-map answer (status, value bytes, reported sizes, map rows) comes
// from the input, and so do the lengths of the setup HOBs. Each read through GetOptionData
// must return the structure's own bytes, leave the rest of the caller's buffer alone, change
// no byte of the setup cache outside the structure read nor any other global of the image
// but the module's own state, and give back every buffer the services handed out.
#include <cstring>
#include <set>
#include <vector>

#include "FuzzSupport.h"
#include "Guid/SystemTables.h"
#include "Protocol/PlatformAttribute.h"
#include "Protocol/PlatformNamespaceMap.h"
#include "sim/Firmware.h"
#include "sim/profile/SetupNames.h"

namespace {

constexpr std::size_t kStructures = std::size(sim::kSetupStructures);

FuzzedDataProvider* gInput = nullptr;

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

  static Hostile* current;

  static EFI_STATUS EFIAPI GetAttribute(PLATFORM_ATTRIBUTE_PROTOCOL*, const EFI_GUID*,
                                        const CHAR16*, UINT32*, UINT16* size, VOID* buffer) {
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

  static EFI_STATUS EFIAPI GetDefault(ATTRIBUTE_DEFAULT_PROTOCOL*, const EFI_GUID*, const CHAR16*,
                                      UINT16* size, VOID** value) {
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  gInput = &in;
  static const std::string toml = Profile();
  sim::Boot boot(fuzz::CachedProfile(toml.c_str()), fuzz::SharedImage());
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
  boot.Start();
  if (boot.halted()) {
    return 0;
  }

  auto* cache = boot.image().Symbol<std::uint8_t*>("mSetupCache");
  auto* addresses = boot.image().Symbol<std::uint8_t**>("mSetupStructureAddress");
  auto read = boot.image().Symbol<EFI_STATUS(EFIAPI*)(const EFI_GUID*, UINTN, VOID*, UINTN)>(
      "GetOptionData");
  FUZZ_CHECK(cache != nullptr && addresses != nullptr && read != nullptr, "image symbols");
  std::size_t cacheSize = 0;
  for (const auto& structure : sim::kSetupStructures) {
    cacheSize += structure.size;
  }

  static const fuzz::ImageMap map(boot.image());
  for (int reads = 0; reads < 16 && in.remaining_bytes() != 0; reads++) {
    const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, kStructures - 1);
    const auto& structure = sim::kSetupStructures[which];
    std::uint64_t offset = 0;
    std::uint64_t length = structure.size;
    if (in.ConsumeProbability<float>() < 0.3f) {
      offset = in.ConsumeIntegralInRange<std::uint64_t>(0, structure.size + 2);
      length = in.ConsumeIntegralInRange<std::uint64_t>(0, structure.size + 2);
    }
    const bool inside = length != 0 && offset + length <= structure.size;

    std::vector<std::uint8_t> before(cache, cache + cacheSize);
    const std::vector<std::uint8_t> globalsBefore = boot.image().Data();
    const std::size_t poolBefore = PoolBuffers(boot.firmware());
    constexpr std::size_t kSlack = 16;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length) + kSlack, 0xA5);
    EFI_STATUS status = EFI_NOT_STARTED;
    if (!boot.OnProcessor([&] { status = read(structure.guid, offset, buffer.data(), length); })) {
      return 0; // a halt ends the boot, as on a machine
    }

    const std::string what = std::string(structure.name) + " offset " + std::to_string(offset) +
                             " size " + std::to_string(length);
    FUZZ_CHECK(status == (inside ? EFI_SUCCESS : EFI_INVALID_PARAMETER), what);
    const std::size_t start = addresses[which] - cache;
    FUZZ_CHECK(start + structure.size <= cacheSize, "structure address outside the cache");
    for (std::size_t i = 0; i < cacheSize; i++) {
      if (i < start || i >= start + structure.size) {
        FUZZ_CHECK(before[i] == cache[i],
                   "the pass over " + what + " changed cache byte " + std::to_string(i));
      }
    }
    if (inside) {
      FUZZ_CHECK(std::memcmp(buffer.data(), cache + start + offset, length) == 0,
                 "the read of " + what + " returned other bytes than the structure's");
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
  gInput = nullptr;
  return 0;
}
