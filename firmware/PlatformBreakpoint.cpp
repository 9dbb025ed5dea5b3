#include "firmware/PlatformBreakpoint.h"

#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/Cpu.h"
#include "firmware/PlatformConsole.h"

namespace {

EFI_CPU_ARCH_PROTOCOL* mCpu = nullptr;
volatile UINTN mBreakpoints = 0;

// Runs in exception context: only port output, no firmware services. The saved
// instruction pointer already lies past the breakpoint instruction, so returning resumes.
VOID EFIAPI OnBreakpoint(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext) {
  mBreakpoints = mBreakpoints + 1;
  PlatformPrint("Platform: breakpoint %d taken; resuming\n", static_cast<UINT32>(mBreakpoints));
}

} // namespace

EFI_STATUS InstallBreakpointHandler() {
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiCpuArchProtocolGuid, nullptr, reinterpret_cast<VOID**>(&mCpu));
  if (EFI_ERROR(Status)) {
    mCpu = nullptr;
    return Status;
  }
  return mCpu->RegisterInterruptHandler(mCpu, EXCEPT_X64_BREAKPOINT, OnBreakpoint);
}

VOID RemoveBreakpointHandler() {
  if (mCpu != nullptr) {
    mCpu->RegisterInterruptHandler(mCpu, EXCEPT_X64_BREAKPOINT, nullptr);
    mCpu = nullptr;
  }
}

UINTN BreakpointsTaken() {
  return mBreakpoints;
}
