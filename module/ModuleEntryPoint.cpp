// Module entry point: revision check, the library constructors in their fixed order,
// the driver entry, and the destructors when the driver entry fails.
#include "Library/AcpiTimerLib.h"
#include "Library/DebugLib.h"
#include "Library/DebugLibConstructors.h"
#include "Library/DxeServicesTableLib.h"
#include "Library/HobLib.h"
#include "Library/SerialPortLib.h"
#include "Library/SetupLib.h"
#include "Library/SysHostPointerLib.h"
#include "Library/SystemInfoLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"
#include "Library/UpiHostDataLib.h"
#include "dmar/DmarDriver.h"

namespace {

typedef EFI_STATUS(EFIAPI* LIBRARY_CONSTRUCTOR)(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE* SystemTable);

enum STATUS_REPORT : UINT8 { ReportEfiError, ReportReturnError };

struct LIBRARY_STEP {
  LIBRARY_CONSTRUCTOR Function;
  STATUS_REPORT Report;
};

constexpr UINT32 _gUefiDriverRevision = 0;

EFI_STATUS EFIAPI NullLibraryConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return EFI_SUCCESS;
}

// The static-pointer-table constructor takes no arguments; this gives it the chain's form.
EFI_STATUS EFIAPI StaticPointerTableConstructor(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE* SystemTable) {
  return LocateStaticPointerTable();
}

// The constructor chain, in the order the libraries depend on each other.
constexpr LIBRARY_STEP mLibraryConstructors[] = {
    {DebugLibRedirectConstructor, ReportEfiError},            // 1 debug output
    {DebugLibMaskConstructor, ReportEfiError},                // 2 debug output
    {SerialPortLibNullConstructor, ReportReturnError},        // 3 serial transport
    {SerialPortLibConstructor, ReportEfiError},               // 4 serial transport
    {UefiBootServicesTableLibConstructor, ReportEfiError},    // 5 boot-services table
    {UefiRuntimeServicesTableLibConstructor, ReportEfiError}, // 6 runtime-services table
    {NullLibraryConstructor, ReportEfiError},                 // 7 (no work)
    {HobLibConstructor, ReportEfiError},                      // 8 HOB list
    {PublishKtiHostData, ReportEfiError},                     // 9 UPI host data
    {AcpiTimerLibConstructor, ReportEfiError},                // 10 ACPI timer
    {LocateSystemInfo, ReportEfiError},                       // 11 system information
    {StaticPointerTableConstructor, ReportReturnError},       // 12 static pointer table
    {DxeServicesTableLibConstructor, ReportEfiError},         // 13 DXE services table
    {SetupLibConstructor, ReportReturnError},                 // 14 setup store
};

constexpr LIBRARY_STEP mLibraryDestructors[] = {
    {DebugLibMaskDestructor, ReportEfiError},
};

template <UINTN Count>
VOID RunLibrarySteps(const LIBRARY_STEP (&Steps)[Count], EFI_HANDLE ImageHandle,
                     EFI_SYSTEM_TABLE* SystemTable) {
  for (const LIBRARY_STEP& Step : Steps) {
    EFI_STATUS Status = Step.Function(ImageHandle, SystemTable);
    if (Step.Report == ReportReturnError) {
      ASSERT_RETURN_ERROR(Status);
    } else {
      ASSERT_EFI_ERROR(Status);
    }
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  if (_gUefiDriverRevision != 0 && SystemTable->Hdr.Revision < _gUefiDriverRevision) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  RunLibrarySteps(mLibraryConstructors, ImageHandle, SystemTable);
  EFI_STATUS Status = DmarDriverEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    RunLibrarySteps(mLibraryDestructors, ImageHandle, SystemTable);
  }
  return Status;
}
