// Faults of the driver. A SIGSEGV, SIGBUS, SIGILL or SIGFPE raised by image code while the
// simulated processor runs ends that run like a halt: the handler (on an alternate signal
// stack) records the fault and abandons the processor's frames, and the harness goes on
// with the firmware state as the fault left it. So does a jump to an address that holds
// no code, and a run out of the processor's stack. Memory the simulator reads or writes on
// the driver's behalf goes through GuardedCopy, which turns a fault into a failed copy.
// Any other fault (the simulator's own) goes to the handler that was installed before
// (the sanitizer's, or the default action).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace sim {

struct MemoryFault {
  int signal = 0;             // SIGSEGV, SIGBUS, SIGILL or SIGFPE; 0 for the watchdog
  std::uintptr_t address = 0; // the byte the access could not reach (memory faults)
  std::uintptr_t pc = 0;      // the instruction that made it, or that the watchdog found
  bool write = false;         // a write (else a read or an instruction fetch)
  bool watchdog = false;      // the run used up its CPU-time budget
  // False for a general-protection fault (an access to a non-canonical address): the
  // processor names no address and no direction, so address and write mean nothing.
  bool addressKnown = true;
};

// Installs the handlers for the process (once) and an alternate signal stack for the
// calling thread when it has none. Cheap to call again.
void InstallFaultTrap();
// After a trapped fault, back on the harness stack: the alternate stack's abandoned frames
// are forgotten (the address sanitizer would otherwise keep their poison).
void ForgetTrappedFrames();

// The executable ranges of loaded images, [begin, end): faults there are the driver's.
void AddImageCode(std::uintptr_t begin, std::uintptr_t end);
void RemoveImageCode(std::uintptr_t begin);
bool InImageCode(std::uintptr_t pc);

// Copies size bytes; false (and the fault filled in) when either side cannot be reached.
// For memory the driver hands the simulator: a bad address never crashes the simulator.
bool GuardedCopy(void* to, const void* from, std::size_t size, MemoryFault* fault);
// The length in 16-bit units of the zero-terminated string at from, counting at most max
// (max: no terminator among them); false (and the fault filled in) when it cannot be read.
// Reads nothing past the terminator, so a string that ends just before unmapped memory
// (or a sanitizer's redzone) is read as it is.
bool GuardedLength16(const void* from, std::size_t max, std::size_t* length, MemoryFault* fault);

} // namespace sim
