// A stand-in driver for the fault tests, loaded by the simulator as the driver is. It
// publishes DMA_REMAP_PROTOCOL and misbehaves when an insertion's type names a fault:
// at once (traps, loops) or armed for a later call (the fetch, End of DXE).
#include "Guid/SystemTables.h"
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
};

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
  default:
    return EFI_SUCCESS;
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  mBootServices = SystemTable->BootServices;
  return mBootServices->InstallProtocolInterface(&mHandle, &gDmaRemapProtocolGuid,
                                                 EFI_NATIVE_INTERFACE, &mProtocol);
}
