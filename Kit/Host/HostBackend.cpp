// Host backend of the Kit: every hardware access goes through the HOST_BRIDGE that the
// simulator handed to this image before its entry point ran.
#include "HostBridge.h"
#include "Library/BaseLib.h"
#include "Library/IoLib.h"

namespace {
const HOST_BRIDGE* mBridge = nullptr;

// Without a bridge the image behaves like a bus with nothing on it.
UINT64 MemoryRead(UINTN Address, UINT8 Width) {
  return mBridge != nullptr ? mBridge->MmioRead(Address, Width) : ~0ULL;
}
void MemoryWrite(UINTN Address, UINT8 Width, UINT64 Value) {
  if (mBridge != nullptr) {
    mBridge->MmioWrite(Address, Width, Value);
  }
}
} // namespace

extern "C" {

VOID EFIAPI KitHostAttach(const HOST_BRIDGE* Bridge) {
  mBridge = Bridge;
}

// The port routines pass the call on to the bridge's entry of the same signature (a jump,
// not a call of their own).
UINT8 EFIAPI IoRead8(UINTN Port) {
  return mBridge != nullptr ? mBridge->IoRead8(static_cast<UINT16>(Port)) : 0xFF;
}
UINT16 EFIAPI IoRead16(UINTN Port) {
  return mBridge != nullptr ? mBridge->IoRead16(static_cast<UINT16>(Port)) : 0xFFFF;
}
UINT32 EFIAPI IoRead32(UINTN Port) {
  return mBridge != nullptr ? mBridge->IoRead32(static_cast<UINT16>(Port)) : 0xFFFFFFFF;
}
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value) {
  return mBridge != nullptr ? mBridge->IoWrite8(static_cast<UINT16>(Port), Value) : Value;
}
UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value) {
  return mBridge != nullptr ? mBridge->IoWrite16(static_cast<UINT16>(Port), Value) : Value;
}
UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value) {
  return mBridge != nullptr ? mBridge->IoWrite32(static_cast<UINT16>(Port), Value) : Value;
}

UINT8 EFIAPI MmioRead8(UINTN Address) {
  return static_cast<UINT8>(MemoryRead(Address, 1));
}
UINT16 EFIAPI MmioRead16(UINTN Address) {
  return static_cast<UINT16>(MemoryRead(Address, 2));
}
UINT32 EFIAPI MmioRead32(UINTN Address) {
  return static_cast<UINT32>(MemoryRead(Address, 4));
}
UINT64 EFIAPI MmioRead64(UINTN Address) {
  return MemoryRead(Address, 8);
}
UINT8 EFIAPI MmioWrite8(UINTN Address, UINT8 Value) {
  MemoryWrite(Address, 1, Value);
  return Value;
}
UINT16 EFIAPI MmioWrite16(UINTN Address, UINT16 Value) {
  MemoryWrite(Address, 2, Value);
  return Value;
}
UINT32 EFIAPI MmioWrite32(UINTN Address, UINT32 Value) {
  MemoryWrite(Address, 4, Value);
  return Value;
}
UINT64 EFIAPI MmioWrite64(UINTN Address, UINT64 Value) {
  MemoryWrite(Address, 8, Value);
  return Value;
}

UINT32 EFIAPI AsmCpuid(UINT32 Index, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 Registers[4] = {0, 0, 0, 0};
  if (mBridge != nullptr) {
    mBridge->Cpuid(Index, Registers);
  }
  UINT32* Outputs[4] = {Eax, Ebx, Ecx, Edx};
  for (int Index2 = 0; Index2 < 4; Index2++) {
    if (Outputs[Index2] != nullptr) {
      *Outputs[Index2] = Registers[Index2];
    }
  }
  return Index;
}

UINT64 EFIAPI AsmReadMsr64(UINT32 Index) {
  return mBridge != nullptr ? mBridge->ReadMsr(Index) : 0;
}

UINT64 EFIAPI AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  if (mBridge != nullptr) {
    mBridge->WriteMsr(Index, Value);
  }
  return Value;
}

VOID EFIAPI KitBreakpoint(VOID) {
  if (mBridge != nullptr) {
    mBridge->Breakpoint();
  }
}

VOID EFIAPI KitHaltForever(VOID) {
  if (mBridge != nullptr) {
    mBridge->Halt();
  }
  for (;;) {
  }
}
}
