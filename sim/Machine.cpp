#include "sim/Machine.h"

#include <cstdio>
#include <cstdlib>

#include "sim/BootContext.h"
#include "sim/DriverMemory.h"
#include "sim/FaultTrap.h"
#include "sim/Watchdog.h"
#include "sim/Processor.h"
#include "sim/Text.h"

namespace sim {

namespace {
const char* KindName(Access::Kind kind) {
  switch (kind) {
  case Access::Kind::IoRead:
    return "in";
  case Access::Kind::IoWrite:
    return "out";
  case Access::Kind::MmioRead:
    return "mmio-read";
  case Access::Kind::MmioWrite:
    return "mmio-write";
  case Access::Kind::MsrRead:
    return "rdmsr";
  case Access::Kind::MsrWrite:
    return "wrmsr";
  case Access::Kind::Cpuid:
    return "cpuid";
  }
  return "?";
}
} // namespace

std::string Describe(const Access& access) {
  std::string text = Sprintf("%s 0x%llx/%u = 0x%llx", KindName(access.kind),
                             static_cast<unsigned long long>(access.address), access.width,
                             static_cast<unsigned long long>(access.value));
  // A status port polled five times with the same answer prints as "in 0x3fd/1 = 0x60 (x5)".
  if (access.repeat > 1) {
    text += Sprintf(" (x%u)", access.repeat);
  }
  return text;
}

namespace {
// The debug library's dead loop: delay reads of port 0x84, then its progress code on
// 0xCB0 and its POST code on 0xE8.
bool DeadLoopAccess(const Access& access) {
  return (access.kind == Access::Kind::IoRead && access.address == 0x84) ||
         (access.kind == Access::Kind::IoWrite &&
          (access.address == 0xCB0 || access.address == 0xE8));
}
} // namespace

// The bridge's entries are in the image's convention; the port path below them stays in
// it, and the rare paths that leave it (the watchdog's trap, no machine) are calls of
// their own, so the common path saves no registers for a crossing it does not make.
struct BridgeCalls {
  // Every call of the image into the bridge first ends a run whose watchdog expired while
  // the simulator's code ran; the caller's address is the code the driver was running.
  static void Poll(void* caller) { EndRunIfOverdue(caller); }
  static Machine& M() { return CurrentPart<&BootContext::machine>("a hardware access"); }
  template <typename T>
  static T EFIAPI IoRead(UINT16 port) {
    Poll(__builtin_return_address(0));
    return static_cast<T>(M().IoRead(port, sizeof(T)));
  }
  template <typename T>
  static T EFIAPI IoWrite(UINT16 port, T value) {
    Poll(__builtin_return_address(0));
    M().IoWrite(port, sizeof(T), value);
    return value;
  }
  static UINT64 EFIAPI MmioRead(UINT64 address, UINT8 width) {
    Poll(__builtin_return_address(0));
    return M().MmioRead(address, width);
  }
  static VOID EFIAPI MmioWrite(UINT64 address, UINT8 width, UINT64 value) {
    Poll(__builtin_return_address(0));
    M().MmioWrite(address, width, value);
  }
  static UINT64 EFIAPI ReadMsr(UINT32 index) {
    Poll(__builtin_return_address(0));
    UINT64 value = M().Msr(index);
    if (index == Machine::kTscMsr) {
      M().AdvanceTime(Machine::kClockReadPicoseconds);
    }
    M().Record({Access::Kind::MsrRead, index, 8, value});
    return value;
  }
  static VOID EFIAPI WriteMsr(UINT32 index, UINT64 value) {
    Poll(__builtin_return_address(0));
    M().Record({Access::Kind::MsrWrite, index, 8, value});
    M().SetMsr(index, value);
  }
  static VOID EFIAPI Cpuid(UINT32 leaf, UINT32 registers[4]) {
    Poll(__builtin_return_address(0));
    auto it = M().cpuid_.find(leaf);
    UINT32 values[4] = {};
    for (int i = 0; i < 4; i++) {
      values[i] = it != M().cpuid_.end() ? it->second[i] : 0;
    }
    M().Record({Access::Kind::Cpuid, leaf, 4, values[0]});
    DriverMemory& driver = DriverMemory::Current();
    if (!driver.Write(registers, values, sizeof(values), "the bridge's Cpuid registers")) {
      driver.EndRunIfHalted();
    }
  }
  // The assertion report takes the breakpoint; a dead loop entered straight after it
  // (nothing but the dead loop's own accesses in between) halts for that assertion.
  static VOID EFIAPI Breakpoint() {
    Poll(__builtin_return_address(0));
    Machine& machine = M();
    machine.breakpoints_++;
    machine.breakpointAt_ = machine.trace_.size();
  }
  static VOID EFIAPI Halt() {
    Machine& machine = M();
    if (machine.breakpoints_ != 0 && machine.OnlyDeadLoopSince(machine.breakpointAt_)) {
      machine.Halt("the processor entered its dead loop after an assertion report",
                   HaltKind::Assertion);
    }
    machine.Halt("the processor entered its dead loop", HaltKind::DeadLoop);
  }
};

// An empty range counts as true, so a halt directly after the breakpoint is an assertion. With the
// breakpoint at index 40, entries 40 and 41 writing 0xCB0 and 0xE8 keep it true, while a write to
// 0x3F8 makes it false.
bool Machine::OnlyDeadLoopSince(std::size_t first) const {
  for (std::size_t i = first; i < trace_.size(); i++) {
    if (!DeadLoopAccess(trace_[i])) {
      return false;
    }
  }
  return true;
}

namespace {
// The entries are positional and must follow the field order of HOST_BRIDGE. They hold no machine
// state, so one table serves all machines.
constexpr HOST_BRIDGE kBridge = {
    HOST_BRIDGE_REVISION,         BridgeCalls::IoRead<UINT8>,  BridgeCalls::IoRead<UINT16>,
    BridgeCalls::IoRead<UINT32>,  BridgeCalls::IoWrite<UINT8>, BridgeCalls::IoWrite<UINT16>,
    BridgeCalls::IoWrite<UINT32>, BridgeCalls::MmioRead,       BridgeCalls::MmioWrite,
    BridgeCalls::ReadMsr,         BridgeCalls::WriteMsr,       BridgeCalls::Cpuid,
    BridgeCalls::Breakpoint,      BridgeCalls::Halt,
};
} // namespace

// Room for a boot's accesses from the start: the trace then grows without being copied
// (its pages are only touched as entries arrive).
constexpr std::size_t kTraceReserve = 1 << 15;

Machine::Machine() {
  trace_.reserve(kTraceReserve);
}

const HOST_BRIDGE* Machine::Bridge() {
  return &kBridge;
}

void Machine::Attach(std::uint16_t first, std::uint16_t last, std::shared_ptr<Device> device,
                     const std::string& name) {
  // Ids are index + 1, leaving 0 for "no device". The same device and name get their old id back,
  // so a device that moves its ports stays one device in the trace.
  std::uint16_t id = 0;
  for (std::size_t i = 0; i < devices_.size() && id == 0; i++) {
    if (devices_[i].first == device && devices_[i].second == name) {
      id = static_cast<std::uint16_t>(i + 1);
    }
  }
  if (id == 0) {
    devices_.push_back({device, name});
    id = static_cast<std::uint16_t>(devices_.size());
  }
  claims_.push_back({first, last, std::move(device), id});
  // The push may have moved the claims in memory, and the new claim may cover the cached port, so
  // the cached pointer cannot be kept.
  found_ = {};
}

void Machine::Detach(const Device* device) {
  // The entry in devices_ stays, so ids already in the trace still resolve to a name.
  std::erase_if(claims_, [&](const Claim& claim) { return claim.device.get() == device; });
  found_ = {};
}

const std::string& Machine::DeviceName(std::uint16_t id) const {
  static const std::string kNone;
  return id == 0 || id > devices_.size() ? kNone : devices_[id - 1].second;
}

std::vector<std::string> Machine::DeviceNames() const {
  std::vector<std::string> names;
  for (const auto& device : devices_) {
    names.push_back(device.second);
  }
  return names;
}

const Machine::Claim* EFIAPI Machine::Search(std::uint16_t port) {
  const Claim* claim = nullptr;
  // Searching from the back lets the newest claim win: with 0x000-0xFFF attached first and
  // 0x3F8-0x3FF later, port 0x3FD goes to the second.
  for (auto it = claims_.rbegin(); it != claims_.rend(); ++it) {
    if (port >= it->first && port <= it->last) {
      claim = &*it;
      break;
    }
  }
  // A miss is cached too, as a null claim, so polling an unclaimed port does not repeat the
  // search.
  found_ = {port, claim};
  return claim;
}

void EFIAPI Machine::Record(const Access& access) {
  bool isRead = access.kind == Access::Kind::IoRead || access.kind == Access::Kind::MmioRead;
  if (isRead && !trace_.empty()) {
    Access& last = trace_.back();
    if (last.kind == access.kind && last.address == access.address && last.width == access.width &&
        last.value == access.value && last.device == access.device) {
      last.repeat++;
      return;
    }
  }
  if (trace_.size() >= kTraceLimit) {
    return;
  }
  trace_.push_back(access);
}

std::uint64_t EFIAPI Machine::TracedIoRead(std::uint16_t port, std::uint8_t width) {
  // The entry needs the value, so a read is recorded after the device answers; IoWrite records
  // before it calls the device.
  const Claim* claim = Find(port);
  const std::uint64_t value = ReadPort(claim, port, width);
  RecordPort(Access::Kind::IoRead, port, width, value, claim);
  return value;
}

void EFIAPI Machine::RecordPort(Access::Kind kind, std::uint16_t port, std::uint8_t width,
                                std::uint64_t value, const Claim* claim) {
  Record({kind, port, width, value, 1, claim != nullptr ? claim->id : std::uint16_t{0}});
}

std::array<std::uint8_t, 4096>& Machine::PciConfig(unsigned bus, unsigned device,
                                                   unsigned function) {
  // The key equals the ECAM offset shifted right by 12, so both views share one page: bus 0,
  // device 31, function 3 gives 0xFB, at address 0x800FB000. Callers must keep device below 32 and
  // function below 8, or the fields overlap. The returned reference survives later insertions, as
  // map nodes do not move.
  std::uint32_t key = (bus << 8) | (device << 3) | function;
  auto [it, inserted] = config_.try_emplace(key);
  if (inserted) {
    it->second.fill(0xFF); // no function there until a profile fills it in
  }
  return it->second;
}

std::uint64_t Machine::MmioRead(std::uint64_t address, std::uint8_t width) {
  std::uint64_t value = ~0ULL;
  if (address >= kEcamBase && address + width <= kEcamBase + kEcamSize) {
    std::uint64_t offset = address - kEcamBase;
    std::uint32_t key = static_cast<std::uint32_t>(offset >> 12);
    unsigned reg = offset & 0xFFF;
    // Looks up without inserting, so probing an absent function does not create it. An access that
    // would cross the 4 KiB page, such as 4 bytes at 0xFFE, also keeps the all-ones value.
    auto it = config_.find(key);
    if (it != config_.end() && reg + width <= 4096) {
      value = 0;
      for (unsigned i = 0; i < width; i++) {
        // Little-endian: bytes 34 12 read with width 2 give 0x1234.
        value |= static_cast<std::uint64_t>(it->second[reg + i]) << (8 * i);
      }
    }
  }
  // Width 8 is left out because shifting a 64-bit value by 64 is undefined.
  if (width < 8) {
    value &= (1ULL << (8 * width)) - 1;
  }
  Record({Access::Kind::MmioRead, address, width, value});
  return value;
}

void Machine::MmioWrite(std::uint64_t address, std::uint8_t width, std::uint64_t value) {
  // Recorded whether or not the write lands; one outside the window or to an absent function
  // changes nothing else.
  Record({Access::Kind::MmioWrite, address, width, value});
  if (address >= kEcamBase && address + width <= kEcamBase + kEcamSize) {
    std::uint64_t offset = address - kEcamBase;
    auto it = config_.find(static_cast<std::uint32_t>(offset >> 12));
    unsigned reg = offset & 0xFFF;
    if (it != config_.end() && reg + width <= 4096) {
      for (unsigned i = 0; i < width; i++) {
        // Bytes are stored as given, with no read-only or write-to-clear bits modelled.
        it->second[reg + i] = static_cast<std::uint8_t>(value >> (8 * i));
      }
    }
  }
}

void Machine::SetCpuid(std::uint32_t leaf, std::array<std::uint32_t, 4> registers) {
  cpuid_[leaf] = registers;
}
// At 1 µs and 2 GHz the count is 2000, so setting the TSC to 500 stores 500 - 2000, which wraps;
// Msr adds 2000 back and returns 500.
void Machine::SetMsr(std::uint32_t index, std::uint64_t value) {
  // The TSC keeps its offset from the count of machine time.
  msrs_[index] = index == kTscMsr ? value - Cycles(tscFrequency_) : value;
}
std::uint64_t Machine::Msr(std::uint32_t index) const {
  auto it = msrs_.find(index);
  std::uint64_t value = it != msrs_.end() ? it->second : 0;
  return index == kTscMsr ? value + Cycles(tscFrequency_) : value;
}
void Machine::SetTscFrequency(std::uint64_t hertz) {
  // The counter is read at the old frequency and set again at the new one, so it does not jump:
  // 2000 ticks at 1 µs stay 2000 after a change from 2 to 3 GHz.
  std::uint64_t tsc = Msr(kTscMsr);
  tscFrequency_ = hertz;
  SetMsr(kTscMsr, tsc);
}

std::uint64_t Machine::Cycles(std::uint64_t hertz) const {
  // The product fits in 64 bits for the first seconds of machine time at any clock a
  // profile sets; only then is the wide division needed. (The overflow test is a multiply:
  // a PM-timer read makes this call, and a calibration makes thousands of those.)
  if (std::uint64_t product = 0; !__builtin_mul_overflow(time_, hertz, &product)) {
    // Picoseconds times hertz over 10^12, rounded down. Dividing last keeps the fraction until the
    // end, and the wide path below gives the same result.
    return product / 1000000000000ULL;
  }
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(time_) * hertz /
                                    1000000000000ULL);
}

