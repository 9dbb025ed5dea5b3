// A stand-in driver for the fault tests, loaded by the simulator as the driver is. It
// publishes DMA_REMAP_PROTOCOL and misbehaves when an insertion's type names a fault:
// at once (traps, loops, overflows, calls that end the process) or armed for a later call
// (the fetch, End of DXE, the silicon queries). It imports nothing: what a C library would
// do (abort, exit, fork, a thread) it does by raw system calls.
#include "Guid/SystemTables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/CpuAndRevisionLib.h"
#include "Library/IoLib.h"
#include "Protocol/DmaRemap.h"
#include "Protocol/PlatformAttribute.h"
#include "Protocol/Tcg2Protocol.h"
#include "Uefi/UefiSystemTable.h"

namespace {

enum FAULT_TYPE : UINT32 {
  FAULT_FETCH_RETURNS_LOW_ADDRESS = 0xFA01, // GetDmarTable: Success with the address 0x10
  FAULT_RECORD_FUNCTION_WILD = 0xFA02,      // the record's GetDmarTable becomes 0x10
  FAULT_RECORD_AT_LOW_ADDRESS = 0xFA03,     // the protocol is installed again at 0x10
  FAULT_ILLEGAL_INSTRUCTION = 0xFA04,
  FAULT_DIVIDE_BY_ZERO = 0xFA05,
  FAULT_ENDLESS_LOOP = 0xFA06,      // spins in its own code
  FAULT_ENDLESS_PORT_LOOP = 0xFA07, // spins reading a port
  FAULT_WILD_WRITE_AT_END_OF_DXE = 0xFA08,
  FAULT_CALL_LOW_ADDRESS = 0xFA09, // calls a function at 0x10
  // Services handed 0x10 where they write or read the driver's memory:
  FAULT_LOCATE_PROTOCOL_OUT_LOW = 0xFA0A, // LocateProtocol's Interface
  FAULT_HASH_EVENT_LOW = 0xFA0B,          // the TCG2 HashLogExtendEvent's event record
  FAULT_ATTRIBUTE_BUFFER_LOW = 0xFA0C,    // GetAttribute's Buffer, for a value in the store
  // Past the end of a 16-byte pool buffer: by 8 bytes in its own code, by 2^40 through SetMem.
  FAULT_POOL_OVERFLOW_BY_8 = 0xFA0D,
  FAULT_POOL_SETMEM_2_40 = 0xFA0E,
  FAULT_SERVICE_CALL_LOOP = 0xFA0F,   // allocates and frees, forever
  FAULT_END_OF_DXE_AGAIN = 0xFA10,    // each End-of-DXE callback signals a new End-of-DXE event
  FAULT_BAD_REVISION_RECORD = 0xFA11, // GetCpuAndRevisionInfoPointer returns 0x10
  // What ends the process the driver runs in, as raw system calls.
  FAULT_ABORT = 0xFA12,         // kill(getpid(), SIGABRT)
  FAULT_EXIT = 0xFA13,          // exit_group(0)
  FAULT_PAUSE = 0xFA14,         // sleeps for good, using no CPU time
  FAULT_FORK = 0xFA15,          // two children that spin, one in a session of its own; returns
  FAULT_THREAD_FAULTS = 0xFA16, // a thread of its own writes to 0x10
};

UINT32 Hidden(UINT32 Value);

// Raw system calls: the image links no C library.
long Syscall(long Number, long A = 0, long B = 0, long C = 0) {
  long Result;
  asm volatile("syscall"
               : "=a"(Result)
               : "a"(Number), "D"(A), "S"(B), "d"(C)
               : "rcx", "r11", "memory");
  return Result;
}
constexpr long SYS_PAUSE = 34, SYS_GETPID = 39, SYS_CLONE = 56, SYS_FORK = 57, SYS_KILL = 62,
               SYS_SETSID = 112, SYS_EXIT_GROUP = 231;
constexpr long SIGNAL_ABORT = 6;

[[noreturn]] VOID Spin() {
  for (;;) {
    asm volatile("pause");
  }
}

// A thread of the image's own (clone with the process's memory, no C library): it writes
// to 0x10 at once.
alignas(16) UINT8 mThreadStack[64 * 1024];
[[noreturn]] VOID ThreadBody() {
  *reinterpret_cast<volatile UINT32*>(Hidden(0x10)) = 1;
  Spin();
}
VOID StartFaultingThread() {
  constexpr long Flags = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000 | 0x40000; // VM FS FILES
  // SIGHAND THREAD SYSVSEM
  register long Tls asm("r10") = 0;
  register long Child asm("r8") = 0;
  long Result;
  asm volatile("syscall\n"
               "testq %%rax, %%rax\n"
               "jnz 1f\n"
               "callq *%%rbx\n" // the new thread, on its own stack
               "ud2\n"
               "1:\n"
               : "=a"(Result)
               : "a"(SYS_CLONE), "D"(Flags), "S"(mThreadStack + sizeof(mThreadStack)), "d"(0),
                 "r"(Tls), "r"(Child), "b"(&ThreadBody)
               : "rcx", "r11", "memory");
}

BOOLEAN mBadRevisionRecord = FALSE;

constexpr UINTN LOW_ADDRESS = 0x10;

EFI_BOOT_SERVICES* mBootServices = nullptr;
EFI_HANDLE mHandle = nullptr;
BOOLEAN mFetchReturnsLowAddress = FALSE;
UINT8 mTable[48] = {'D', 'M', 'A', 'R', 48};

EFI_STATUS EFIAPI GetTable(DMA_REMAP_PROTOCOL* This, VOID** TableAddress);
EFI_STATUS EFIAPI Insert(DMA_REMAP_PROTOCOL* This, UINT32 Type, const VOID* Record);

DMA_REMAP_PROTOCOL mProtocol = {1, 1, 0, 0, 0, 0, Insert, GetTable};

EFI_STATUS EFIAPI GetTable(DMA_REMAP_PROTOCOL* This, VOID** TableAddress) {
  *TableAddress = mFetchReturnsLowAddress ? reinterpret_cast<VOID*>(LOW_ADDRESS) : mTable;
  return EFI_SUCCESS;
}

// Signals End of DXE again from its own callback, for good.
VOID EFIAPI SignalEndOfDxeAgain(EFI_EVENT Event, VOID* Context) {
  EFI_EVENT Again = nullptr;
  mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalEndOfDxeAgain, nullptr,
                               &gEfiEndOfDxeEventGroupGuid, &Again);
  mBootServices->SignalEvent(Again);
}

