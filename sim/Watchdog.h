// The watchdog: a periodic tick of the thread's CPU-time clock counts the CPU time of each
// outermost run of the processor. When a run overruns its budget in image code it ends
// there; in the simulator's code (a service or a port the driver called) it ends at the
// next call of the driver through its bridge, or at a later tick that finds image code.
#pragma once

#include <csignal>
#include <cstdint>

namespace sim {

// The tick's handler, installed with the fault trap's (sim/FaultTrap.h).
void InstallWatchdogHandler();

// The watchdog of this thread's outermost processor run. Arm with the CPU-time budget in
// milliseconds (0: none) as the run starts (a system call only when the tick has stopped);
// Disarm when it is over (no system call).
void ArmWatchdog(std::uint64_t milliseconds);
void DisarmWatchdog();
// True once the budget ran out while the simulator's code was running; the next call of
// the image into the bridge ends the run. Inline: the bridge asks at every port access.
extern constinit thread_local volatile sig_atomic_t gWatchdogExpired;
inline bool WatchdogExpired() {
  return gWatchdogExpired != 0;
}

} // namespace sim
