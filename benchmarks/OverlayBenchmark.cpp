// One option read of SocketIioConfig (a full overlay pass) against what it cannot avoid:
// the platform services that pass calls (every attribute-service and PCD call it makes,
// replayed with the same arguments, and as many pool and protocol-lookup calls) and, with the
// default debug mask, its serial bytes written through the port bus (its port accesses
// replayed). With the mask at errors only the pass prints nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Guid/SetupVariables.h"
#include "Library/SetupLib.h"
#include "Pairs.h"
#include "Protocol/PlatformAttribute.h"
#include "Protocol/PlatformNamespaceMap.h"
#include "Protocol/Pcd.h"
#include "sim/Boot.h"
#include "sim/devices/Uart16550.h"
#include "sim/platform/AttributeServices.h"
#include "tools/dmarsim/Commands.h"

namespace {

struct Pass {
  std::unique_ptr<sim::Boot> boot;
  decltype(&GetOptionData) read = nullptr;
  // One pass's calls, as the services logged them.
  std::vector<sim::AttributeServices::Call> calls;
  std::vector<std::function<void()>> pcdReplays;  // the pass's PCD calls, made again
  std::vector<std::vector<std::uint8_t>> written; // the value each SetAttribute stored
  unsigned pools = 0;
  unsigned frees = 0;
  unsigned locates = 0;

  std::vector<sim::Access> ports; // the pass's port accesses, in order

  explicit Pass(std::optional<std::uint64_t> maskHob) {
    sim::Profile profile = dmarsim::DefaultProfile();
    profile.diagnostics.maskHob = maskHob;
    boot = std::make_unique<sim::Boot>(profile);
    boot->Start();
    read = boot->image().Symbol<decltype(&GetOptionData)>("GetOptionData");
    sim::Firmware& firmware = boot->firmware();
    boot->attributes().ClearLog();
    boot->machine().ClearTrace();
    const unsigned pool = firmware.Calls("AllocatePool");
    const unsigned free = firmware.Calls("FreePool");
    const unsigned locate = firmware.Calls("LocateProtocol");
    boot->pcds().ClearLog();
    ReadOnce();
    PreparePcdReplays(boot->pcds().Log());
    pools = firmware.Calls("AllocatePool") - pool;
    frees = firmware.Calls("FreePool") - free;
    locates = firmware.Calls("LocateProtocol") - locate;
    calls = boot->attributes().Log();
    for (const sim::Access& access : boot->machine().Trace()) {
      if (access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::IoWrite) {
        for (std::uint32_t i = 0; i < access.repeat; i++) {
          ports.push_back(access);
        }
      }
    }
    // Measured as dmarsim runs it: no one reads the trace.
    boot->machine().SetTracing(false);
    for (const auto& call : calls) {
      const auto* stored = boot->attributes().store().Find(call.name);
      written.push_back(call.service == sim::AttributeService::SetAttribute && stored != nullptr
                            ? *stored
                            : std::vector<std::uint8_t>());
    }
    boot->attributes().ClearLog();
  }

  // Used both to record and to time, so the replayed calls are those of the very read that is
  // measured: one byte at offset 0, made inside OnProcessor.
  void ReadOnce() {
    UINT8 value = 0;
    boot->OnProcessor([&] { read(&gEfiSocketIioVariableGuid, 0, &value, 1); });
    benchmark::DoNotOptimize(value);
  }

  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* interface = nullptr;
    // The cast is needed because LocateProtocol takes a pointer to a non-const GUID. Each call
    // here is one lookup, which ReplayServices counts on.
    boot->firmware().BootServices()->LocateProtocol(const_cast<EFI_GUID*>(&guid), nullptr,
                                                    &interface);
    return static_cast<T*>(interface);
  }

