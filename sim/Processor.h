// The boot processor: runs image code on a stack of its own, so that a halt (the dead
// loop) can stop it for good and hand control back to the harness.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "sim/BootContext.h"
#include "sim/FaultDescription.h"
#include "sim/Machine.h"

namespace sim {

class Processor {
public:
  // The processor of the boot whose context this is (it enters itself there; the context's
  // machine must be set): each run makes that boot current.
  explicit Processor(BootContext& context);
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Runs work on the processor. Returns false when the machine halted during it (or was
  // halted already, in which case nothing runs). An exception that leaves work (host code
  // only: image frames have no unwind tables) is rethrown here, on the harness stack.
  bool Run(const std::function<void()>& work);
  Machine& machine() const { return machine_; }
  // True while image code (or a service it called) is running, on the thread that runs it
  // (a thread the image started is not the processor).
  bool Running() const;
  // Leaves the processor for good from wherever it is (a fault handler running on its
  // stack included): the frames there are abandoned and Run returns. Returns at once when
  // not on the processor. Makes no system call and allocates nothing.
  void Abandon();

  // The current boot's processor, or null (running or not: see Running).
  static Processor* Current();
  // A fault taken while this processor runs (or the watchdog's expiry): kept, and the run
  // abandoned. When Run is back on the harness stack, the machine stops with the
  // describer's reason and kind.
  [[noreturn]] void Trap(const MemoryFault& fault);
  void SetFaultDescriber(std::function<FaultVerdict(const MemoryFault&)> describe) {
    describeFault_ = std::move(describe);
  }
  // The CPU-time budget of one outermost run, in milliseconds (0, the default: none).
  void SetWatchdog(std::uint64_t milliseconds) { watchdogMilliseconds_ = milliseconds; }
  std::uint64_t Watchdog() const { return watchdogMilliseconds_; }

  // The processor's stack, [base, base + size), with an inaccessible guard below it
  // so that running out of stack faults instead of writing into other memory, and a page
  // above it, so that a write running up past its top faults too.
  const void* StackBase() const { return stack_.get(); }
  static constexpr std::size_t kStackSize = 4 * 1024 * 1024;
  static constexpr std::size_t kStackGuardSize = 64 * 1024; // wider than any one frame
  static constexpr std::size_t kStackTopGuardSize = 4096;

  // The reason a fault gives without a describer: what happened, where, and its kind.
  FaultVerdict DescribeFault(const MemoryFault& fault) const;

private:
  [[noreturn]] static void Enter(Processor* self);
  [[noreturn]] void Leave();

  BootContext& context_;
  Machine& machine_;
  struct StackUnmap {
    void operator()(char* base) const;
  };
  std::unique_ptr<char[], StackUnmap> stack_;
  // Stack pointers saved by the switch: the harness's while the processor runs, and the
  // processor's own (written when it leaves, never resumed: every run starts afresh).
  void* harnessSp_ = nullptr;
  void* cpuSp_ = nullptr;
  // The harness stack as the address sanitizer knows it, learned on each entry.
  const void* harnessStackBottom_ = nullptr;
  std::size_t harnessStackSize_ = 0;
  void* harnessFakeStack_ = nullptr;
  const std::function<void()>* work_ = nullptr;
  std::exception_ptr error_;
  bool running_ = false;
  pid_t thread_ = 0; // the thread the current run is on
  std::optional<MemoryFault> fault_;
  std::function<FaultVerdict(const MemoryFault&)> describeFault_;
  std::uint64_t watchdogMilliseconds_ = 0;
};

} // namespace sim