VOID EFIAPI WriteLowAddress(EFI_EVENT Event, VOID* Context) {
  UINTN Address = LOW_ADDRESS;
  asm volatile("" : "+r"(Address));
  *reinterpret_cast<volatile UINT32*>(Address) = 1;
}

// Opaque to the compiler, so that it keeps the faulting operations as written.
UINT32 Hidden(UINT32 Value) {
  asm volatile("" : "+r"(Value));
  return Value;
}

EFI_STATUS EFIAPI Insert(DMA_REMAP_PROTOCOL* This, UINT32 Type, const VOID* Record) {
  switch (Type) {
  case FAULT_FETCH_RETURNS_LOW_ADDRESS:
    mFetchReturnsLowAddress = TRUE;
    return EFI_SUCCESS;
  case FAULT_RECORD_FUNCTION_WILD:
    mProtocol.GetDmarTable = reinterpret_cast<DMA_REMAP_GET_DMAR_TABLE>(LOW_ADDRESS);
    return EFI_SUCCESS;
  case FAULT_RECORD_AT_LOW_ADDRESS:
    mBootServices->UninstallProtocolInterface(mHandle, &gDmaRemapProtocolGuid, &mProtocol);
    mHandle = nullptr; // its last protocol gone, the handle is gone too
    return mBootServices->InstallProtocolInterface(&mHandle, &gDmaRemapProtocolGuid,
                                                   EFI_NATIVE_INTERFACE,
                                                   reinterpret_cast<VOID*>(LOW_ADDRESS));
  case FAULT_ILLEGAL_INSTRUCTION:
    __builtin_trap();
  case FAULT_DIVIDE_BY_ZERO: {
    // A division instruction itself: the compiler's checks of its own divisions would
    // catch the fault before the processor does.
    UINT32 Quotient = Hidden(1), Divisor = Hidden(0), Remainder = 0;
    asm volatile("divl %2" : "+a"(Quotient), "+d"(Remainder) : "r"(Divisor));
    return Quotient;
  }
  case FAULT_ENDLESS_LOOP:
    for (;;) {
      asm volatile("");
    }
  case FAULT_ENDLESS_PORT_LOOP:
    for (;;) {
      IoRead8(0x80);
    }
  case FAULT_WILD_WRITE_AT_END_OF_DXE: {
    EFI_EVENT Event = nullptr;
    return mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WriteLowAddress, nullptr,
                                        &gEfiEndOfDxeEventGroupGuid, &Event);
  }
  case FAULT_CALL_LOW_ADDRESS: {
    UINTN Function = LOW_ADDRESS;
    asm volatile("" : "+r"(Function));
    reinterpret_cast<VOID(EFIAPI*)(VOID)>(Function)();
    return EFI_SUCCESS;
  }
  case FAULT_LOCATE_PROTOCOL_OUT_LOW:
    return mBootServices->LocateProtocol(&gDmaRemapProtocolGuid, nullptr,
                                         reinterpret_cast<VOID**>(LOW_ADDRESS));
  case FAULT_HASH_EVENT_LOW: {
    EFI_TCG2_PROTOCOL* Tcg2 = nullptr;
    EFI_STATUS Status = mBootServices->LocateProtocol(&gEfiTcg2ProtocolGuid, nullptr,
                                                      reinterpret_cast<VOID**>(&Tcg2));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    return Tcg2->HashLogExtendEvent(Tcg2, 0, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(mTable),
                                    sizeof(mTable), reinterpret_cast<EFI_TCG2_EVENT*>(LOW_ADDRESS));
  }
  case FAULT_ATTRIBUTE_BUFFER_LOW: {
    PLATFORM_ATTRIBUTE_PROTOCOL* Attributes = nullptr;
    EFI_STATUS Status = mBootServices->LocateProtocol(&gPlatformAttributeProtocolGuid, nullptr,
                                                      reinterpret_cast<VOID**>(&Attributes));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT32 Flags = 0;
    UINT16 Size = sizeof(mTable);
    return Attributes->GetAttribute(Attributes, &gPlatformAttributeNamespaceGuid, u"FaultValue",
                                    &Flags, &Size, reinterpret_cast<VOID*>(LOW_ADDRESS));
  }
  case FAULT_POOL_OVERFLOW_BY_8:
  case FAULT_POOL_SETMEM_2_40: {
    VOID* Buffer = nullptr;
    EFI_STATUS Status = mBootServices->AllocatePool(EfiBootServicesData, 16, &Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Type == FAULT_POOL_OVERFLOW_BY_8) {
      CopyMem(static_cast<UINT8*>(Buffer) + 8, mTable, 16);
    } else {
      mBootServices->SetMem(Buffer, UINTN{1} << 40, 0);
    }
    return EFI_SUCCESS;
  }
  case FAULT_SERVICE_CALL_LOOP:
    for (;;) {
      VOID* Buffer = nullptr;
      mBootServices->AllocatePool(EfiBootServicesData, 16, &Buffer);
      mBootServices->FreePool(Buffer);
    }
  case FAULT_END_OF_DXE_AGAIN: {
    EFI_EVENT Event = nullptr;
    return mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalEndOfDxeAgain,
                                        nullptr, &gEfiEndOfDxeEventGroupGuid, &Event);
  }
  case FAULT_BAD_REVISION_RECORD:
    mBadRevisionRecord = TRUE;
    return EFI_SUCCESS;
  case FAULT_ABORT:
    Syscall(SYS_KILL, Syscall(SYS_GETPID), SIGNAL_ABORT);
    Spin();
  case FAULT_EXIT:
    Syscall(SYS_EXIT_GROUP, 0);
    Spin();
  case FAULT_PAUSE:
    for (;;) {
      Syscall(SYS_PAUSE);
    }
  case FAULT_FORK:
    if (Syscall(SYS_FORK) == 0) {
      Spin();
    }
    if (Syscall(SYS_FORK) == 0) {
      Syscall(SYS_SETSID);
      Spin();
    }
    return EFI_SUCCESS;
  case FAULT_THREAD_FAULTS:
    StartFaultingThread();
    Spin();
  default:
    return EFI_SUCCESS;
  }
}

} // namespace

