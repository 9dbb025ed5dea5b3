// Debug output and assertions: messages filtered by error level and sent to the
// platform's debug redirect protocol, the two legacy serial ports and, late in boot, a
// USB serial adapter; assertion reports, the breakpoint and the dead loop; and the
// debug mask protocol on the image handle.
#include "Guid/SystemTables.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteImageLib.h"
#include "Library/DebugLib.h"
#include "Library/DebugLibConstructors.h"
#include "Library/IoLib.h"
#include "Library/PcdLib.h"
#include "Library/PrintLib.h"
#include "Library/SerialPortLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Pi/PiHob.h"
#include "Protocol/DebugMask.h"
#include "Protocol/DebugRedirect.h"
#include "Protocol/SerialIo.h"

namespace {

// Build-time settings.
constexpr CHAR8 mModuleBaseName[] = "DmaRemapDxe";
constexpr UINTN MAX_DEBUG_MESSAGE_LENGTH = 256;

// The USB serial switch: a Boolean dynamic PCD.
constexpr EFI_GUID gUsbSerialSwitchTokenSpaceGuid = {
    0x3DF141BA, 0x47EB, 0x45B3, {0x98, 0xC2, 0x30, 0x41, 0xAF, 0x59, 0xDA, 0x19}};
constexpr UINTN PcdUsbSerialSwitch = 0x50000029;

// Battery-backed CMOS: index port, data port, and the four bytes of the level mask.
constexpr UINTN CMOS_INDEX_PORT = 0x70;
constexpr UINTN CMOS_DATA_PORT = 0x71;
constexpr UINT8 CMOS_DEBUG_MASK_INDEX = 0x7A;

// The dead loop's delay port and its two progress codes.
constexpr UINTN DEAD_LOOP_DELAY_PORT = 0x84;
constexpr UINTN DEAD_LOOP_DELAY_READS = 200000;
constexpr UINTN PROGRESS_CODE_PORT = 0xCB0;
constexpr UINT8 DEAD_LOOP_PROGRESS_CODE = 0xD2;
constexpr UINTN POST_CODE_PORT = 0xE8;
constexpr UINT32 DEAD_LOOP_POST_CODE = 0x4C6F6F70; // "Loop"

// Offset of the data in a GUID extension HOB.
constexpr UINTN GUID_HOB_DATA_OFFSET = 24;

UINT32 mDebugPrintErrorLevel = 0;
BOOLEAN mDebugPrintErrorLevelSettled = FALSE;
DEBUG_REDIRECT_PROTOCOL* mDebugRedirect = nullptr;
BOOLEAN mUsbSerialSwitchRead = FALSE;
BOOLEAN mUsbSerialSwitch = FALSE;

UINT8 ReadCmos(UINT8 Index) {
  IoWrite8(CMOS_INDEX_PORT, Index);
  return IoRead8(CMOS_DATA_PORT);
}

// The mask from the generic-variable GUID HOB, if the HOB list carries one.
VOID SettleMaskFromHob(EFI_SYSTEM_TABLE* SystemTable) {
  const UINT8* Record = nullptr;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(&SystemTable->ConfigurationTable[Index].VendorGuid, &gEfiHobListGuid)) {
      Record = static_cast<const UINT8*>(SystemTable->ConfigurationTable[Index].VendorTable);
      break;
    }
  }
  while (Record != nullptr) {
    const EFI_HOB_GENERIC_HEADER* Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(Record);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return;
    }
    // A record shorter than its header ends the list, as in the Kit's walk (which reports
    // it once the debug output is settled).
    const UINTN HeaderSize = Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION
                                 ? sizeof(EFI_HOB_GUID_TYPE)
                                 : sizeof(EFI_HOB_GENERIC_HEADER);
    if (Header->HobLength < HeaderSize) {
      return;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        Header->HobLength >= GUID_HOB_DATA_OFFSET + sizeof(UINT32) &&
        CompareGuid(&reinterpret_cast<const EFI_HOB_GUID_TYPE*>(Record)->Name,
                    &gEfiGenericVariableGuid)) {
      mDebugPrintErrorLevel = ReadUnaligned32(Record + GUID_HOB_DATA_OFFSET);
      mDebugPrintErrorLevelSettled = TRUE;
      return;
    }
    Record += Header->HobLength;
  }
}

