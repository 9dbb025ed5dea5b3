#include "sim/Processor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "sim/Watchdog.h"

// A stack switch of our own: saving and loading a handful of registers, with no system
// call (a context switch through the C library also saves and restores the signal mask,
// one system call each way, on every service call that enters the processor).
//
// SimSwitchStack(from, to) pushes the callee-saved registers and the floating-point
// control words on the current stack, stores the stack pointer in *from, loads `to` and
// pops the same frame from there. A fresh stack is laid out so that the pop "returns" into
// SimProcessorStart, which calls r12(rbx) and never comes back.
extern "C" void SimSwitchStack(void** from, void* to);
extern "C" void SimProcessorStart();

asm(R"(
        .text
        .p2align 4
        .globl  SimSwitchStack
        .hidden SimSwitchStack
        .type   SimSwitchStack, @function
SimSwitchStack:
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $8, %rsp
        stmxcsr (%rsp)
        fnstcw  4(%rsp)
        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
        ldmxcsr (%rsp)
        fldcw   4(%rsp)
        addq    $8, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .size   SimSwitchStack, .-SimSwitchStack

        .p2align 4
        .globl  SimProcessorStart
        .hidden SimProcessorStart
        .type   SimProcessorStart, @function
SimProcessorStart:
        movq    %rbx, %rdi
        callq   *%r12
        ud2
        .size   SimProcessorStart, .-SimProcessorStart
)");

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(SIM_ASAN_FIBERS)
#define SIM_ASAN_FIBERS 1
#endif

#ifdef SIM_ASAN_FIBERS
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {

// The frame SimSwitchStack pops, lowest address first.
struct SwitchFrame {
  std::uint32_t mxcsr;
  std::uint16_t fpuControl;
  std::uint16_t pad;
  void* r15;
  void* r14;
  void* r13;
  void* r12;
  void* rbx;
  void* rbp;
  void* returnAddress;
};
static_assert(sizeof(SwitchFrame) == 64);

// Sanitizer bookkeeping around a switch; nothing in an ordinary build.
void StartSwitch(void** fakeStackSave, const void* bottom, std::size_t size) {
#ifdef SIM_ASAN_FIBERS
  __sanitizer_start_switch_fiber(fakeStackSave, bottom, size);
#endif
}
void FinishSwitch(void* fakeStack, const void** oldBottom, std::size_t* oldSize) {
#ifdef SIM_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(fakeStack, oldBottom, oldSize);
#endif
}

} // namespace

FaultVerdict Processor::DescribeFault(const MemoryFault& fault) const {
  FaultScene scene;
  scene.stackBase = StackBase();
  scene.watchdogMilliseconds = watchdogMilliseconds_;
  return sim::DescribeFault(fault, scene);
}

bool Processor::Running() const {
  return running_ && thread_ == gettid();
}

Processor* Processor::Current() {
  BootContext* context = CurrentContext();
  return context != nullptr ? context->processor : nullptr;
}

void Processor::Trap(const MemoryFault& fault) {
  fault_ = fault; // plain data: nothing allocated on the way out of a signal handler
  Leave();
}

void Processor::StackUnmap::operator()(char* base) const {
#ifdef SIM_ASAN_FIBERS
  // Frames abandoned by the last halt leave their poison: memory mapped here later is not
  // a stack.
  __asan_unpoison_memory_region(base, kStackSize);
#endif
  munmap(base - kStackGuardSize, kStackGuardSize + kStackSize + kStackTopGuardSize);
}

namespace {
char* MapStack() {
  void* memory = mmap(
      nullptr, Processor::kStackGuardSize + Processor::kStackSize + Processor::kStackTopGuardSize,
      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    throw std::bad_alloc();
  }
  char* stack = static_cast<char*>(memory) + Processor::kStackGuardSize;
  if (mprotect(memory, Processor::kStackGuardSize, PROT_NONE) != 0 ||
      mprotect(stack + Processor::kStackSize, Processor::kStackTopGuardSize, PROT_NONE) != 0) {
    munmap(memory,
           Processor::kStackGuardSize + Processor::kStackSize + Processor::kStackTopGuardSize);
    throw std::bad_alloc();
  }
  return stack;
}
} // namespace

// The stack is reserved once; each run starts afresh at its top.
Processor::Processor(BootContext& context)
    : context_(context), machine_(*context.machine), stack_(MapStack()) {
  context_.processor = this;
  machine_.SetHaltHandler([this] { Abandon(); });
  InstallFaultTrap();
}

Processor::~Processor() {
  machine_.SetHaltHandler(nullptr);
}

void Processor::Enter(Processor* self) {
  FinishSwitch(nullptr, &self->harnessStackBottom_, &self->harnessStackSize_);
  try {
    (*self->work_)();
  } catch (...) {
    self->error_ = std::current_exception();
  }
  self->Leave();
}

void Processor::Leave() {
  // The frames on this stack are abandoned: the processor never comes back to them.
  running_ = false;
  StartSwitch(nullptr, harnessStackBottom_, harnessStackSize_);
  SimSwitchStack(&cpuSp_, harnessSp_);
  std::abort();
}

void Processor::Abandon() {
  if (!running_) {
    return; // not on the processor (Machine::Halt reports that)
  }
  Leave();
}

bool Processor::Run(const std::function<void()>& work) {
  if (machine_.Halted()) {
    return false;
  }
  if (running_) {
    // A nested request from a service the image called: already on the processor.
    work();
    return !machine_.Halted();
  }
  auto top = reinterpret_cast<std::uintptr_t>(stack_.get() + kStackSize) & ~std::uintptr_t{15};
  // After the pop and the return, the stack pointer sits 16-byte aligned at the top, as
  // SimProcessorStart needs for its call.
  auto* frame = reinterpret_cast<SwitchFrame*>(top - sizeof(SwitchFrame));
  *frame = {};
  asm volatile("stmxcsr %0" : "=m"(frame->mxcsr));
  asm volatile("fnstcw %0" : "=m"(frame->fpuControl));
  frame->r12 = reinterpret_cast<void*>(&Processor::Enter);
  frame->rbx = this;
  frame->returnAddress = reinterpret_cast<void*>(&SimProcessorStart);

  // One budget per call into the driver: an inner processor runs within its outer's.
  const Processor* outer = Current();
  const bool watched = outer == nullptr || !outer->Running();
  work_ = &work;
  running_ = true;
  thread_ = gettid();
  CurrentBoot current(context_);
#ifdef SIM_ASAN_FIBERS
  // Frames abandoned by an earlier halt may have left their poison on this stack.
  __asan_unpoison_memory_region(stack_.get(), kStackSize);
#endif
  InstallFaultTrap(); // this thread's signal stack, when it runs its first processor
  if (watched) {
    ArmWatchdog(watchdogMilliseconds_);
  }
  StartSwitch(&harnessFakeStack_, stack_.get(), kStackSize);
  SimSwitchStack(&harnessSp_, frame);
  FinishSwitch(harnessFakeStack_, nullptr, nullptr);
  if (watched) {
    DisarmWatchdog();
  }
  work_ = nullptr;
  if (fault_) {
    MemoryFault fault = *std::exchange(fault_, std::nullopt);
    ForgetTrappedFrames();
    FaultVerdict verdict = describeFault_ ? describeFault_(fault) : DescribeFault(fault);
    machine_.Stop(std::move(verdict.reason), verdict.kind);
  }
  if (error_) {
    std::rethrow_exception(std::exchange(error_, nullptr));
  }
  return !machine_.Halted();
}

} // namespace sim
