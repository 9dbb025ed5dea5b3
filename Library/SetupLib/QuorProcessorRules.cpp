// Overlay rules for processor-core and interconnect settings: the flex ratio, the MMIOH
// size, x2APIC with virtualisation and the DMA-remapping group, and the HBM mode.
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/CpuPresenceLib.h"
#include "Library/DebugLib.h"
#include "Library/KtiApiLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/SetupLib/PlatformAttributeAccess.h"
#include "Library/SetupLib/QuorOverlayRules.h"
#include "Library/SetupLib/QuorProcessorRegisters.h"
#include "Library/SetupLib/SetupOptions.h"

namespace {

// From this many logical processors on, x2APIC (and with it remapping) is required.
constexpr UINT32 X2APIC_THREAD_THRESHOLD = 256;
// The MMIOH size used when the physical-address limit is on in a four-processor system.
constexpr UINT16 MMIOH_SIZE_PA_LIMITED = 4;

VOID WriteDmaRemapGroup(UINT8* Data, UINT8 Value) {
  for (const SETUP_OPTION& Option : IIO_DMA_REMAP_GROUP) {
    WriteSetupOption(Data, Option, Value);
  }
}

} // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyFlexRatioSettings(const EFI_GUID* Namespace, UINT8* Data) {
  // The default test is made on every call, whatever structure is read.
  if (!IsAttributeDefaultValue(u"FlexRatioOverrideControl", u"Enabled")) {
    return EFI_SUCCESS;
  }
  if (!CompareGuid(Namespace, &gEfiSocketProcessorCoreVarGuid)) {
    return EFI_SUCCESS;
  }
  UINT8 Ratio = 0;
  if (IsAttributeValue(u"ProcFlexRatioOverride", u"Enabled")) {
    // A failed read leaves the ratio 0, which is written all the same.
    UINT16 Size = sizeof(Ratio);
    GetAttributeRaw(u"ProcFlexRatioSetting", &Ratio, &Size);
  }
  WriteSetupOption(Data, PROC_CORE_FLEX_RATIO_30, Ratio);
  WriteSetupOption(Data, PROC_CORE_FLEX_RATIO_29, Ratio);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyMmiohSizeSettings(const EFI_GUID* Namespace, UINT8* Data) {
  // The board is asked on every call, whatever structure is read.
  const UINT8 Four = Is3rd4thCpuPresent();
  if (!CompareGuid(Namespace, &gEfiSocketMpLinkVariableGuid)) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "%a - Override gEfiSocketMpLinkVariableGuid.\n", __func__));
  ScopedPool<CHAR16> PaLimit;
  EFI_STATUS Status = GetAttributeString(u"CpuPaLimit", PaLimit.Out());
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Could not read attribute %s. Status: %r\n", u"CpuPaLimit", Status));
    return Status;
  }
  DEBUG((DEBUG_INFO, "%a - CurrentPaLimit = %s \n", __func__,
         PaLimit ? PaLimit.Get() : static_cast<const CHAR16*>(u"")));
  if (Four == 1 && IsString(PaLimit.Get(), u"Enabled")) {
    WriteSetupOption(Data, MPLINK_MMIOH_SIZE, MMIOH_SIZE_PA_LIMITED);
  }
  return Status;
}

EFI_STATUS EFIAPI ApplyX2ApicAndVtSettings(const EFI_GUID* Namespace, UINT8* Data) {
  // The board is asked on every call, whatever structure is read.
  const UINT8 Four = Is3rd4thCpuPresent();
  if (CompareGuid(Namespace, &gEfiSocketProcessorCoreVarGuid)) {
    DEBUG((DEBUG_INFO, "%a - Override gEfiSocketProcessorCoreVarGuid\n", __func__));
    if (Four == 1) {
      DEBUG((DEBUG_INFO, "%a - Is3rd4thCPU = TRUE\n", __func__));
      // The attribute store keeps these; the bytes are written whatever it answers.
      SetAttributeString(u"ProcX2Apic", u"Enabled");
      SetAttributeString(u"ProcVirtualization", u"Enabled");
      WriteSetupOption(Data, PROC_CORE_X2APIC, 1);
      WriteSetupOption(Data, PROC_CORE_VIRTUALIZATION, 1);
      DEBUG((DEBUG_INFO, "%a - X2APIC and VT Set to Enable in NvramAttribute\n", __func__));
    }
  }
  if (CompareGuid(Namespace, &gEfiSocketIioVariableGuid)) {
    DEBUG((DEBUG_INFO, "%a - Override gEfiSocketIioVariableGuid\n", __func__));
    // The boot processor's package stands for every present socket.
    const UINT32 ThreadsPerPackage =
        static_cast<UINT32>(AsmReadMsr64(MSR_CORE_THREAD_COUNT) & THREAD_COUNT_MASK);
    const UINT32 Total = ThreadsPerPackage * CountPresentSockets();
    ScopedPool<CHAR16> X2Apic;
    ScopedPool<CHAR16> Virtualization;
    // An unreadable attribute leaves the group as it is; T alone does not set it.
    if (!EFI_ERROR(GetAttributeString(u"ProcX2Apic", X2Apic.Out())) && X2Apic) {
      if (IsString(X2Apic.Get(), u"Enabled") || Total >= X2APIC_THREAD_THRESHOLD) {
        WriteDmaRemapGroup(Data, 1);
      } else if (!EFI_ERROR(GetAttributeString(u"ProcVirtualization", Virtualization.Out())) &&
                 Virtualization) {
        WriteDmaRemapGroup(Data, IsString(Virtualization.Get(), u"Enabled") ? 1 : 0);
      }
    }
    if (Four == 1) {
      DEBUG((DEBUG_INFO, "%a - Is3rd4thCPU = TRUE\n", __func__));
      WriteSetupOption(Data, IIO_X2APIC_ENABLED, 1);
      WriteDmaRemapGroup(Data, 1);
      DEBUG((DEBUG_INFO, "%a - X2APIC and VT Set to Enable in NvramAttribute\n", __func__));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyHbmModeSettings(const EFI_GUID* Namespace, UINT8* Data) {
  // HBM is asked about on every call, whatever structure is read.
  if (IsHbmPresent() == 0) {
    return EFI_SUCCESS;
  }
  if (Namespace == nullptr || Data == nullptr ||
      !CompareGuid(Namespace, &gEfiSocketMemoryVariableGuid)) {
    return EFI_SUCCESS;
  }
  if (IsAttributeValue(u"HbmMode", u"HbmFlatMode")) {
    WriteSetupOption(Data, MEM_HBM_MODE, 0);
  } else if (IsAttributeValue(u"HbmMode", u"HbmCacheMode")) {
    WriteSetupOption(Data, MEM_HBM_MODE, 1);
  }
  return EFI_SUCCESS;
}
}
