#include "sim/FaultTrap.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "sim/CallerMemory.h"
#include "sim/Firmware.h"
#include "sim/Image.h"
#include "sim/Processor.h"
#include "sim/Text.h"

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

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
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

constinit thread_local volatile sig_atomic_t gWatchdogExpired = 0;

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
    action.sa_sigaction = OnWatchdog;
    action.sa_flags |= SA_RESTART;
    sigaction(WatchdogSignal(), &action, nullptr);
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

void ArmWatchdog(std::uint64_t milliseconds) {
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

void DisarmWatchdog() {
  gBudgetTicks = 0;
  gWatchdogExpired = 0;
}

// Description of a fault for the halt reason.

std::string DescribeCode(std::uintptr_t pc, const Image* image) {
  Dl_info code{};
  if (dladdr(reinterpret_cast<void*>(pc), &code) == 0 || code.dli_fbase == nullptr) {
    return Sprintf("0x%016llX", static_cast<unsigned long long>(pc));
  }
  Dl_info entry{};
  bool driver = image != nullptr &&
                dladdr(reinterpret_cast<void*>(image->EntryPoint()), &entry) != 0 &&
                entry.dli_fbase == code.dli_fbase;
  std::string module = driver ? image->Path().filename().string()
                              : std::filesystem::path(code.dli_fname).filename().string();
  std::string text = Sprintf(
      "%s+0x%llX", module.c_str(),
      static_cast<unsigned long long>(pc - reinterpret_cast<std::uintptr_t>(code.dli_fbase)));
  if (code.dli_sname != nullptr) {
    int status = -1;
    char* readable = abi::__cxa_demangle(code.dli_sname, nullptr, nullptr, &status);
    text += Sprintf(" (after %s)", status == 0 ? readable : code.dli_sname);
    std::free(readable);
  }
  return text;
}

namespace {

// Farther than this from every allocation, an address is in none of them.
constexpr std::uintptr_t kNearAllocation = 4096;

std::string DescribeAllocation(std::uintptr_t address, const Firmware& firmware) {
  // Nearest allocation: one holding the address, else the closest by distance.
  const Allocation* nearest = nullptr;
  std::uintptr_t best = UINTPTR_MAX;
  for (const Allocation& allocation : firmware.History()) {
    auto begin = reinterpret_cast<std::uintptr_t>(allocation.address);
    std::uintptr_t end = begin + allocation.size;
    std::uintptr_t distance = address < begin  ? begin - address
                              : address >= end ? address - end + 1
                                               : 0;
    if (distance < best || (distance == best && firmware.Owns(allocation.address))) {
      best = distance;
      nearest = &allocation;
    }
  }
  if (nearest == nullptr || best > kNearAllocation) {
    return "";
  }
  auto begin = reinterpret_cast<std::uintptr_t>(nearest->address);
  std::string what = Sprintf(
      "%s #%llu (%zu bytes at 0x%016llX%s)", nearest->pages ? "pages" : "pool",
      static_cast<unsigned long long>(nearest->serial), nearest->size,
      static_cast<unsigned long long>(begin), firmware.Owns(nearest->address) ? "" : ", released");
  if (best == 0) {
    return ", inside allocation " + what;
  }
  if (address < begin) {
    return Sprintf(", 0x%llX byte(s) before allocation ",
                   static_cast<unsigned long long>(begin - address)) +
           what;
  }
  return Sprintf(", 0x%llX byte(s) past the end of allocation ",
                 static_cast<unsigned long long>(best - 1)) +
         what;
}

// The image's own memory (its code, constants or globals), by offset in its file.
std::string DescribeImageMemory(std::uintptr_t address, const Image* image) {
  Dl_info at{}, entry{};
  if (image == nullptr || dladdr(reinterpret_cast<void*>(address), &at) == 0 ||
      dladdr(reinterpret_cast<void*>(image->EntryPoint()), &entry) == 0 ||
      at.dli_fbase != entry.dli_fbase) {
    return "";
  }
  return Sprintf(
      ", in the image's own memory at %s+0x%llX", image->Path().filename().string().c_str(),
      static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(at.dli_fbase)));
}

const char* TrapName(int signal) {
  switch (signal) {
  case SIGILL:
    return "illegal instruction";
  case SIGFPE:
    return "arithmetic fault (a division by zero or an overflowing division)";
  default:
    return "bus error";
  }
}

} // namespace

FaultVerdict DescribeAddress(std::uintptr_t address, const FaultScene& scene) {
  if (scene.caller != nullptr) {
    if (const CallerMemory::Region* region = scene.caller->Before(address)) {
      std::string text =
          Sprintf(", %llu byte(s) past the end of %s at 0x%016llX",
                  static_cast<unsigned long long>(address - region->begin - region->size),
                  region->label.c_str(), static_cast<unsigned long long>(region->begin));
      if (region->note.empty()) {
        return {text, HaltKind::MemoryFault};
      }
      return {text + "; " + region->note, HaltKind::CallerError};
    }
  }
  if (std::string image = DescribeImageMemory(address, scene.image); !image.empty()) {
    return {image, HaltKind::MemoryFault};
  }
  if (scene.firmware != nullptr) {
    if (std::string allocation = DescribeAllocation(address, *scene.firmware);
        !allocation.empty()) {
      return {allocation, HaltKind::MemoryFault};
    }
  }
  return {Sprintf("; 0x%llX is in no allocation, no image and no caller's object",
                  static_cast<unsigned long long>(address)),
          HaltKind::MemoryFault};
}

FaultVerdict DescribeFault(const MemoryFault& fault, const FaultScene& scene) {
  const std::string code = DescribeCode(fault.pc, scene.image);
  if (fault.watchdog) {
    return {Sprintf("the driver did not return within %llu ms of CPU time; it was running "
                    "code at %s",
                    static_cast<unsigned long long>(scene.watchdogMilliseconds), code.c_str()),
            HaltKind::Watchdog};
  }
  if (fault.signal == SIGILL || fault.signal == SIGFPE) {
    return {Sprintf("%s by code at %s", TrapName(fault.signal), code.c_str()), HaltKind::Trap};
  }
  if (fault.signal == SIGBUS) {
    return {Sprintf("%s at 0x%016llX by code at %s", TrapName(fault.signal),
                    static_cast<unsigned long long>(fault.address), code.c_str()),
            HaltKind::Trap};
  }
  std::string text =
      Sprintf("invalid %s of 0x%016llX by code at %s", fault.write ? "write" : "read",
              static_cast<unsigned long long>(fault.address), code.c_str());
  auto stack = reinterpret_cast<std::uintptr_t>(scene.stackBase);
  if (stack != 0 && fault.address < stack && fault.address >= stack - Processor::kStackGuardSize) {
    return {text + Sprintf(", in the guard below the processor's stack: the driver used "
                           "more than its %zu KiB of stack",
                           Processor::kStackSize / 1024),
            HaltKind::MemoryFault};
  }
  FaultVerdict where = DescribeAddress(fault.address, scene);
  return {text + where.reason, where.kind};
}

} // namespace sim
