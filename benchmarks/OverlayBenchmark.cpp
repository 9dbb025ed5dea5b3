// One option read of SocketIioConfig (a full overlay pass) against the platform services
// that pass calls: every attribute-service call it makes, replayed with the same
// arguments, and as many pool and protocol-lookup calls as it makes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Guid/SetupVariables.h"
#include "Library/SetupLib.h"
#include "Pairs.h"
#include "Protocol/PlatformAttribute.h"
#include "Protocol/PlatformNamespaceMap.h"
#include "sim/Boot.h"
#include "sim/platform/AttributeServices.h"
#include "tools/dmarsim/Commands.h"

namespace {

struct Pass {
  std::unique_ptr<sim::Boot> boot;
  decltype(&GetOptionData) read = nullptr;
  // One pass's calls, as the services logged them.
  std::vector<sim::AttributeServices::Call> calls;
  std::vector<std::vector<std::uint8_t>> written; // the value each SetAttribute stored
  unsigned pools = 0;
  unsigned frees = 0;
  unsigned locates = 0;

  Pass() {
    boot = std::make_unique<sim::Boot>(dmarsim::DefaultProfile());
    boot->Start();
    read = boot->image().Symbol<decltype(&GetOptionData)>("GetOptionData");
    sim::Firmware& firmware = boot->firmware();
    boot->attributes().ClearLog();
    const unsigned pool = firmware.Calls("AllocatePool");
    const unsigned free = firmware.Calls("FreePool");
    const unsigned locate = firmware.Calls("LocateProtocol");
    ReadOnce();
    pools = firmware.Calls("AllocatePool") - pool;
    frees = firmware.Calls("FreePool") - free;
    locates = firmware.Calls("LocateProtocol") - locate;
    calls = boot->attributes().Log();
    for (const auto& call : calls) {
      auto stored = boot->attributes().Store().find(call.name);
      written.push_back(call.service == "SetAttribute" && stored != boot->attributes().Store().end()
                            ? stored->second
                            : std::vector<std::uint8_t>());
    }
    boot->attributes().ClearLog();
  }

  void ReadOnce() {
    UINT8 value = 0;
    boot->OnProcessor([&] { read(&gEfiSocketIioVariableGuid, 0, &value, 1); });
    benchmark::DoNotOptimize(value);
  }

  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* interface = nullptr;
    boot->firmware().BootServices()->LocateProtocol(const_cast<EFI_GUID*>(&guid), nullptr,
                                                    &interface);
    return static_cast<T*>(interface);
  }

  // The services the pass called, called again the same way.
  void ReplayServices() {
    EFI_BOOT_SERVICES* bs = boot->firmware().BootServices();
    auto* attribute = Locate<PLATFORM_ATTRIBUTE_PROTOCOL>(gPlatformAttributeProtocolGuid);
    auto* defaults = Locate<ATTRIBUTE_DEFAULT_PROTOCOL>(gAttributeDefaultProtocolGuid);
    auto* pm = Locate<PLATFORM_PM_PROTOCOL>(gPlatformPmProtocolGuid);
    auto* info = Locate<PLATFORM_INFO_PROTOCOL>(gPlatformInfoProtocolGuid);
    auto* map = Locate<PLATFORM_NAMESPACE_MAP_PROTOCOL>(gPlatformNamespaceMapProtocolGuid);
    // The first lookups above stand for as many of the pass's own.
    for (unsigned i = 5; i < locates; i++) {
      Locate<PLATFORM_ATTRIBUTE_PROTOCOL>(gPlatformAttributeProtocolGuid);
    }
    for (unsigned i = 0; i < pools; i++) {
      VOID* buffer = nullptr;
      bs->AllocatePool(EfiBootServicesData, 32, &buffer);
      bs->FreePool(buffer);
    }
    UINT8 buffer[1024];
    for (std::size_t i = 0; i < calls.size(); i++) {
      const auto& call = calls[i];
      const auto* name = reinterpret_cast<const CHAR16*>(call.name.c_str());
      if (call.service == "GetAttribute") {
        UINT16 size = call.size;
        attribute->GetAttribute(attribute, &gPlatformAttributeNamespaceGuid, name, nullptr, &size,
                                buffer);
      } else if (call.service == "SetAttribute") {
        attribute->SetAttribute(attribute, &gPlatformAttributeNamespaceGuid, name,
                                PLATFORM_ATTRIBUTE_SET_ATTRIBUTES, call.size, written[i].data());
      } else if (call.service == "GetDefault") {
        UINT16 size = 0;
        VOID* value = nullptr;
        defaults->GetDefault(defaults, &gPlatformAttributeNamespaceGuid, name, &size, &value);
        if (value != nullptr) {
          boot->firmware().FreePool(value);
        }
      } else if (call.service == "GetWylValue") {
        UINT16 out = 0;
        CHAR16* value = nullptr;
        pm->GetWylValue(pm, name, &out, &value);
        if (value != nullptr) {
          boot->firmware().FreePool(value);
        }
      } else if (call.service == "GetPlatformInfo") {
        PLATFORM_INFO_RECORD* record = nullptr;
        info->GetPlatformInfo(&record);
      } else if (call.service == "GetStaticOverrides") {
        PLATFORM_MAP_ENTRY* entries = nullptr;
        UINT32 count = 0;
        map->GetStaticOverrides(map, 0, &entries, &count);
      }
    }
  }
};

Pass& IioPass() {
  static Pass& pass = *new Pass;
  return pass;
}

// The services' own log grows with every call; it is emptied now and then, untimed.
void Trim(benchmark::State& state, Pass& pass, std::uint64_t round) {
  if ((round & 255) == 255) {
    state.PauseTiming();
    pass.boot->attributes().ClearLog();
    pass.boot->machine().ClearTrace();
    state.ResumeTiming();
  }
}

void SocketIioConfigPass(benchmark::State& state) {
  Pass& pass = IioPass();
  std::uint64_t round = 0;
  for (auto _ : state) {
    pass.ReadOnce();
    Trim(state, pass, round++);
  }
  state.counters["attribute calls"] = static_cast<double>(pass.calls.size());
  state.counters["pool calls"] = pass.pools + pass.frees;
  state.counters["lookups"] = pass.locates;
}
BENCHMARK(SocketIioConfigPass)->Unit(benchmark::kMicrosecond);

void SocketIioConfigServices(benchmark::State& state) {
  Pass& pass = IioPass();
  std::uint64_t round = 0;
  for (auto _ : state) {
    pass.boot->OnProcessor([&] { pass.ReplayServices(); });
    Trim(state, pass, round++);
  }
}
BENCHMARK(SocketIioConfigServices)->Unit(benchmark::kMicrosecond);

const bool kFigure = bench::Figure({"GetOptionData pass, SocketIioConfig / its service calls",
                                    "SocketIioConfigPass", "SocketIioConfigServices", 2});

} // namespace
