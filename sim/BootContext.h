// What image calls reach: the parts of one boot that the bridge and the service entries
// find. A boot (sim/Boot.h) fills one with its own parts; a test of one part fills in just
// that part. Image code reaches the boot that is current, set for the span of a
// CurrentBoot (running on a boot's processor makes that boot current).
#pragma once

#include <cstdint>

namespace sim {

class Machine;
class Processor;
class Firmware;
class PcdDatabase;
class DriverMemory;
class AttributeServices;
class DiagnosticsPlatform;
class ServiceCallObserver;

struct BootContext {
  Machine* machine = nullptr;
  Processor* processor = nullptr;
  Firmware* firmware = nullptr;
  PcdDatabase* pcds = nullptr;
  DriverMemory* memory = nullptr;
  AttributeServices* attributes = nullptr;
  DiagnosticsPlatform* diagnostics = nullptr;
  // Numbers the calls into the platform services (attributes, PCDs), so that their logs
  // can be put in one order.
  std::uint64_t serviceCalls = 0;
  // Sees each of those calls as it is logged (sim/ServiceCallObserver.h); null: none.
  ServiceCallObserver* serviceCallObserver = nullptr;
};

// The current boot, or null.
BootContext* CurrentContext();

// Makes a boot current for its scope; the one current before comes back at its end.
class CurrentBoot {
public:
  explicit CurrentBoot(BootContext& context);
  ~CurrentBoot();
  CurrentBoot(const CurrentBoot&) = delete;
  CurrentBoot& operator=(const CurrentBoot&) = delete;

private:
  BootContext* previous_;
};

// The current boot's part (a member of BootContext) for a service entry or the bridge: a
// call with no current boot, or one whose boot lacks the part, is the harness's mistake and
// ends the process with a message naming what was reached.
[[noreturn]] void NoCurrentPart(const char* what);
template <auto Part>
auto& CurrentPart(const char* what) {
  BootContext* context = CurrentContext();
  auto* part = context != nullptr ? context->*Part : nullptr;
  if (part == nullptr) [[unlikely]] {
    NoCurrentPart(what);
  }
  return *part;
}

// A number for each call into a platform service of the current boot (from 1).
std::uint64_t NextServiceCallSerial();

} // namespace sim
