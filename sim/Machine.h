// The simulated machine: a port bus on which device models claim ranges, a physical
// address space with the ECAM window, a CPU model (CPUID leaves, MSRs), and a trace of
// every access.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostBridge.h"

namespace sim {

// A device on the port bus. Width is 1, 2 or 4 bytes; Port is the first port accessed.
// Its accesses are entered in the image's calling convention (EFIAPI), as is the port bus
// below the bridge: a port access of driver code then reaches the model without saving
// the registers that convention preserves and the host's does not.
class Device {
public:
  virtual ~Device() = default;
  virtual std::uint64_t EFIAPI Read(std::uint16_t port, std::uint8_t width) = 0;
  virtual void EFIAPI Write(std::uint16_t port, std::uint8_t width, std::uint64_t value) = 0;
};

struct Access {
  enum class Kind { IoRead, IoWrite, MmioRead, MmioWrite, MsrRead, MsrWrite, Cpuid };
  Kind kind;
  std::uint64_t address; // port, physical address, MSR index or CPUID leaf
  std::uint8_t width;
  std::uint64_t value;
  std::uint32_t repeat = 1; // identical consecutive reads are folded into one entry
  // The port device that answered (Machine::DeviceName); 0: none, or not a port access.
  std::uint16_t device = 0;
  bool operator==(const Access&) const = default;
};
std::string Describe(const Access& access);

// Why the processor stopped for good. Code and tests match on the kind, never on the text.
enum class HaltKind {
  None,        // not halted
  DeadLoop,    // the image entered its dead loop on purpose
  Assertion,   // the dead loop after an assertion report
  CallerError, // the driver read past an object the profile handed it (the caller's fault)
  MemoryFault, // a wild access by image code
  Trap,        // an illegal instruction, a division fault or a bus error in image code
  Watchdog,    // one call into the driver ran past its CPU-time budget
  Crash,       // the worker process the boot ran in ended (a signal, an exit, a hang)
};
const char* HaltKindName(HaltKind kind);

class Machine {
public:
  static constexpr std::uint64_t kEcamBase = 0x80000000ULL;
  static constexpr std::uint64_t kEcamSize = 0x10000000ULL; // 256 buses

  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Port bus. A device claims [first, last]; later claims take precedence. The name is
  // what an access trace shows for the device.
  void Attach(std::uint16_t first, std::uint16_t last, std::shared_ptr<Device> device,
              const std::string& name = "device");
  // Drops every claim of the device (it stops decoding until attached again).
  void Detach(const Device* device);
  // The name of a traced access's device; "" for 0.
  const std::string& DeviceName(std::uint16_t id) const;
  // Every device's name, by id - 1.
  std::vector<std::string> DeviceNames() const;
  // Inline: the bridge's port entries are these, one call into the device and no more
  // while no one traces.
  std::uint64_t EFIAPI IoRead(std::uint16_t port, std::uint8_t width) {
    if (tracing_) {
      return TracedIoRead(port, width);
    }
    return ReadPort(Find(port), port, width);
  }
  void EFIAPI IoWrite(std::uint16_t port, std::uint8_t width, std::uint64_t value) {
    const Claim* claim = Find(port);
    if (tracing_) {
      RecordPort(Access::Kind::IoWrite, port, width, value, claim);
    }
    if (claim != nullptr) {
      // The device may change the bus (a decoder moving a port); the list of devices
      // keeps it alive meanwhile.
      claim->device->Write(port, width, value);
    }
  }

  // Physical address space: the ECAM window holds 4 KiB of configuration space per
  // function; anything else reads as all ones.
  std::uint64_t MmioRead(std::uint64_t address, std::uint8_t width);
  void MmioWrite(std::uint64_t address, std::uint8_t width, std::uint64_t value);
  std::array<std::uint8_t, 4096>& PciConfig(unsigned bus, unsigned device, unsigned function);

  // CPU model. Unset CPUID leaves read as zeros; unset MSRs read as 0. MSR 0x10, the
  // time-stamp counter, counts machine time at the TSC frequency from the value last set.
  static constexpr std::uint32_t kTscMsr = 0x10;
  void SetCpuid(std::uint32_t leaf, std::array<std::uint32_t, 4> registers);
  void SetMsr(std::uint32_t index, std::uint64_t value);
  std::uint64_t Msr(std::uint32_t index) const;
  void SetTscFrequency(std::uint64_t hertz);

