// EFI_CPU_ARCH_PROTOCOL: the processor services of the DXE core, of which the platform
// application uses the interrupt-handler registration.
#pragma once

#include "Uefi/UefiBaseType.h"

inline constexpr EFI_GUID gEfiCpuArchProtocolGuid = {
    0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

typedef INTN EFI_EXCEPTION_TYPE;
constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_BREAKPOINT = 3;

// The processor context at the exception, one pointer whatever the architecture.
union EFI_SYSTEM_CONTEXT {
  VOID* SystemContextX64;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT) == 8);

typedef VOID(EFIAPI* EFI_CPU_INTERRUPT_HANDLER)(EFI_EXCEPTION_TYPE InterruptType,
                                                EFI_SYSTEM_CONTEXT SystemContext);

struct EFI_CPU_ARCH_PROTOCOL;
// A null handler removes the one registered.
typedef EFI_STATUS(EFIAPI* EFI_CPU_REGISTER_INTERRUPT_HANDLER)(
    EFI_CPU_ARCH_PROTOCOL* This, EFI_EXCEPTION_TYPE InterruptType,
    EFI_CPU_INTERRUPT_HANDLER InterruptHandler);

struct EFI_CPU_ARCH_PROTOCOL {
  VOID* FlushDataCache;
  VOID* EnableInterrupt;
  VOID* DisableInterrupt;
  VOID* GetInterruptState;
  VOID* Init;
  EFI_CPU_REGISTER_INTERRUPT_HANDLER RegisterInterruptHandler;
  VOID* GetTimerValue;
  VOID* SetMemoryAttributes;
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
static_assert(OFFSET_OF(EFI_CPU_ARCH_PROTOCOL, RegisterInterruptHandler) == 40);
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72);