  // The pass's port accesses made again through the port bus, as the bridge makes them.
  void ReplayPorts() {
    sim::Machine& machine = boot->machine();
    for (const sim::Access& access : ports) {
      if (access.kind == sim::Access::Kind::IoRead) {
        benchmark::DoNotOptimize(
            machine.IoRead(static_cast<std::uint16_t>(access.address), access.width));
      } else {
        machine.IoWrite(static_cast<std::uint16_t>(access.address), access.width, access.value);
      }
    }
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
      switch (call.service) {
      case sim::AttributeService::GetAttribute: {
        UINT16 size = call.size;
        attribute->GetAttribute(attribute, &gPlatformAttributeNamespaceGuid, name, nullptr, &size,
                                buffer);
        break;
      }
      case sim::AttributeService::SetAttribute:
        attribute->SetAttribute(attribute, &gPlatformAttributeNamespaceGuid, name,
                                PLATFORM_ATTRIBUTE_SET_ATTRIBUTES, call.size, written[i].data());
        break;
      case sim::AttributeService::GetDefault: {
        UINT16 size = 0;
        VOID* value = nullptr;
        defaults->GetDefault(defaults, &gPlatformAttributeNamespaceGuid, name, &size, &value);
        if (value != nullptr) {
          boot->firmware().FreePool(value);
        }
        break;
      }
      case sim::AttributeService::GetWylValue: {
        UINT16 out = 0;
        CHAR16* value = nullptr;
        pm->GetWylValue(pm, name, &out, &value);
        if (value != nullptr) {
          boot->firmware().FreePool(value);
        }
        break;
      }
      case sim::AttributeService::GetPlatformInfo: {
        PLATFORM_INFO_RECORD* record = nullptr;
        info->GetPlatformInfo(&record);
        break;
      }
      case sim::AttributeService::GetStaticOverrides: {
        PLATFORM_MAP_ENTRY* entries = nullptr;
        UINT32 count = 0;
        map->GetStaticOverrides(map, 0, &entries, &count);
        break;
      }
      }
    }
    ReplayPcds();
  }

  // The PCD reads and writes the pass made, each turned once into a call of the same
  // protocol member with the same arguments.
  void PreparePcdReplays(const std::vector<sim::PcdDatabase::Call>& pcdCalls) {
    EFI_PCD_PROTOCOL* pi = boot->pcds().PiProtocol();
    PCD_PROTOCOL* token = boot->pcds().TokenProtocol();
    for (const sim::PcdDatabase::Call& call : pcdCalls) {
      const std::optional<EFI_GUID> space = call.space;
      const UINTN number = static_cast<UINTN>(call.token);
      const std::uint64_t value = call.value;
      auto at = [space] { return space ? &*space : nullptr; };
      std::function<void()> replay;
      switch (call.service) {
      case sim::PcdService::Get8:
        replay = [=] { benchmark::DoNotOptimize(pi->Get8(at(), number)); };
        break;
      case sim::PcdService::Get16:
        replay = [=] { benchmark::DoNotOptimize(pi->Get16(at(), number)); };
        break;
      case sim::PcdService::Get32:
        replay = [=] { benchmark::DoNotOptimize(pi->Get32(at(), number)); };
        break;
      case sim::PcdService::Get64:
        replay = [=] { benchmark::DoNotOptimize(pi->Get64(at(), number)); };
        break;
      case sim::PcdService::GetBool:
        replay = [=] { benchmark::DoNotOptimize(pi->GetBool(at(), number)); };
        break;
      case sim::PcdService::Set8:
        replay = [=] { pi->Set8(at(), number, static_cast<UINT8>(value)); };
        break;
      case sim::PcdService::Set16:
        replay = [=] { pi->Set16(at(), number, static_cast<UINT16>(value)); };
        break;
      case sim::PcdService::Set32:
        replay = [=] { pi->Set32(at(), number, static_cast<UINT32>(value)); };
        break;
      case sim::PcdService::Set64:
        replay = [=] { pi->Set64(at(), number, value); };
        break;
      case sim::PcdService::SetBool:
        replay = [=] { pi->SetBool(at(), number, value != 0); };
        break;
      case sim::PcdService::TokenGetBool:
        replay = [=] { benchmark::DoNotOptimize(token->GetBool(number)); };
        break;
      case sim::PcdService::TokenSetBool:
        replay = [=] { token->SetBool(number, value != 0); };
        break;
      }
      pcdReplays.push_back(std::move(replay));
    }
  }

  void ReplayPcds() {
    for (const auto& replay : pcdReplays) {
      replay();
    }
  }
};

