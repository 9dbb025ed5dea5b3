// Overlay rules for I/O settings: the embedded-SATA options of RAID boot configurations,
// PCIe resizable-BAR support and CXL support.
#include "Guid/OverlayPcds.h"
#include "Guid/SetupVariables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/IioSysInfoLib.h"
#include "Library/PcdLib.h"
#include "Library/SetupLib/PlatformAttributeAccess.h"
#include "Library/SetupLib/QuorOverlayRules.h"
#include "Library/SetupLib/QuorPlatformConfig.h"
#include "Library/SetupLib/SetupOptions.h"

namespace {

constexpr UINT32 SATA_RAID_FLAGS_MASK = 0x03;
constexpr UINT8 CXL_SOCKETS = 4;
// Per-stack byte and interconnect byte with and without CXL.
constexpr UINT8 CXL_STACK_ENABLED = 2;
constexpr UINT8 CXL_STACK_DISABLED = 1;
constexpr UINT8 CXL_INTERCONNECT_ENABLED = 0;
constexpr UINT8 CXL_INTERCONNECT_DISABLED = 3;

BOOLEAN IsSataRaidModel(UINT16 Model) {
  for (const UINT16* Entry = mSataRaidModels; *Entry != 0; Entry++) {
    if (*Entry == Model) {
      return TRUE;
    }
  }
  return FALSE;
}

} // namespace

extern "C" {

EFI_STATUS EFIAPI ApplySataRaidSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gPchSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  if ((LibPcdGetEx32(&gAcpiFeatureTokenSpaceGuid, PCD_SATA_RAID_FLAGS_TOKEN) &
       SATA_RAID_FLAGS_MASK) != 0 &&
      IsAttributeValue(u"BootMode", u"Uefi") && IsAttributeValue(u"EmbSata", u"RaidMode")) {
    WriteSetupOption(Data, PCH_SATA_GROUP1, 1);
    WriteSetupOption(Data, PCH_SATA_GROUP2, 0);
    WriteSetupOption(Data, PCH_SATA_GROUP3_SECOND, 2);
    WriteSetupOption(Data, PCH_SATA_GROUP3_THIRD, 2);
  }
  const UINT16 Model =
      LibPcdGetEx16(&gPlatformModelTokenSpaceGuid, PCD_PLATFORM_MODEL_NUMBER_TOKEN);
  if (IsSataRaidModel(Model) && IsAttributeValue(u"EmbSata", u"RaidMode")) {
    WriteSetupOption(Data, PCH_SATA_GROUP1, 1);
    WriteSetupOption(Data, PCH_SATA_GROUP1_SECOND, 0);
    WriteSetupOption(Data, PCH_SATA_GROUP1_THIRD, 0);
  }
  return EFI_SUCCESS;
}

// Every read of Setup sets PcdPcieResizableBarSupport again from "PcieResizBar".
EFI_STATUS EFIAPI ApplyResizableBarSetting(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  const BOOLEAN Enable = IsAttributeValue(u"PcieResizBar", u"Enabled");
  EFI_STATUS Status = LibPcdSetBoolS(PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN, Enable);
  if (EFI_ERROR(Status)) {
    if (Enable) {
      DEBUG((DEBUG_ERROR, "Couldn't update PcdPcieResizableBarSupport to TRUE.\n"));
    } else {
      DEBUG((DEBUG_ERROR, "Couldn't update PcdPcieResizableBarSupport to FALSE.\n"));
    }
  }
  return Status;
}

// The stack count and the "QuorCxlSupport" default are asked at every call, whatever
// structure is read. The per-stack bytes are written only inside their 28-byte range,
// whatever the stack count says.
EFI_STATUS EFIAPI ApplyCxlSupportEn(const EFI_GUID* Namespace, UINT8* Data) {
  const UINT8 StackCount = static_cast<UINT8>(CXL_SOCKETS * GetIioPerSocketCount());
  const BOOLEAN Cxl = IsAttributeDefaultValue(u"QuorCxlSupport", u"Enabled");
  if (!Cxl) {
    DEBUG((DEBUG_ERROR, "\n %a: INTERNAL_CXL_SUPPORT_ATTR_NAME Attribute default not enabled.\n",
           "ApplyCxlSupportEn"));
  }
  if (CompareGuid(Namespace, &gEfiSocketIioVariableGuid)) {
    WriteSetupOption(Data, IIO_CXL_SUPPORT, Cxl ? 1 : 0);
    for (UINTN Stack = 0; Stack < StackCount && Stack < IIO_CXL_STACK_BYTE_COUNT; Stack++) {
      WriteSetupOption(Data, SetupOptionEntry(IIO_CXL_STACK_BYTES, Stack),
                       Cxl ? CXL_STACK_ENABLED : CXL_STACK_DISABLED);
    }
  } else if (CompareGuid(Namespace, &gEfiSocketMemoryVariableGuid)) {
    WriteSetupOption(Data, MEM_CXL_SUPPORT, Cxl ? 1 : 0);
  } else if (CompareGuid(Namespace, &gEfiSocketMpLinkVariableGuid)) {
    WriteSetupOption(Data, MPLINK_CXL_INTERCONNECT,
                     Cxl ? CXL_INTERCONNECT_ENABLED : CXL_INTERCONNECT_DISABLED);
  }
  return EFI_SUCCESS;
}
}
