// A breakpoint handler registered through the CPU architecture protocol: the driver's
// assertions end in a breakpoint, which stock firmware would otherwise stop at. Each one
// is counted and logged, and the processor resumes after it.
#pragma once

#include "Uefi/UefiBaseType.h"

EFI_STATUS InstallBreakpointHandler();
VOID RemoveBreakpointHandler();
UINTN BreakpointsTaken();
