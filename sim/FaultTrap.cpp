#include "sim/FaultTrap.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <ucontext.h>

#include "sim/Processor.h"
#include "sim/Watchdog.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_FAULT_TRAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(SIM_FAULT_TRAP_ASAN)
#define SIM_FAULT_TRAP_ASAN 1
#endif
#ifdef SIM_FAULT_TRAP_ASAN
#include <sanitizer/asan_interface.h>
#endif

// The guarded copy: one instruction that may fault, and where the handler resumes when it
// does (rax = 1). SimGuardedCopy(to, from, size) returns 0 when every byte was copied.
extern "C" int SimGuardedCopy(void* to, const void* from, std::size_t size);
extern "C" char SimGuardedCopyAccess[];
extern "C" char SimGuardedCopyFixup[];
// The guarded scan: SimGuardedLength16(from, max, &length) stores the number of 16-bit
// units before the first zero one (max when there is none among the first max), and
// returns 0; 1 when a unit could not be read.
extern "C" int SimGuardedLength16(const void* from, std::size_t max, std::size_t* length);
extern "C" char SimGuardedScanAccess[];

asm(R"(
        .text
        .p2align 4
        .globl  SimGuardedCopy
        .hidden SimGuardedCopy
        .type   SimGuardedCopy, @function
SimGuardedCopy:
        movq    %rdx, %rcx
        .globl  SimGuardedCopyAccess
        .hidden SimGuardedCopyAccess
SimGuardedCopyAccess:
        rep movsb
        xorl    %eax, %eax
        ret
        .globl  SimGuardedCopyFixup
        .hidden SimGuardedCopyFixup
SimGuardedCopyFixup:
        movl    $1, %eax
        ret
        .size   SimGuardedCopy, .-SimGuardedCopy

        .p2align 4
        .globl  SimGuardedLength16
        .hidden SimGuardedLength16
        .type   SimGuardedLength16, @function
SimGuardedLength16:
        movq    %rsi, %rcx
        xorl    %eax, %eax
        testq   %rcx, %rcx
        jz      1f
        .globl  SimGuardedScanAccess
        .hidden SimGuardedScanAccess
SimGuardedScanAccess:
        repne scasw
        jne     1f
        subq    %rcx, %rsi
        decq    %rsi
1:
        movq    %rsi, (%rdx)
        xorl    %eax, %eax
        ret
        .size   SimGuardedLength16, .-SimGuardedLength16
)");

namespace sim {

namespace {

constexpr int kTrappedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction gPrevious[NSIG] {};
constexpr std::size_t kAltStackSize = 64 * 1024;

// Image code ranges, read by the handlers without a lock: a slot is published by its end.
struct CodeRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
constexpr std::size_t kCodeRanges = 256;
CodeRange gImageCode[kCodeRanges];
std::mutex gImageCodeLock; // writers only

thread_local MemoryFault gGuardedFault;

void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = gPrevious[signal];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: the faulting instruction runs again on return and ends the
  // process as it would have without us; a signal someone sent is raised once more.
  std::signal(signal, SIG_DFL);
  if (info->si_code <= 0) {
    std::raise(signal);
  }
}

// Whose fault: image code's, a jump to where no code is, or a run out of the processor's
// stack (whoever made the last frame, the driver's depth put it there).
bool DriversFault(int signal, const siginfo_t* info, std::uintptr_t pc, const Processor& cpu) {
  if (InImageCode(pc)) {
    return true;
  }
  if (signal != SIGSEGV) {
    return false;
  }
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  auto stack = reinterpret_cast<std::uintptr_t>(cpu.StackBase());
  return address == pc || (address < stack && address >= stack - Processor::kStackGuardSize);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  auto* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  auto pc = static_cast<std::uintptr_t>(registers[REG_RIP]);
  const bool memory = signal == SIGSEGV || signal == SIGBUS;
  if (info->si_code > 0) {
    MemoryFault fault;
    fault.signal = signal;
    fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    fault.pc = pc;
    // The page-fault error code's W bit.
    fault.write = signal == SIGSEGV && (registers[REG_ERR] & 2) != 0;
    fault.addressKnown = !(memory && info->si_code == SI_KERNEL);
    if (memory && (pc == reinterpret_cast<std::uintptr_t>(SimGuardedCopyAccess) ||
                   pc == reinterpret_cast<std::uintptr_t>(SimGuardedScanAccess))) {
      gGuardedFault = fault; // plain data: nothing allocated in a signal handler
      registers[REG_RIP] = reinterpret_cast<greg_t>(SimGuardedCopyFixup);
      return;
    }
    Processor* cpu = Processor::Current();
    if (cpu != nullptr && cpu->Running() && DriversFault(signal, info, pc, *cpu)) {
      cpu->Trap(fault); // does not return
    }
  }
  PassOn(signal, info, context);
}

} // namespace

void ForgetTrappedFrames() {
#ifdef SIM_FAULT_TRAP_ASAN
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
    __asan_unpoison_memory_region(current.ss_sp, current.ss_size);
  }
#endif
}

void InstallFaultTrap() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    // NODEFER: the handler never returns to the kernel when it takes the fault, so the
    // signal must not stay blocked behind it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kTrappedSignals) {
      sigaction(signal, &action, &gPrevious[signal]);
    }
    InstallWatchdogHandler();
  });
  thread_local bool stackReady = false;
  if (!stackReady) {
    stackReady = true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
      // Kept for the thread's life: a handler may run on it until the thread ends.
      void* memory =
          mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory != MAP_FAILED) {
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = kAltStackSize;
        sigaltstack(&stack, nullptr);
      }
    }
  }
}

void AddImageCode(std::uintptr_t begin, std::uintptr_t end) {
  std::lock_guard lock(gImageCodeLock);
  for (CodeRange& range : gImageCode) {
    if (range.end.load() == 0) {
      range.begin.store(begin);
      range.end.store(end);
      return;
    }
  }
}

void RemoveImageCode(std::uintptr_t begin) {
  std::lock_guard lock(gImageCodeLock);
  for (CodeRange& range : gImageCode) {
    if (range.begin.load() == begin && range.end.load() != 0) {
      range.end.store(0);
    }
  }
}

bool InImageCode(std::uintptr_t pc) {
  for (const CodeRange& range : gImageCode) {
    std::uintptr_t end = range.end.load(std::memory_order_acquire);
    if (end != 0 && pc >= range.begin.load(std::memory_order_relaxed) && pc < end) {
      return true;
    }
  }
  return false;
}

bool GuardedCopy(void* to, const void* from, std::size_t size, MemoryFault* fault) {
  InstallFaultTrap();
  if (SimGuardedCopy(to, from, size) == 0) {
#ifdef SIM_FAULT_TRAP_ASAN
    // Mapped, but perhaps a redzone or freed pool: the sanitizer's own copy reports it.
    if (size != 0 && (__asan_region_is_poisoned(const_cast<void*>(from), size) != nullptr ||
                      __asan_region_is_poisoned(to, size) != nullptr)) {
      std::memmove(to, from, size);
    }
#endif
    return true;
  }
  if (fault != nullptr) {
    *fault = gGuardedFault;
  }
  return false;
}

bool GuardedLength16(const void* from, std::size_t max, std::size_t* length, MemoryFault* fault) {
  InstallFaultTrap();
  if (SimGuardedLength16(from, max, length) == 0) {
    return true;
  }
  if (fault != nullptr) {
    *fault = gGuardedFault;
  }
  return false;
}

} // namespace sim
