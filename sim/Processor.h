// The boot processor: runs image code on a stack of its own, so that a halt (the dead
// loop) can stop it for good and hand control back to the harness.
#pragma once

#include <functional>
#include <memory>
#include <ucontext.h>

#include "sim/Machine.h"

namespace sim {

class Processor {
public:
  explicit Processor(Machine& machine);
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Runs work on the processor. Returns false when the machine halted during it (or was
  // halted already, in which case nothing runs).
  bool Run(const std::function<void()>& work);
  // True while image code (or a service it called) is running.
  bool Running() const { return running_; }

private:
  static void Trampoline();
  [[noreturn]] void HaltHere();

  Machine& machine_;
  ucontext_t harness_{};
  ucontext_t cpu_{};
  std::unique_ptr<char[]> stack_;
  const std::function<void()>* work_ = nullptr;
  bool running_ = false;
};

} // namespace sim
