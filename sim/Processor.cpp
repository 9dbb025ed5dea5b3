#include "sim/Processor.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
constexpr size_t kStackSize = 4 * 1024 * 1024;
thread_local Processor* gRunning = nullptr;
} // namespace

// The stack is reserved once; each run starts afresh at its top.
Processor::Processor(Machine& machine)
    : machine_(machine), stack_(std::make_unique_for_overwrite<char[]>(kStackSize)) {
  machine_.SetHaltHandler([this] { HaltHere(); });
}

Processor::~Processor() {
  machine_.SetHaltHandler(nullptr);
}

void Processor::Trampoline() {
  Processor* self = gRunning;
  (*self->work_)();
  self->running_ = false;
  swapcontext(&self->cpu_, &self->harness_);
}

void Processor::HaltHere() {
  // The frames on this stack are abandoned: the processor never comes back to them.
  running_ = false;
  setcontext(&harness_);
  std::abort();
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
  getcontext(&cpu_);
  cpu_.uc_stack.ss_sp = stack_.get();
  cpu_.uc_stack.ss_size = kStackSize;
  cpu_.uc_link = nullptr;
  makecontext(&cpu_, &Processor::Trampoline, 0);
  work_ = &work;
  running_ = true;
  Processor* previous = gRunning;
  gRunning = this;
  machine_.MakeCurrent();
  swapcontext(&harness_, &cpu_);
  gRunning = previous;
  work_ = nullptr;
  return !machine_.Halted();
}

} // namespace sim
