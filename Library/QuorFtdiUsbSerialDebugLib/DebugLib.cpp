// Debug output and assertions (interim form): messages and assertion lines are
// formatted with the Kit printer and written to the COM1 data port.
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Library/DebugLibConstructors.h"
#include "Library/IoLib.h"
#include "Library/PrintLib.h"

namespace {
constexpr CHAR8 mModuleBaseName[] = "DmaRemapDxe";
constexpr UINTN MAX_DEBUG_MESSAGE_LENGTH = 256;
constexpr UINT8 PcdDebugPropertyMask = 0x1F;
constexpr UINT32 PcdFixedDebugPrintErrorLevel = 0xFFFFFFFF;
constexpr UINTN COM1_DATA_PORT = 0x3F8;

VOID WriteText(const CHAR8* Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    IoWrite8(COM1_DATA_PORT, static_cast<UINT8>(Text[Index]));
  }
}
} // namespace

extern "C" {

EFI_STATUS EFIAPI DebugLibRedirectConstructor(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE* SystemTable) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DebugLibMaskConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DebugLibMaskDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return EFI_SUCCESS;
}

VOID DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  DebugVPrint(ErrorLevel, Format, Marker);
  VA_END(Marker);
}

VOID DebugVPrint(UINTN ErrorLevel, const CHAR8* Format, VA_LIST VaListMarker) {
  ASSERT(Format != NULL);
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  UINTN Length = AsciiVSPrint(Buffer, sizeof(Buffer), Format, VaListMarker);
  WriteText(Buffer, Length);
}

VOID EFIAPI DebugAssert(const CHAR8* FileName, UINTN LineNumber, const CHAR8* Description) {
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  UINTN Length = AsciiSPrint(Buffer, sizeof(Buffer), "ASSERT [%a] %a(%d): %a\n", mModuleBaseName,
                             FileName, static_cast<INT32>(LineNumber), Description);
  WriteText(Buffer, Length);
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
UINT32 EFIAPI GetDebugPrintErrorLevel(VOID) { return PcdFixedDebugPrintErrorLevel; }

VOID EFIAPI CpuBreakpoint(VOID) { KitBreakpoint(); }
VOID EFIAPI CpuDeadLoop(VOID) { KitHaltForever(); }
}
