// The watchdog: a periodic tick of the thread's CPU-time clock counts the CPU time of each
// outermost run of the processor. When a run overruns its budget in image code it ends
// there; in the simulator's code (a service or a port the driver called) it ends at the
// next call of the driver through its bridge, or at a later tick that finds image code.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>

#include "Uefi/UefiBaseType.h"

namespace sim {

// The tick's handler, installed with the fault trap's (sim/FaultTrap.h).
void InstallWatchdogHandler();

// The watchdog of this thread's outermost processor run. Arm with the CPU-time budget in
// milliseconds (0: none) as the run starts (a system call only when the tick has stopped);
// Disarm when it is over (no system call).
void ArmWatchdog(std::uint64_t milliseconds);
void DisarmWatchdog();
// From now on each outermost run stores the monotonic clock's nanoseconds (plus one, so
// never 0) in *started as it begins and 0 as it ends: a supervisor in another process
// times one call into the driver against the wall clock. Null stops it.
void ShareRunClock(std::atomic<std::int64_t>* started);
// True once the budget ran out while the simulator's code was running; the next call of
// the image into the bridge ends the run. Inline: the bridge asks at every port access.
extern constinit thread_local volatile sig_atomic_t gWatchdogExpired;
inline bool WatchdogExpired() {
  return gWatchdogExpired != 0;
}
// Ends the current processor's run as a watchdog halt; caller is the driver's code the run
// would have gone back to. In the image's convention, so its callers save nothing for it.
[[gnu::noinline]] void EFIAPI EndExpiredRun(void* caller);
// What every bridge call, service entry and service return asks first: a budget that ran
// out while the simulator's code ran ends the run there.
inline void EndRunIfOverdue(void* caller) {
  if (WatchdogExpired()) [[unlikely]] {
    EndExpiredRun(caller);
  }
}

} // namespace sim