// The first Serial I/O instance of the USB serial device type, or null.
EFI_SERIAL_IO_PROTOCOL* FindUsbSerial(EFI_BOOT_SERVICES* BootServices) {
  UINTN HandleCount = 0;
  EFI_HANDLE* Handles = nullptr;
  EFI_STATUS Status = BootServices->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid,
                                                       nullptr, &HandleCount, &Handles);
  if (EFI_ERROR(Status) || Handles == nullptr) {
    return nullptr;
  }
  EFI_SERIAL_IO_PROTOCOL* Found = nullptr;
  for (UINTN Index = 0; Index < HandleCount && Found == nullptr; Index++) {
    EFI_SERIAL_IO_PROTOCOL* SerialIo = nullptr;
    Status = BootServices->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid,
                                          reinterpret_cast<VOID**>(&SerialIo));
    if (!EFI_ERROR(Status) && SerialIo != nullptr && SerialIo->DeviceTypeGuid != nullptr &&
        CompareGuid(SerialIo->DeviceTypeGuid, &gUsbSerialDeviceTypeGuid)) {
      Found = SerialIo;
    }
  }
  BootServices->FreePool(Handles);
  return Found;
}

// Sends one formatted message (NUL included) to the USB serial adapter, when the
// console is up and the switch allows it.
VOID WriteUsbSerial(CHAR8* Message, UINTN Length) {
  EFI_SYSTEM_TABLE* SystemTable = mDebugSystemTable;
  if (SystemTable == nullptr || SystemTable->ConsoleOutHandle == nullptr) {
    return;
  }
  // The switch is read through the PCD library, which needs the boot-services table of
  // constructor 5; until then the switch is left unread.
  if (gBS == nullptr) {
    return;
  }
  if (!mUsbSerialSwitchRead) {
    // Marked first: a failing PCD read reports an assertion, which comes back here.
    mUsbSerialSwitchRead = TRUE;
    mUsbSerialSwitch = LibPcdGetExBool(&gUsbSerialSwitchTokenSpaceGuid, PcdUsbSerialSwitch);
  }
  if (!mUsbSerialSwitch) {
    return;
  }
  EFI_SERIAL_IO_PROTOCOL* SerialIo = FindUsbSerial(SystemTable->BootServices);
  if (SerialIo == nullptr) {
    return;
  }
  UINTN Size = Length + 1;
  SerialIo->Write(SerialIo, &Size, Message);
}

