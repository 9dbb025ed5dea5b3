// Faults of the driver's memory accesses. A SIGSEGV or SIGBUS raised while the simulated
// processor runs ends that run like a halt: the handler (on an alternate signal stack)
// records the access and abandons the processor's frames, and the harness goes on with
// the firmware state as the fault left it. A fault anywhere else goes to the handler that
// was installed before (the sanitizer's, or the default action).
#pragma once

#include <cstdint>

namespace sim {

struct MemoryFault {
  int signal = 0;             // SIGSEGV or SIGBUS
  std::uintptr_t address = 0; // the byte the access could not reach
  std::uintptr_t pc = 0;      // the instruction that made it
  bool write = false;         // a write (else a read or an instruction fetch)
};

// Installs the handler for the process (once) and an alternate signal stack for the
// calling thread when it has none. Cheap to call again.
void InstallFaultTrap();
// After a trapped fault, back on the harness stack: the alternate stack's abandoned frames
// are forgotten (the address sanitizer would otherwise keep their poison).
void ForgetTrappedFrames();

} // namespace sim
