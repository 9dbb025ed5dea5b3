// The overlay pass: the fixed sequence of steps run over one cached structure. The
// engine's own steps are the fixed-value tables, the platform's static overrides, the
// attribute-map tables with their follow-up settings, and a few hard-wired values.
#include "Library/SetupLib/QuorAttributeOverlay.h"

#include "Guid/OverlayPcds.h"
#include "Guid/SetupVariables.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteImageLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PcdLib.h"
#include "Library/SetupLib/PlatformAttributeAccess.h"
#include "Library/SetupLib/QuorAttributeTables.h"
#include "Library/SetupLib/QuorOverlayRules.h"
#include "Library/SetupLib/SetupOptions.h"

namespace {

// The fixed-value row whose value follows "CorrEccSmi" (only the Setup table has one).
constexpr UINT64 CORR_ECC_SMI_ROW_OFFSET = 175;

// Bits of the DMA-protection policy PCD.
constexpr UINT8 DMA_POLICY_OPTION = 0x01;
constexpr UINT8 DMA_POLICY_ARMED = 0x02;

struct STRUCTURE_DEFAULT {
  UINT16 Offset;
  UINT8 Value;
};

constexpr STRUCTURE_DEFAULT mSocketMemoryConfigDefaults[] = {{380, 1}, {662, 0}, {617, 1}, {619, 2},
                                                             {272, 0}, {273, 0}, {0, 0}};
constexpr STRUCTURE_DEFAULT mPchSetupDefaults[] = {{2634, 0}, {2669, 0}, {2636, 1}, {2665, 1},
                                                   {2666, 6}, {2667, 1}, {2668, 6}, {0, 0}};

// "CorrEccSmi" decides "CorErrLogging"; once seen "Disabled", the row's own value
// becomes 0 for this and every later pass.
VOID FollowCorrEccSmi(FIXED_VALUE_ROW& Row) {
  CHAR16* Value = nullptr;
  if (EFI_ERROR(GetAttributeString(u"CorrEccSmi", &Value)) || Value == nullptr) {
    return;
  }
  if (IsString(Value, u"Enabled")) {
    SetAttributeString(u"CorErrLogging", u"Enabled");
  } else if (IsString(Value, u"Disabled")) {
    Row.Value = 0;
    SetAttributeString(u"CorErrLogging", u"Disabled");
  }
  FreePool(Value);
}

// SocketIioConfig only: the DMA-protection options and the policy PCD follow
// virtualisation, UEFI boot and kernel DMA protection.
VOID ApplyDmaProtectionSettings(UINT8* Data) {
  const UINT8 Policy =
      LibPcdGetEx8(&gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN);
  WriteSetupOption(Data, IIO_DMA_PROTECTION_POLICY, 0);
  WriteSetupOption(Data, IIO_DMA_PROTECTION_ENABLED, 0);
  if (IsAttributeValue(u"ProcVirtualization", u"Enabled") &&
      IsAttributeValue(u"BootMode", u"Uefi") &&
      IsAttributeValue(u"KernelDmaProtection", u"Enabled")) {
    WriteSetupOption(Data, IIO_DMA_PROTECTION_ENABLED, 1);
    if (!IsAttributeValue(u"HalvoTxt", u"On")) {
      LibPcdSetEx8S(&gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN,
                    static_cast<UINT8>(Policy | DMA_POLICY_ARMED));
    }
    if ((Policy & DMA_POLICY_OPTION) != 0) {
      WriteSetupOption(Data, IIO_DMA_PROTECTION_POLICY, 1);
    }
  } else {
    LibPcdSetEx8S(&gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN, 0);
  }
}

// The platform settings written after every complete pass over an attribute-map table.
VOID ApplyPlatformPcds() {
  if (IsAttributeValue(u"BootMode", u"Bios")) {
    LibPcdSetExBoolS(&gLegacyBootTokenSpaceGuid, PCD_LEGACY_BOOT_TOKEN, TRUE);
  }
  LibPcdSetExBoolS(&gAcpiFeatureTokenSpaceGuid, PCD_NIC_ACPI_TOKEN,
                   IsAttributeValue(u"NicAcpi", u"Enabled"));
  LibPcdSetExBoolS(&gAcpiFeatureTokenSpaceGuid, PCD_ACPI_FPDT_TOKEN,
                   IsAttributeValue(u"AcpiFpdt", u"Enabled"));
}

VOID ApplyDefaults(UINT8* Data, const STRUCTURE_DEFAULT* Defaults) {
  for (; Defaults->Offset != 0; Defaults++) {
    Data[Defaults->Offset] = Defaults->Value;
  }
}

} // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyFixedValueTables(const EFI_GUID* Namespace, UINT8* Data) {
  for (FIXED_VALUE_TABLE& Table : mFixedValueTables) {
    if (!CompareGuid(Namespace, Table.Guid)) {
      continue;
    }
    for (UINT64 Index = 0; Index < Table.RowCount; Index++) {
      FIXED_VALUE_ROW& Row = Table.Rows[Index];
      if (Row.Offset == CORR_ECC_SMI_ROW_OFFSET) {
        FollowCorrEccSmi(Row);
      }
      WriteLeBytes(Data + Row.Offset, Row.Value, Row.Size);
    }
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyPlatformMap(const EFI_GUID* Namespace, UINT8* Data,
                                   GET_PLATFORM_MAP GetPlatformMap) {
  if (GetPlatformMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PLATFORM_MAP_ENTRY* Map = nullptr;
  UINT32 Count = 0;
  EFI_STATUS Status = GetPlatformMap(&Map, &Count);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR,
           "GetPlatformMap() Call Back returned %r, instead of Success or Not Found.\n", Status));
    return Status;
  }
  const INTN Structure = FindSetupStructure(Namespace);
  if (Map == nullptr || Structure < 0) {
    return EFI_SUCCESS;
  }
  const UINT64 StructureSize = mSetupStructureTable[Structure].Size;
  for (UINT32 Entry = 0; Entry < Count; Entry++) {
    if (Map[Entry].Namespace == nullptr || !CompareGuid(Namespace, Map[Entry].Namespace)) {
      continue;
    }
    const PLATFORM_MAP_ROW* Rows = Map[Entry].Rows;
    for (UINT64 Index = 0; Rows != nullptr && Index < Map[Entry].RowCount; Index++) {
      // The rows come from another driver: one that does not fit the structure is skipped.
      const PLATFORM_MAP_ROW& Row = Rows[Index];
      if (Row.Size < 1 || Row.Size > 8 || Row.Offset > StructureSize ||
          Row.Size > StructureSize - Row.Offset) {
        continue;
      }
      WriteLeBytes(Data + Row.Offset, Row.Value, Row.Size);
    }
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyAttributeMapTables(const EFI_GUID* Namespace, UINT8* Data) {
  const ATTRIBUTE_MAP_TABLE* Table = nullptr;
  for (const ATTRIBUTE_MAP_TABLE& Candidate : mAttributeMapTables) {
    if (CompareGuid(Namespace, Candidate.Guid)) {
      Table = &Candidate;
      break;
    }
  }
  if (Table == nullptr) {
    return EFI_SUCCESS;
  }
  // The value read for the last named row; unnamed rows compare with it. The verdict of
  // the last comparison holds until a named row reads a new value or a row brings another
  // match string (runs of rows share one), so most rows compare nothing.
  ScopedPool<CHAR16> Current;
  const CHAR16* Compared = nullptr;
  BOOLEAN Matches = FALSE;
  BOOLEAN ValueRead = FALSE;
  for (UINT64 Index = 0; Index < Table->RowCount; Index++) {
    const ATTRIBUTE_MAP_ROW& Row = Table->Rows[Index];
    if (Row.AttributeName != nullptr) {
      EFI_STATUS Status = GetAttributeString(Row.AttributeName, Current.Out());
      if (Status == EFI_NOT_FOUND) {
        return EFI_NOT_FOUND;
      }
      if (EFI_ERROR(Status)) {
        ASSERT_EFI_ERROR(Status);
        return Status;
      }
      ValueRead = TRUE;
    }
    if (ValueRead || Index == 0 || Row.MatchValue != Compared) {
      Matches = IsString(Current.Get(), Row.MatchValue);
      Compared = Row.MatchValue;
      ValueRead = FALSE;
    }
    if (Matches) {
      WriteLeBytes(Data + Row.Offset, Row.Value, Row.Size);
    }
  }
  if (CompareGuid(Namespace, &gEfiSocketIioVariableGuid)) {
    ApplyDmaProtectionSettings(Data);
  }
  ApplyPlatformPcds();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyStructureDefaults(const EFI_GUID* Namespace, UINT8* Data) {
  if (CompareGuid(Namespace, &gEfiSocketMemoryVariableGuid)) {
    ApplyDefaults(Data, mSocketMemoryConfigDefaults);
  } else if (CompareGuid(Namespace, &gPchSetupVariableGuid)) {
    ApplyDefaults(Data, mPchSetupDefaults);
  }
  return EFI_SUCCESS;
}

// The engine's own three steps, whose statuses the pass returns, then the rules.
#define OVERLAY_STEP_ROW(Step)                                                                     \
  { #Step, Step, nullptr, FALSE }
const OVERLAY_PASS_STEP mOverlayPass[] = {
    {"ApplyFixedValueTables", ApplyFixedValueTables, nullptr, TRUE},
    {"ApplyPlatformMap", nullptr, ApplyPlatformMap, TRUE},
    {"ApplyAttributeMapTables", ApplyAttributeMapTables, nullptr, TRUE},
    OVERLAY_STEP_ROW(ApplyStructureDefaults),
    OVERLAY_STEP_ROW(ApplyPwrPerfProfileSettings),
    OVERLAY_STEP_ROW(ApplyEnergyPerfBiasSettings),
    OVERLAY_STEP_ROW(ApplyFlexRatioSettings),
    OVERLAY_STEP_ROW(ApplyOsNativeAerSettings),
    OVERLAY_STEP_ROW(ApplyNvdimmErrInjSettings),
    OVERLAY_STEP_ROW(ApplyMmiohSizeSettings),
    OVERLAY_STEP_ROW(ApplyX2ApicAndVtSettings),
    OVERLAY_STEP_ROW(ApplyFactoryMemTestSettings),
    OVERLAY_STEP_ROW(ApplyHbmFactoryMemTestSettings),
    OVERLAY_STEP_ROW(ApplyMHCMemTestSettings),
    OVERLAY_STEP_ROW(ApplyHbmModeSettings),
    OVERLAY_STEP_ROW(ApplySgxNumericSettings),
    OVERLAY_STEP_ROW(ApplySataRaidSettings),
    OVERLAY_STEP_ROW(ApplyResizableBarSetting),
    OVERLAY_STEP_ROW(ClampPowerLimit),
    OVERLAY_STEP_ROW(ApplyWorkloadProfileSettings),
    OVERLAY_STEP_ROW(ApplyFervSetting),
    OVERLAY_STEP_ROW(ApplyWheaErrInjSupportEn),
    OVERLAY_STEP_ROW(ApplyCxlSupportEn),
    OVERLAY_STEP_ROW(ApplyCmciSettings),
    OVERLAY_STEP_ROW(ApplyPcieHybridSettings),
    {nullptr, nullptr, nullptr, FALSE},
};
#undef OVERLAY_STEP_ROW

EFI_STATUS EFIAPI ApplyAttributeOverlay(const EFI_GUID* Namespace, UINT8* Data,
                                        GET_PLATFORM_MAP GetPlatformMap) {
  // Every step runs whatever the earlier ones returned.
  EFI_STATUS Status = EFI_SUCCESS;
  for (const OVERLAY_PASS_STEP* Step = mOverlayPass; Step->Name != nullptr; Step++) {
    const EFI_STATUS StepStatus = Step->ApplyWithMap != nullptr
                                      ? Step->ApplyWithMap(Namespace, Data, GetPlatformMap)
                                      : Step->Apply(Namespace, Data);
    if (Step->StatusCounts) {
      Status |= StepStatus;
    }
  }
  return Status;
}
}