// The recording happens on first use, before the timed loop, since the fixture is an argument of
// the Measure functions.
Pass& IioPass() {
  static Pass& pass = *new Pass(0x80000040); // the default profile's mask
  return bench::Current(pass);
}
// A boot of its own, recorded apart. It prints nothing, so no benchmark replays its ports.
Pass& QuietIioPass() {
  static Pass& pass = *new Pass(0x80000000); // errors only
  return bench::Current(pass);
}

// The services' own log and what the serial ports transmitted grow with every pass; they
// are emptied now and then, untimed.
void Trim(benchmark::State& state, Pass& pass, std::uint64_t round) {
  // True for rounds 255, 511 and so on, once in 256: pausing the timer costs time itself, so it is
  // done rarely.
  if ((round & 255) == 255) {
    state.PauseTiming();
    pass.boot->attributes().ClearLog();
    pass.boot->machine().ClearTrace();
    pass.boot->com1().ClearText();
    pass.boot->com2().ClearText();
    state.ResumeTiming();
  }
}

void MeasurePass(benchmark::State& state, Pass& pass) {
  std::uint64_t round = 0;
  for (auto _ : state) {
    pass.ReadOnce();
    Trim(state, pass, round++);
  }
  // These describe the one recorded pass, not a sum over the rounds.
  state.counters["attribute calls"] = static_cast<double>(pass.calls.size());
  state.counters["pool calls"] = pass.pools + pass.frees;
  state.counters["lookups"] = pass.locates;
  state.counters["port accesses"] = static_cast<double>(pass.ports.size());
}

void MeasureServices(benchmark::State& state, Pass& pass, bool ports) {
  std::uint64_t round = 0;
  for (auto _ : state) {
    // The whole replay runs in one entry to the processor, like the read in ReadOnce, so both
    // sides of the ratio pay for entering once.
    pass.boot->OnProcessor([&] {
      pass.ReplayServices();
      if (ports) {
        pass.ReplayPorts();
      }
    });
    Trim(state, pass, round++);
  }
}

void SocketIioConfigPass(benchmark::State& state) {
  MeasurePass(state, IioPass());
}
BENCHMARK(SocketIioConfigPass)->Unit(benchmark::kMicrosecond);
void SocketIioConfigServices(benchmark::State& state) {
  MeasureServices(state, IioPass(), false);
}
BENCHMARK(SocketIioConfigServices)->Unit(benchmark::kMicrosecond);
void SocketIioConfigServicesAndSerial(benchmark::State& state) {
  MeasureServices(state, IioPass(), true);
}
BENCHMARK(SocketIioConfigServicesAndSerial)->Unit(benchmark::kMicrosecond);

void QuietSocketIioConfigPass(benchmark::State& state) {
  MeasurePass(state, QuietIioPass());
}
BENCHMARK(QuietSocketIioConfigPass)->Unit(benchmark::kMicrosecond);
void QuietSocketIioConfigServices(benchmark::State& state) {
  MeasureServices(state, QuietIioPass(), false);
}
BENCHMARK(QuietSocketIioConfigServices)->Unit(benchmark::kMicrosecond);

const bool kFigures[] = {
    bench::Figure({"one GetOptionData pass over SocketIioConfig", "its service calls, replayed",
                   "SocketIioConfigPass", "SocketIioConfigServices", 0}),
    bench::Figure({"the same", "its service calls and its serial bytes through the port bus",
                   "SocketIioConfigPass", "SocketIioConfigServicesAndSerial", 2}),
    bench::Figure({"the same, debug mask at errors only", "its service calls",
                   "QuietSocketIioConfigPass", "QuietSocketIioConfigServices", 1.5}),
};

} // namespace
