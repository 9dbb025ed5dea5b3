#include "sim/FaultTrap.h"

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <ucontext.h>

#include "sim/Processor.h"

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

namespace sim {

namespace {

struct sigaction gPreviousSegv {};
struct sigaction gPreviousBus {};
constexpr std::size_t kAltStackSize = 64 * 1024;

void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = signal == SIGBUS ? gPreviousBus : gPreviousSegv;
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

void OnFault(int signal, siginfo_t* info, void* context) {
  Processor* cpu = Processor::Current();
  if (cpu != nullptr && cpu->Running() && info->si_code > 0) {
    const auto* registers = &static_cast<ucontext_t*>(context)->uc_mcontext;
    MemoryFault fault;
    fault.signal = signal;
    fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    fault.pc = static_cast<std::uintptr_t>(registers->gregs[REG_RIP]);
    fault.write = (registers->gregs[REG_ERR] & 2) != 0; // the page-fault error code's W bit
    cpu->Trap(fault);                                   // does not return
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
    sigaction(SIGSEGV, &action, &gPreviousSegv);
    sigaction(SIGBUS, &action, &gPreviousBus);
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

} // namespace sim
