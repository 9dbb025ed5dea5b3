#include "sim/Watchdog.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim/FaultTrap.h"
#include "sim/Processor.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace sim {

constinit thread_local volatile sig_atomic_t gWatchdogExpired = 0;

namespace {

// The watchdog: a periodic tick of this thread's CPU-time clock, kept running while the
// thread works (arming costs a system call; a run only counts itself). A run whose tick
// count exceeds its budget has overrun it. The clock stands still while the thread waits,
// so the tick never interrupts a blocking call; a tick outside any run stops the timer.
int WatchdogSignal() {
  return SIGRTMIN + 3;
}
constexpr long kTickNanoseconds = 10000000; // 10 ms of CPU time
struct WatchdogTimer {
  timer_t id{};
  bool created = false;
  ~WatchdogTimer() {
    if (created) {
      timer_delete(id);
    }
  }
};
thread_local WatchdogTimer gTimer;
thread_local volatile sig_atomic_t gTicking = 0;
thread_local volatile std::uint64_t gBudgetTicks = 0; // of the current run; 0: none
thread_local volatile std::uint64_t gRunSerial = 0;   // counts outermost runs
thread_local volatile std::uint64_t gTickedSerial = 0;
thread_local volatile std::uint64_t gTicks = 0; // of the run gTickedSerial names

void SetTicking(bool on) {
  itimerspec period{};
  if (on) {
    period.it_value.tv_nsec = kTickNanoseconds;
    period.it_interval.tv_nsec = kTickNanoseconds;
  }
  timer_settime(gTimer.id, 0, &period, nullptr);
  gTicking = on ? 1 : 0;
}

void OnWatchdog(int, siginfo_t*, void* context) {
  Processor* cpu = Processor::Current();
  if (cpu == nullptr || !cpu->Running()) {
    SetTicking(false);
    return;
  }
  if (gBudgetTicks == 0) {
    return;
  }
  if (gTickedSerial != gRunSerial) {
    gTickedSerial = gRunSerial;
    gTicks = 0;
  }
  gTicks = gTicks + 1;
  if (gTicks <= gBudgetTicks) {
    return;
  }
  auto pc =
      static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  if (InImageCode(pc)) {
    MemoryFault fault;
    fault.pc = pc;
    fault.watchdog = true;
    cpu->Trap(fault); // does not return
  }
  // In the simulator's code, which must not be abandoned halfway: the next bridge call
  // ends the run, and a later tick may find image code before that.
  gWatchdogExpired = 1;
}

} // namespace

void InstallWatchdogHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnWatchdog;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(WatchdogSignal(), &action, nullptr);
}

namespace {
std::atomic<std::int64_t>* gRunClock = nullptr; // ShareRunClock's
} // namespace

void ShareRunClock(std::atomic<std::int64_t>* started) {
  gRunClock = started;
}

void ArmWatchdog(std::uint64_t milliseconds) {
  if (gRunClock != nullptr) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    gRunClock->store(std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec + 1,
                     std::memory_order_release);
  }
  gWatchdogExpired = 0;
  gRunSerial = gRunSerial + 1;
  gBudgetTicks = milliseconds * 1000000 / kTickNanoseconds;
  if (milliseconds == 0 || gTicking != 0) {
    return;
  }
  if (gBudgetTicks == 0) {
    gBudgetTicks = 1;
  }
  if (!gTimer.created) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WatchdogSignal();
    event.sigev_notify_thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &gTimer.id) != 0) {
      return;
    }
    gTimer.created = true;
  }
  SetTicking(true);
}

void EFIAPI EndExpiredRun(void* caller) {
  if (Processor* cpu = Processor::Current(); cpu != nullptr && cpu->Running()) {
    MemoryFault fault;
    fault.pc = reinterpret_cast<std::uintptr_t>(caller);
    fault.watchdog = true;
    cpu->Trap(fault);
  }
}

void DisarmWatchdog() {
  if (gRunClock != nullptr) {
    gRunClock->store(0, std::memory_order_release);
  }
  gBudgetTicks = 0;
  gWatchdogExpired = 0;
}

} // namespace sim
