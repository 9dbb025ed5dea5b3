// x86-64 backend of the Kit: the instructions themselves.
#include "Library/BaseLib.h"
#include "Library/IoLib.h"

extern "C" {

// Wraps single x86-64 operations as plain functions: port input and output, memory-mapped access,
// CPUID, MSR access and a breakpoint. The routines share no state and pass addresses and indexes
// straight to the processor, so the caller must supply a mapped address or an MSR that exists.
// Port numbers are cut to 16 bits. Each write returns the value it was given, not one read back
// from the device.
UINT8 EFIAPI IoRead8(UINTN Port) {
  UINT8 Value;
  // The N constraint lets a constant port from 0 to 255 be encoded in the instruction; any other
  // port goes through DX.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}
UINT16 EFIAPI IoRead16(UINTN Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}
UINT32 EFIAPI IoRead32(UINTN Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}
UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}
UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

// The volatile pointer makes the compiler perform every access, which matters because a device
// register can change by itself or react to being read.
UINT8 EFIAPI MmioRead8(UINTN Address) {
  return *reinterpret_cast<volatile UINT8*>(Address);
}
UINT16 EFIAPI MmioRead16(UINTN Address) {
  return *reinterpret_cast<volatile UINT16*>(Address);
}
UINT32 EFIAPI MmioRead32(UINTN Address) {
  return *reinterpret_cast<volatile UINT32*>(Address);
}
UINT64 EFIAPI MmioRead64(UINTN Address) {
  return *reinterpret_cast<volatile UINT64*>(Address);
}
UINT8 EFIAPI MmioWrite8(UINTN Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8*>(Address) = Value;
  return Value;
}
UINT16 EFIAPI MmioWrite16(UINTN Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16*>(Address) = Value;
  return Value;
}
UINT32 EFIAPI MmioWrite32(UINTN Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32*>(Address) = Value;
  return Value;
}
UINT64 EFIAPI MmioWrite64(UINTN Address, UINT64 Value) {
  *reinterpret_cast<volatile UINT64*>(Address) = Value;
  return Value;
}

UINT32 EFIAPI AsmCpuid(UINT32 Index, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 A, B, C, D;
  // ECX is set to 0 because some leaves take a subleaf number there; without it they would answer
  // for whatever ECX held.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(0));
  if (Eax != nullptr) {
    *Eax = A;
  }
  if (Ebx != nullptr) {
    *Ebx = B;
  }
  if (Ecx != nullptr) {
    *Ecx = C;
  }
  if (Edx != nullptr) {
    *Edx = D;
  }
  return Index;
}

UINT64 EFIAPI AsmReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // RDMSR returns its halves in EDX and EAX. High is widened before the shift so that its bits
  // survive: High 1 and Low 2 give 0x100000002.
  return (static_cast<UINT64>(High) << 32) | Low;
}

UINT64 EFIAPI AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)),
                         "d"(static_cast<UINT32>(Value >> 32)));
  return Value;
}

VOID EFIAPI KitBreakpoint(VOID) {
  __asm__ __volatile__("int $3");
}

// Spins on a variable that nothing changes, so a debugger can step out by writing it.
VOID EFIAPI KitHaltForever(VOID) {
  volatile UINTN Index = 0;
  while (Index == 0) {
  }
  for (;;) {
  }
}
}
