// Debug output and assertions. The macros test the enables before any formatting,
// and stringize their expression after macro expansion, so ASSERT (p != NULL) reports
// "p != ((void *) 0)". The enables are build-time settings, which the macros test as
// constants: a check that holds costs no call.
#pragma once

#include "Uefi/UefiBaseType.h"

// Filters debug prints and assertions against build-time masks, then calls the debug library for
// what remains. DEBUG checks the print property and passes its parenthesized list to
// DEBUG_PRINT_LEVEL, which checks the level and calls DebugPrint. ASSERT and the two status forms
// test their condition in place and reach DebugAssert when it fails, the status forms printing the
// status through DEBUG beforehand.
#define DEBUG_INIT 0x00000001
#define DEBUG_WARN 0x00000002
#define DEBUG_LOAD 0x00000004
#define DEBUG_FS 0x00000008
#define DEBUG_POOL 0x00000010
#define DEBUG_PAGE 0x00000020
#define DEBUG_INFO 0x00000040
#define DEBUG_DISPATCH 0x00000080
#define DEBUG_VARIABLE 0x00000100
#define DEBUG_BM 0x00000400
#define DEBUG_BLKIO 0x00001000
#define DEBUG_NET 0x00004000
#define DEBUG_UNDI 0x00010000
#define DEBUG_LOADFILE 0x00020000
#define DEBUG_EVENT 0x00080000
#define DEBUG_GCD 0x00100000
#define DEBUG_CACHE 0x00200000
#define DEBUG_VERBOSE 0x00400000
// Too large for int, so the literal is unsigned and widens to a 64-bit UINTN without sign
// extension.
#define DEBUG_ERROR 0x80000000

// Debug property mask bits.
#define DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED 0x01
#define DEBUG_PROPERTY_DEBUG_PRINT_ENABLED 0x02
#define DEBUG_PROPERTY_DEBUG_CODE_ENABLED 0x04
#define DEBUG_PROPERTY_CLEAR_MEMORY_ENABLED 0x08
#define DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED 0x10
// The one property left clear in the 0x1F mask below, which is 0x01 + 0x02 + 0x04 + 0x08 + 0x10.
#define DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED 0x20

// Build-time settings of the debug library.
inline constexpr UINT8 PcdDebugPropertyMask = 0x1F;
// With all 32 bits set, the build-time level test passes any level that has a bit in the low 32;
// clearing a bit here removes prints that carry that level alone.
inline constexpr UINT32 PcdFixedDebugPrintErrorLevel = 0xFFFFFFFF;

extern "C" {
VOID DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...);
VOID DebugVPrint(UINTN ErrorLevel, const CHAR8* Format, VA_LIST VaListMarker);
VOID EFIAPI DebugAssert(const CHAR8* FileName, UINTN LineNumber, const CHAR8* Description);
BOOLEAN EFIAPI DebugAssertEnabled(VOID);
BOOLEAN EFIAPI DebugPrintEnabled(VOID);
BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel);
UINT32 EFIAPI GetDebugPrintErrorLevel(VOID);
VOID EFIAPI CpuBreakpoint(VOID);
VOID EFIAPI CpuDeadLoop(VOID);
}

// The # operator takes its operand unexpanded, so the extra level lets a macro given to
// KIT_STRINGIZE expand before it becomes text.
#define KIT_STRINGIZE_(Text) #Text
#define KIT_STRINGIZE(Text) KIT_STRINGIZE_(Text)

// PrintLevel is used twice, in the test and in the call, so it must have no side effects. The
// do/while wrapper makes the macro one statement that still fits an unbraced if/else.
#define DEBUG_PRINT_LEVEL(PrintLevel, ...)                                                         \
  do {                                                                                             \
    if ((PcdFixedDebugPrintErrorLevel & (PrintLevel)) != 0) {                                      \
      DebugPrint(PrintLevel, __VA_ARGS__);                                                         \
    }                                                                                              \
  } while (FALSE)

// Call it with double parentheses: DEBUG ((DEBUG_INFO, "n=%d\n", 5)) becomes DEBUG_PRINT_LEVEL
// (DEBUG_INFO, "n=%d\n", 5), where 0x40 passes the level mask and DebugPrint gets all three
// arguments.
#define DEBUG(Expression)                                                                          \
  do {                                                                                             \
    if ((PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_PRINT_ENABLED) != 0) {                        \
      DEBUG_PRINT_LEVEL Expression;                                                                \
    }                                                                                              \
  } while (FALSE)

// __FILE__ and __LINE__ expand where the outermost macro is used, so the report names the line of
// the failing check and not this header.
#define DEBUG_ASSERT_REPORT(Expression) DebugAssert(__FILE__, __LINE__, KIT_STRINGIZE(Expression))

// Expression does not run when the assert property is clear, so keep needed side effects out of
// it. DebugAssert is not declared noreturn, so code after an ASSERT must not count on the
// condition having held.
#define ASSERT(Expression)                                                                         \
  do {                                                                                             \
    if ((PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0) {                       \
      if (!(Expression)) {                                                                         \
        DEBUG_ASSERT_REPORT(Expression);                                                           \
      }                                                                                            \
    }                                                                                              \
  } while (FALSE)

// A failing StatusParameter is evaluated again for the print, so pass a variable and not a call.
// The print comes first because DebugAssert receives just the text of the expression, not the
// status value.
#define ASSERT_EFI_ERROR(StatusParameter)                                                          \
  do {                                                                                             \
    if ((PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0) {                       \
      if (EFI_ERROR(StatusParameter)) {                                                            \
        DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter));               \
        DEBUG_ASSERT_REPORT(!EFI_ERROR(StatusParameter));                                          \
      }                                                                                            \
    }                                                                                              \
  } while (FALSE)

// The same sequence for RETURN_STATUS values, with the same need for an argument that can be
// evaluated twice.
#define ASSERT_RETURN_ERROR(StatusParameter)                                                       \
  do {                                                                                             \
    if ((PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0) {                       \
      if (RETURN_ERROR(StatusParameter)) {                                                         \
        DEBUG((DEBUG_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", StatusParameter));            \
        DEBUG_ASSERT_REPORT(!RETURN_ERROR(StatusParameter));                                       \
      }                                                                                            \
    }                                                                                              \
  } while (FALSE)
