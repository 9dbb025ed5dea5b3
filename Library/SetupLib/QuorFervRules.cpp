// The FERV rule: while FERV is in use, sub-NUMA clustering, node interleave, mirroring,
// rank sparing and partial mirroring are turned off.
#include "Guid/SetupVariables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/SetupLib/PlatformAttributeAccess.h"
#include "Library/SetupLib/QuorOverlayRules.h"
#include "Library/SetupLib/SetupOptions.h"

// Each message of ApplyFervSetting carries the rule's name and the source line of the
// statement that prints it, so every such statement stays on one line.
#define FERV_PRINT(Level, Format) DEBUG((Level, Format, "ApplyFervSetting", __LINE__))

namespace {

constexpr CHAR8 FERV_INVALID_PARAMETER[] =
    "%a(%d): Exit, Invalid Parameter ((Namespace == NULL) || (Data == NULL)).\n";

constexpr UINT8 SNC_DISABLED = 0;
constexpr UINT8 NODE_INTERLEAVE_DISABLED = 1;
constexpr UINT8 RAS_MODE_DISABLE = 0;
constexpr UINT8 SPARING_DISABLED = 0;
constexpr UINT8 PMIRROR_DISABLED = 0;

} // namespace

extern "C" {

// Both FERV modes are asked for, so the log names each that is on.
BOOLEAN EFIAPI QuorIsFervEnable(BOOLEAN CheckSize) {
  if (CheckSize && IsAttributeValue(u"FervCurrentSize", u"FervMem0")) {
    DEBUG((DEBUG_INFO, "%a: FERV memory size is 0\n", "QuorIsFervEnable"));
    return FALSE;
  }
  const BOOLEAN ModeOn = IsAttributeDefaultValue(u"FervMode", u"FervOn");
  if (ModeOn) {
    DEBUG((DEBUG_INFO, "%a: FervMode is on\n", "QuorIsFervEnable"));
  }
  const BOOLEAN MfgOn = IsAttributeValue(u"FervMfgMode", u"FervMfgOn");
  if (MfgOn) {
    DEBUG((DEBUG_INFO, "%a: FervMfgMode is on\n", "QuorIsFervEnable"));
  }
  if (ModeOn || MfgOn) {
    DEBUG((DEBUG_INFO, "%a: FERV is enabled\n", "QuorIsFervEnable"));
    return TRUE;
  }
  DEBUG((DEBUG_INFO, "%a: FERV is NOT enabled\n", "QuorIsFervEnable"));
  return FALSE;
}

// The entry message and the FERV check come at every call, whatever structure is read.
EFI_STATUS EFIAPI ApplyFervSetting(const EFI_GUID* Namespace, UINT8* Data) {
  FERV_PRINT(DEBUG_INFO, "%a(%d): Enter.\n");
  if (Namespace == nullptr || Data == nullptr) {
    FERV_PRINT(DEBUG_ERROR, FERV_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (!QuorIsFervEnable(TRUE)) {
    FERV_PRINT(DEBUG_INFO, "%a(%d): There is no FERV on the system.\n");
    return EFI_SUCCESS;
  }
  if (CompareGuid(Namespace, &gEfiSocketMpLinkVariableGuid)) {
    WriteSetupOption(Data, MPLINK_SUB_NUMA_CLUSTER, SNC_DISABLED);
    FERV_PRINT(DEBUG_INFO, "%a(%d): 1.Disable the SubNumaCluster (SNC2 or SNC4).\n");
  } else if (CompareGuid(Namespace, &gEfiSocketCommonRcVariableGuid)) {
    WriteSetupOption(Data, COMMON_RC_NODE_INTERLEAVE_DISABLED, NODE_INTERLEAVE_DISABLED);
    FERV_PRINT(DEBUG_INFO, "%a(%d): 2.Disabled Node Interleave.\n");
    WriteSetupOption(Data, COMMON_RC_MIRROR_MODE, RAS_MODE_DISABLE);
    FERV_PRINT(DEBUG_INFO, "%a(%d):   3.3 MirrorMode == RAS_MODE_DISABLE\n");
  } else if (CompareGuid(Namespace, &gEfiSocketMemoryVariableGuid)) {
    WriteSetupOption(Data, MEM_RANK_SPARING, SPARING_DISABLED);
    WriteSetupOption(Data, MEM_PARTIAL_MIRROR, PMIRROR_DISABLED);
    FERV_PRINT(DEBUG_INFO, "%a(%d):   3.1 RankSparing   == SPARING_DISABLED.\n");
    FERV_PRINT(DEBUG_INFO, "%a(%d):   3.2 Partialmirror == PMIRROR_DISABLED.\n");
  }
  FERV_PRINT(DEBUG_INFO, "%a(%d): Exit.\n");
  return EFI_SUCCESS;
}
}
