// HOST_BRIDGE: how the host image reaches the simulated machine. The simulator hands
// one to each loaded image (KitHostAttach) before calling its entry point; Kit/Host
// routes port and MMIO access, MSRs, CPUID, the breakpoint and the halt through it.
#pragma once

#include "Uefi/UefiBaseType.h"

constexpr UINT32 HOST_BRIDGE_REVISION = 2;

struct HOST_BRIDGE {
  UINT32 Revision;
  // Port access: an entry per width with the signature of the Kit routine of its name,
  // which then passes the call straight on.
  UINT8(EFIAPI* IoRead8)(UINT16 Port);
  UINT16(EFIAPI* IoRead16)(UINT16 Port);
  UINT32(EFIAPI* IoRead32)(UINT16 Port);
  UINT8(EFIAPI* IoWrite8)(UINT16 Port, UINT8 Value);
  UINT16(EFIAPI* IoWrite16)(UINT16 Port, UINT16 Value);
  UINT32(EFIAPI* IoWrite32)(UINT16 Port, UINT32 Value);
  UINT64(EFIAPI* MmioRead)(UINT64 Address, UINT8 Width);
  VOID(EFIAPI* MmioWrite)(UINT64 Address, UINT8 Width, UINT64 Value);
  UINT64(EFIAPI* ReadMsr)(UINT32 Index);
  VOID(EFIAPI* WriteMsr)(UINT32 Index, UINT64 Value);
  VOID(EFIAPI* Cpuid)(UINT32 Leaf, UINT32 Registers[4]);
  VOID(EFIAPI* Breakpoint)(VOID);
  VOID(EFIAPI* Halt)(VOID); // does not return to the image
};

extern "C" {
VOID EFIAPI KitHostAttach(const HOST_BRIDGE* Bridge);
}