EFI_STATUS EFIAPI GetDebugMask(EFI_DEBUG_MASK_PROTOCOL* This, UINTN* CurrentDebugMask) {
  if (CurrentDebugMask == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *CurrentDebugMask = mDebugPrintErrorLevel;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetDebugMask(EFI_DEBUG_MASK_PROTOCOL* This, UINTN NewDebugMask) {
  mDebugPrintErrorLevel = static_cast<UINT32>(NewDebugMask);
  return EFI_SUCCESS;
}

EFI_DEBUG_MASK_PROTOCOL mDebugMaskProtocol = {EFI_DEBUG_MASK_REVISION, GetDebugMask, SetDebugMask};

} // namespace

extern "C" {

EFI_SYSTEM_TABLE* mDebugSystemTable = nullptr;

// Each sink has its own level test; the message is formatted at most once.
VOID DebugVPrint(UINTN ErrorLevel, const CHAR8* Format, VA_LIST VaListMarker) {
  ASSERT(Format != NULL);
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  UINTN Length = 0;
  BOOLEAN Formatted = FALSE;
  if (mDebugRedirect != nullptr && (ErrorLevel & mDebugRedirect->GetMask(0)) != 0) {
    Length = AsciiVSPrint(Buffer, sizeof(Buffer), Format, VaListMarker);
    Formatted = TRUE;
    mDebugRedirect->Write(Buffer, Length);
  }
  if ((ErrorLevel & GetDebugPrintErrorLevel()) == 0) {
    return;
  }
  if (!Formatted) {
    Length = AsciiVSPrint(Buffer, sizeof(Buffer), Format, VaListMarker);
  }
  SerialPortWrite(reinterpret_cast<const UINT8*>(Buffer), Length);
  WriteUsbSerial(Buffer, Length);
}

VOID DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  DebugVPrint(ErrorLevel, Format, Marker);
  VA_END(Marker);
}

VOID EFIAPI DebugAssert(const CHAR8* FileName, UINTN LineNumber, const CHAR8* Description) {
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  UINTN Length = AsciiSPrint(Buffer, sizeof(Buffer), "ASSERT [%a] %a(%d): %a\n", mModuleBaseName,
                             FileName, static_cast<INT32>(LineNumber), Description);
  SerialPortWrite(reinterpret_cast<const UINT8*>(Buffer), Length);
  if ((PcdDebugPropertyMask & DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED) != 0) {
    CpuBreakpoint();
  } else if ((PcdDebugPropertyMask & DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED) != 0) {
    CpuDeadLoop();
  }
}

BOOLEAN EFIAPI DebugAssertEnabled(VOID) {
  return (PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0;
}
BOOLEAN EFIAPI DebugPrintEnabled(VOID) {
  return (PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_PRINT_ENABLED) != 0;
}
BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel) {
  return (ErrorLevel & PcdFixedDebugPrintErrorLevel) != 0;
}

// Settles the mask at the first chance at TPL_CALLBACK or below; from CMOS when neither
// the HOB nor SetDebugMask gave one.
UINT32 EFIAPI GetDebugPrintErrorLevel(VOID) {
  EFI_SYSTEM_TABLE* SystemTable = mDebugSystemTable;
  if (SystemTable == nullptr || mDebugPrintErrorLevelSettled) {
    return mDebugPrintErrorLevel;
  }
  EFI_TPL CurrentTpl = SystemTable->BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  SystemTable->BootServices->RestoreTPL(CurrentTpl);
  if (CurrentTpl > TPL_CALLBACK) {
    return mDebugPrintErrorLevel;
  }
  mDebugPrintErrorLevelSettled = TRUE;
  if (mDebugPrintErrorLevel == 0) {
    UINT32 Mask = 0;
    for (UINT8 Index = 0; Index < 4; Index++) {
      Mask |= static_cast<UINT32>(ReadCmos(CMOS_DEBUG_MASK_INDEX + Index)) << (8 * Index);
    }
    mDebugPrintErrorLevel = Mask;
  }
  return mDebugPrintErrorLevel;
}

VOID EFIAPI CpuBreakpoint(VOID) {
  KitBreakpoint();
}

VOID EFIAPI CpuDeadLoop(VOID) {
  for (UINTN Index = 0; Index < DEAD_LOOP_DELAY_READS; Index++) {
    IoRead8(DEAD_LOOP_DELAY_PORT);
  }
  IoWrite8(PROGRESS_CODE_PORT, DEAD_LOOP_PROGRESS_CODE);
  IoWrite32(POST_CODE_PORT, DEAD_LOOP_POST_CODE);
  KitHaltForever();
}

EFI_STATUS EFIAPI DebugLibRedirectConstructor(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = SystemTable->BootServices->LocateProtocol(
      &gDebugRedirectProtocolGuid, nullptr, reinterpret_cast<VOID**>(&mDebugRedirect));
  if (EFI_ERROR(Status)) {
    mDebugRedirect = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DebugLibMaskConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  mDebugPrintErrorLevel = 0;
  if (SystemTable->NumberOfTableEntries != 0 && SystemTable->ConfigurationTable != nullptr) {
    SettleMaskFromHob(SystemTable);
  }
  mDebugSystemTable = SystemTable;
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = SystemTable->BootServices->InstallMultipleProtocolInterfaces(
      &Handle, &gEfiDebugMaskProtocolGuid, &mDebugMaskProtocol, nullptr);
  GetDebugPrintErrorLevel();
  return Status;
}

EFI_STATUS EFIAPI DebugLibMaskDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return SystemTable->BootServices->UninstallMultipleProtocolInterfaces(
      ImageHandle, &gEfiDebugMaskProtocolGuid, &mDebugMaskProtocol, nullptr);
}
}
