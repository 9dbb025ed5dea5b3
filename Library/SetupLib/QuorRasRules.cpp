// Overlay rules for error reporting and error injection in Setup: OS-native AER, NVDIMM
// and WHEA error injection, corrected machine-check interrupts and hybrid PCIe error
// reporting.
#include "Guid/SetupVariables.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/SetupLib/PlatformAttributeAccess.h"
#include "Library/SetupLib/QuorOverlayRules.h"
#include "Library/SetupLib/SetupOptions.h"

namespace {

// The error-injection bits of "NvdimmErrInj".
constexpr UINT8 NVDIMM_ERR_INJ_MASK = 0x03;

// SpareIntSelect, EmcaCsmiEn and CloakingEn as the CMCI support sets them up.
constexpr UINT8 CMCI_CLOAKING_EN = 1;
constexpr UINT8 CMCI_EMCA_CSMI_EN = 2;
constexpr UINT8 CMCI_SPARE_INT_SELECT = 1;

// The one-byte "NvdimmErrInj" attribute; Value starts at 0.
EFI_STATUS ReadNvdimmErrInj(UINT8* Value) {
  UINT16 Size = sizeof(*Value);
  *Value = 0;
  return GetAttributeRaw(u"NvdimmErrInj", Value, &Size);
}

} // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyOsNativeAerSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  WriteSetupOption(Data, SETUP_OS_NATIVE_AER_SUPPORT, 0);
  if (IsPmDefaultAttributeValueActive(u"OsNativeAerFeatureSupport", u"Enabled")) {
    WriteSetupOption(Data, SETUP_OS_NATIVE_AER_SUPPORT, 1);
  }
  return EFI_SUCCESS;
}

// Sets NorvErrorInjEn when error injection is asked for; never clears it.
EFI_STATUS EFIAPI ApplyNvdimmErrInjSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  UINT8 ErrInj = 0;
  EFI_STATUS Status = ReadNvdimmErrInj(&ErrInj);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "\n NVDIMM_ERR_INJ attribute not found.\n"));
  } else if ((ErrInj & NVDIMM_ERR_INJ_MASK) != 0) {
    DEBUG((DEBUG_INFO, "\ngSetupVariableGuid Found. Apply NorvErrorInjEn\n"));
    WriteSetupOption(Data, SETUP_NORV_ERROR_INJ_EN, 1);
  }
  return Status;
}

// Error injection only while SGX is off; its PCIe part only when the PM default data
// enables "EinjArevSupport".
EFI_STATUS EFIAPI ApplyWheaErrInjSupportEn(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  WriteSetupOption(Data, SETUP_WHEA_ERROR_INJ_SUPPORT_EN, 0);
  WriteSetupOption(Data, SETUP_WHEA_PCIE_ERR_INJ_EN, 0);
  const BOOLEAN PmEinj = IsPmDefaultAttributeValueActive(u"EinjArevSupport", u"Enabled");
  ScopedPool<CHAR16> Sgx;
  EFI_STATUS Status = GetAttributeString(u"HalvoSgx", Sgx.Out());
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "\n %a: SGX_ATTR_NAME attribute not found.\n", "ApplyWheaErrInjSupportEn"));
  } else if (IsString(Sgx.Get(), u"Off")) {
    if (PmEinj) {
      WriteSetupOption(Data, SETUP_WHEA_ERROR_INJ_SUPPORT_EN, 1);
      WriteSetupOption(Data, SETUP_WHEA_PCIE_ERR_INJ_EN, 1);
    } else {
      UINT8 ErrInj = 0;
      if (EFI_ERROR(ReadNvdimmErrInj(&ErrInj))) {
        DEBUG((DEBUG_ERROR, "\n %a: NVDIMM_ERR_INJ attribute not found.\n",
               "ApplyWheaErrInjSupportEn"));
      } else {
        WriteSetupOption(Data, SETUP_WHEA_ERROR_INJ_SUPPORT_EN,
                         (ErrInj & NVDIMM_ERR_INJ_MASK) != 0 ? 1 : 0);
      }
    }
  }
  DEBUG((DEBUG_INFO, "%a(): WheaErrorInjSupportEn = 0x%x\n", "ApplyWheaErrInjSupportEn",
         static_cast<UINT32>(ReadSetupOption(Data, SETUP_WHEA_ERROR_INJ_SUPPORT_EN))));
  DEBUG((DEBUG_INFO, "%a(): WheaPcieErrInjEn = 0x%x\n", "ApplyWheaErrInjSupportEn",
         static_cast<UINT32>(ReadSetupOption(Data, SETUP_WHEA_PCIE_ERR_INJ_EN))));
  return EFI_SUCCESS;
}

// With CMCI support in the PM default data, corrected errors are signalled through CMCI
// (cloaking and eMCA CSMI off) when "CorrectedMachineCheckInterrupt" asks for it.
EFI_STATUS EFIAPI ApplyCmciSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  if (IsPmDefaultAttributeValueActive(u"CmciFeatureSupport", u"Enabled")) {
    DEBUG((DEBUG_INFO, "%a(): CmciFeatureSupportIsEnabled = TRUE\n", "ApplyCmciSettings"));
    WriteSetupOption(Data, SETUP_CLOAKING_EN, CMCI_CLOAKING_EN);
    WriteSetupOption(Data, SETUP_EMCA_CSMI_EN, CMCI_EMCA_CSMI_EN);
    WriteSetupOption(Data, SETUP_SPARE_INT_SELECT, CMCI_SPARE_INT_SELECT);
    ScopedPool<CHAR16> Cmci;
    if (!EFI_ERROR(GetAttributeString(u"CorrectedMachineCheckInterrupt", Cmci.Out())) &&
        IsString(Cmci.Get(), u"Enabled")) {
      WriteSetupOption(Data, SETUP_CLOAKING_EN, 0);
      WriteSetupOption(Data, SETUP_EMCA_CSMI_EN, 0);
    }
  }
  DEBUG((DEBUG_INFO, "%a(): CloakingEn = %d\n", "ApplyCmciSettings",
         static_cast<UINT32>(ReadSetupOption(Data, SETUP_CLOAKING_EN))));
  DEBUG((DEBUG_INFO, "%a(): EmcaCsmiEn = %d\n", "ApplyCmciSettings",
         static_cast<UINT32>(ReadSetupOption(Data, SETUP_EMCA_CSMI_EN))));
  DEBUG((DEBUG_INFO, "%a(): SpareIntSelect = %d\n", "ApplyCmciSettings",
         static_cast<UINT32>(ReadSetupOption(Data, SETUP_SPARE_INT_SELECT))));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyPcieHybridSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  WriteSetupOption(Data, SETUP_AER_HYBRID_EN, 0);
  if (IsPmDefaultAttributeValueActive(u"PcieErrReportingFeatureSupport", u"Enabled")) {
    ScopedPool<CHAR16> Reporting;
    if (!EFI_ERROR(GetAttributeString(u"PcieErrorReporting", Reporting.Out())) &&
        IsString(Reporting.Get(), u"Hybrid")) {
      WriteSetupOption(Data, SETUP_AER_HYBRID_EN, 1);
    }
  }
  DEBUG((DEBUG_INFO, "%a(): AerHybridEn = %d\n", "ApplyPcieHybridSettings",
         static_cast<UINT32>(ReadSetupOption(Data, SETUP_AER_HYBRID_EN))));
  return EFI_SUCCESS;
}
}