  // Machine time in picoseconds. Nothing runs between accesses, so time moves only when a
  // clock is read: each image read of the TSC or of a timer device advances it one step.
  static constexpr std::uint64_t kClockReadPicoseconds = 100000; // 100 ns
  std::uint64_t Time() const { return time_; }
  void AdvanceTime(std::uint64_t picoseconds) { time_ += picoseconds; }
  // Whole cycles of a clock of this frequency since time 0.
  std::uint64_t Cycles(std::uint64_t hertz) const;

  // Breakpoints taken and the halt (the processor stopped for good).
  unsigned Breakpoints() const { return breakpoints_; }
  bool Halted() const { return halted_; }
  const std::string& HaltReason() const { return haltReason_; }
  HaltKind GetHaltKind() const { return haltKind_; }
  // Called when the image halts the processor; does not return to the image.
  void SetHaltHandler(std::function<void()> handler) { haltHandler_ = std::move(handler); }
  [[noreturn]] void Halt(std::string reason, HaltKind kind = HaltKind::DeadLoop);
  // Ends the boot like a halt, from the harness (the processor has already left).
  void Stop(std::string reason, HaltKind kind) {
    halted_ = true;
    haltReason_ = std::move(reason);
    haltKind_ = kind;
  }

  // Trace of every access, in order, while tracing is on (it is at first). It keeps the
  // first kTraceLimit entries of a long boot.
  static constexpr std::size_t kTraceLimit = 1 << 18;
  const std::vector<Access>& Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }
  // Off: accesses cost no recording (a harness that reads no trace).
  void SetTracing(bool on) { tracing_ = on; }
  bool Tracing() const { return tracing_; }
  // Port writes of one port, in order (a convenience over the trace).
  std::vector<std::uint64_t> PortWrites(std::uint16_t port) const;

  // The bridge handed to images; it routes to the machine of the current boot
  // (sim/BootContext.h).
  static const HOST_BRIDGE* Bridge();

private:
  struct Claim {
    std::uint16_t first, last;
    std::shared_ptr<Device> device;
    std::uint16_t id;
  };
  // A driver polling one port (the PM timer, a UART's status) finds it once.
  const Claim* Find(std::uint16_t port) {
    if (port == found_.port) {
      return found_.claim;
    }
    return Search(port);
  }
  const Claim* EFIAPI Search(std::uint16_t port);
  // What the port reads as: the device's answer in the access's width, all ones when
  // nothing decodes it.
  static std::uint64_t ReadPort(const Claim* claim, std::uint16_t port, std::uint8_t width) {
    const std::uint64_t mask = width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
    return claim != nullptr ? claim->device->Read(port, width) & mask : mask;
  }
  [[gnu::noinline]] std::uint64_t EFIAPI TracedIoRead(std::uint16_t port, std::uint8_t width);
  // Taken by reference: a copy made for the call would cost more than the recording.
  void EFIAPI Record(const Access& access);
  [[gnu::noinline]] void EFIAPI RecordPort(Access::Kind kind, std::uint16_t port,
                                           std::uint8_t width, std::uint64_t value,
                                           const Claim* claim);
  // True when every access traced from this index on belongs to the dead loop.
  bool OnlyDeadLoopSince(std::size_t first) const;

  std::vector<Claim> claims_;
  // By id - 1: the device and its name. Holding the device keeps it alive while one of
  // its own accesses detaches it (a decoder moving its ports).
  std::vector<std::pair<std::shared_ptr<Device>, std::string>> devices_;
  // The port looked up last and what answered it, valid while the claims are as they were
  // then: every Attach and Detach forgets it.
  struct FoundPort {
    std::uint32_t port = ~0u;
    const Claim* claim = nullptr;
  };
  FoundPort found_;
  std::map<std::uint32_t, std::array<std::uint8_t, 4096>> config_;
  std::map<std::uint32_t, std::array<std::uint32_t, 4>> cpuid_;
  std::map<std::uint32_t, std::uint64_t> msrs_;
  std::uint64_t time_ = 0;
  std::uint64_t tscFrequency_ = 2000000000;
  std::vector<Access> trace_;
  bool tracing_ = true;
  unsigned breakpoints_ = 0;
  std::size_t breakpointAt_ = 0; // the trace's length at the last breakpoint
  bool halted_ = false;
  std::string haltReason_;
  HaltKind haltKind_ = HaltKind::None;
  std::function<void()> haltHandler_;
  friend struct BridgeCalls;
};

} // namespace sim