const char* HaltKindName(HaltKind kind) {
  switch (kind) {
  case HaltKind::None:
    return "none";
  case HaltKind::DeadLoop:
    return "dead loop";
  case HaltKind::Assertion:
    return "assertion";
  case HaltKind::CallerError:
    return "caller error";
  case HaltKind::MemoryFault:
    return "memory fault";
  case HaltKind::Trap:
    return "trap";
  case HaltKind::Watchdog:
    return "watchdog";
  case HaltKind::Crash:
    return "crash";
  }
  return "?";
}

void Machine::Halt(std::string reason, HaltKind kind) {
  // The state is set before the handler runs, because the handler is expected to leave without
  // returning here.
  halted_ = true;
  haltReason_ = std::move(reason);
  haltKind_ = kind;
  if (haltHandler_) {
    haltHandler_();
  }
  // Reached with no handler set, or if the handler returns; the function must not return, so the
  // process aborts.
  std::fprintf(stderr, "sim: machine halted (%s) outside a processor context\n",
               haltReason_.c_str());
  std::abort();
}

std::vector<std::uint64_t> Machine::PortWrites(std::uint16_t port) const {
  std::vector<std::uint64_t> writes;
  for (const Access& access : trace_) {
    // Matches the starting port only: a 2-byte write to 0x3F8 is not listed for 0x3F9. Writes made
    // with tracing off or past the trace limit are absent.
    if (access.kind == Access::Kind::IoWrite && access.address == port) {
      writes.push_back(access.value);
    }
  }
  return writes;
}

} // namespace sim
