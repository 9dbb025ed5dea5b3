// The system table and the boot- and runtime-service tables, slot by slot in their
// published order. Services this module never calls keep their slot as an untyped pointer.
#pragma once

#include "Uefi/UefiBaseType.h"

// Gives the module its typed view of the firmware: EFI_SYSTEM_TABLE leads to the boot services,
// the runtime services and the configuration table array. Callers go through the function pointers
// in these tables, so a slot's position, not its name, decides which service runs. Untyped slots
// are kept because they hold the later offsets in place, and the assertions check selected offsets
// and sizes.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
// Interrupts are held off at this level, so code that raises to it must be brief and pass the
// value RaiseTPL returned back to RestoreTPL.
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// These are bits joined by OR: a timer event whose function runs when it is signaled has the type
// EVT_TIMER | EVT_NOTIFY_SIGNAL, 0x80000200. The two notify bits exclude each other.
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;

// The order gives the values the firmware expects, from EfiReservedMemoryType at 0 to
// EfiACPIMemoryNVS at 10, so a new name in the middle would change the meaning of those after it.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  // The operating system may reuse this memory once it has read the ACPI tables, whereas
  // EfiACPIMemoryNVS below must be preserved.
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
};

// Decides how AllocatePages reads its Memory argument on input: ignored for AllocateAnyPages, the
// highest acceptable address for AllocateMaxAddress, the exact address for AllocateAddress.
enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
};

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };

enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

constexpr UINTN EFI_PAGE_SIZE = 4096;
// Rounds up: 0 bytes give 0 pages, 4096 give 1, 4097 give 2, and 10472 give 14567 / 4096 = 3. Size
// must not exceed 2^64 - 4096, beyond which the sum wraps and the result is 0.
constexpr UINTN EFI_SIZE_TO_PAGES(UINTN Size) {
  return (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
}

// CRC32 is computed over HeaderSize bytes with the CRC32 field itself taken as 0, so replacing a
// pointer in a table calls for a new checksum.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

typedef VOID(EFIAPI* EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID* Context);

// Boot services.
typedef EFI_TPL(EFIAPI* EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI* EFI_RESTORE_TPL)(EFI_TPL OldTpl);
typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
// Needs the page count again, so whoever allocates pages must keep it; FreePool takes the address
// alone.
typedef EFI_STATUS(EFIAPI* EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FREE_POOL)(VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, VOID* NotifyContext,
                                             EFI_EVENT* Event);
typedef EFI_STATUS(EFIAPI* EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI* EFI_CLOSE_EVENT)(EFI_EVENT Event);
// A handle variable holding null makes the firmware create a new handle and store it there;
// otherwise the interface is added to the given handle.
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE* Handle,
                                                           const EFI_GUID* Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID* Interface);
typedef EFI_STATUS(EFIAPI* EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID* Protocol,
                                                             VOID* Interface);
typedef EFI_STATUS(EFIAPI* EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                VOID** Interface);
// BufferSize is in bytes, capacity in and needed size out; on EFI_BUFFER_TOO_SMALL the caller
// allocates that much and calls again.
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID* Protocol, VOID* SearchKey,
                                              UINTN* BufferSize, EFI_HANDLE* Buffer);
// A null Table removes the entry with this GUID; an existing GUID has its pointer replaced.
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID* Guid, VOID* Table);
// NoHandles is a count, not bytes, and Buffer comes from pool, so the caller releases it with
// FreePool.
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     const EFI_GUID* Protocol, VOID* SearchKey,
                                                     UINTN* NoHandles, EFI_HANDLE** Buffer);
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_PROTOCOL)(const EFI_GUID* Protocol, VOID* Registration,
                                                VOID** Interface);
// The variable arguments are pairs of GUID pointer and interface pointer, ended by a null pointer.
// The terminator must be pointer-sized, as a bare 0 is passed as an int.
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE* Handle, ...);
typedef EFI_STATUS(EFIAPI* EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef VOID(EFIAPI* EFI_COPY_MEM)(VOID* Destination, const VOID* Source, UINTN Length);
// Size comes before Value, the reverse of the C memset order.
typedef VOID(EFIAPI* EFI_SET_MEM)(VOID* Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS(EFIAPI* EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                const VOID* NotifyContext,
                                                const EFI_GUID* EventGroup, EFI_EVENT* Event);

// After the 24-byte header each member takes 8 bytes, so slot n is at 24 + 8n: CreateEventEx, slot
// 43, is at 368 and the table ends at 376.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  VOID* GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  VOID* SetTimer;
  VOID* WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  VOID* CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  VOID* ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  VOID* Reserved;
  VOID* RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  VOID* LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  // Untyped here; LoadedImage.h declares EFI_IMAGE_LOAD and EFI_IMAGE_START, to which this slot
  // and the next are cast before a call.
  VOID* LoadImage;
  VOID* StartImage;
  VOID* Exit;
  VOID* UnloadImage;
  VOID* ExitBootServices;
  VOID* GetNextMonotonicCount;
  VOID* Stall;
  VOID* SetWatchdogTimer;
  VOID* ConnectController;
  VOID* DisconnectController;
  VOID* OpenProtocol;
  VOID* CloseProtocol;
  VOID* OpenProtocolInformation;
  VOID* ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  VOID* CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, SignalEvent) == 104);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == 152);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 368);
static_assert(sizeof(EFI_BOOT_SERVICES) == 376);

// Runtime services.
typedef EFI_STATUS(EFIAPI* EFI_GET_VARIABLE)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32* Attributes, UINTN* DataSize, VOID* Data);

// Follows the same 24 + 8n rule: GetVariable is slot 6, at 72.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID* GetTime;
  VOID* SetTime;
  VOID* GetWakeupTime;
  VOID* SetWakeupTime;
  VOID* SetVirtualAddressMap;
  VOID* ConvertPointer;
  // DataSize is capacity in and data size out, also when the status is EFI_BUFFER_TOO_SMALL.
  EFI_GET_VARIABLE GetVariable;
  VOID* GetNextVariableName;
  VOID* SetVariable;
  VOID* GetNextHighMonotonicCount;
  VOID* ResetSystem;
  VOID* UpdateCapsule;
  VOID* QueryCapsuleCapabilities;
  VOID* QueryVariableInfo;
};
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // Four bytes at offset 32, followed by four of padding so that ConsoleInHandle starts at 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID* ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  // An array of NumberOfTableEntries elements without a terminator; a lookup compares VendorGuid
  // in each. Installing a table can change both fields, so they should be read afresh rather than
  // cached.
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 56);
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104);
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);

constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;  // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL; // "BOOTSERV"
// Stored little-endian, the lowest byte comes first: 52 55 4E 54 53 45 52 56, which reads
// "RUNTSERV".
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;
// Major version in the upper half and minor in the lower, here 0x00020046, so revisions compare as
// plain numbers.
constexpr UINT32 EFI_2_70_SYSTEM_TABLE_REVISION = (2 << 16) | 70;

typedef EFI_STATUS(EFIAPI* EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE* SystemTable);

// DXE services: cached by the module, never called, so every slot stays untyped.
struct EFI_DXE_SERVICES {
  // The header plus 22 pointers come to 24 + 22 * 8 = 200 bytes.
  EFI_TABLE_HEADER Hdr;
  VOID* Services[22];
};
