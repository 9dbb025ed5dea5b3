// Strings, processor access (CPUID, MSRs) and the breakpoint/halt primitives.
#pragma once

#include "Uefi/UefiBaseType.h"

extern "C" {
UINTN EFIAPI StrLen(const CHAR16* String);
UINTN EFIAPI StrSize(const CHAR16* String);
INTN EFIAPI StrCmp(const CHAR16* FirstString, const CHAR16* SecondString);
UINTN EFIAPI AsciiStrLen(const CHAR8* String);
UINTN EFIAPI AsciiStrSize(const CHAR8* String);
INTN EFIAPI AsciiStrCmp(const CHAR8* FirstString, const CHAR8* SecondString);

UINT32 EFIAPI AsmCpuid(UINT32 Index, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
UINT64 EFIAPI AsmReadMsr64(UINT32 Index);
UINT64 EFIAPI AsmWriteMsr64(UINT32 Index, UINT64 Value);

// One processor breakpoint; returns once the debugger (or the simulator) lets go.
VOID EFIAPI KitBreakpoint(VOID);
// Stops the processor for good: spins on real hardware, halts the simulated machine.
[[noreturn]] VOID EFIAPI KitHaltForever(VOID);
}