// The silicon queries a platform driver asks: a platform of no sockets, whose processor
// record is missing or, once armed, at 0x10.
extern "C" {
BOOLEAN EFIAPI IsSocketPresent(UINT8 Socket) {
  return FALSE;
}
UINT8 EFIAPI CountPresentSockets(VOID) {
  return 0;
}
UINT8 EFIAPI IsHbmPresent(VOID) {
  return 0;
}
UINT8 EFIAPI GetBootSocketId(VOID) {
  return 0;
}
CPU_AND_REVISION_INFO* EFIAPI GetCpuAndRevisionInfoPointer(VOID) {
  return mBadRevisionRecord ? reinterpret_cast<CPU_AND_REVISION_INFO*>(Hidden(LOW_ADDRESS))
                            : nullptr;
}
BOOLEAN EFIAPI IsCpuAndRevision(UINT8 CpuType, UINT16 Revision) {
  return FALSE;
}
UINT8 EFIAPI GetIioPerSocketCount(VOID) {
  return 0;
}
UINT8 EFIAPI GetCpuPresence(VOID) {
  return 0;
}
UINT8 EFIAPI Is3rd4thCpuPresent(VOID) {
  return 0;
}
UINT64 EFIAPI GetPerformanceCounterFrequency(VOID) {
  return 1000000;
}
// The setup cache a report reads: nothing cached (BadSetupCache.so's leads nowhere).
UINT8* mSetupStructureAddress[11] = {};
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  mBootServices = SystemTable->BootServices;
  return mBootServices->InstallProtocolInterface(&mHandle, &gDmaRemapProtocolGuid,
                                                 EFI_NATIVE_INTERFACE, &mProtocol);
}
