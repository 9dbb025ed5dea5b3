#include "sim/platform/OverlayPcds.h"

#include <map>
#include <string>

#include "Guid/OverlayPcds.h"
#include "Library/SetupLib/QuorPlatformConfig.h"

namespace sim {

void DefineOverlayPcds(PcdDatabase& pcds, const AttributeServicesProfile& profile) {
  pcds.Define(gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN,
              PcdDatabase::Type::U8, 1);
  pcds.Define(gLegacyBootTokenSpaceGuid, PCD_LEGACY_BOOT_TOKEN, PcdDatabase::Type::Bool, 0);
  pcds.Define(gAcpiFeatureTokenSpaceGuid, PCD_NIC_ACPI_TOKEN, PcdDatabase::Type::Bool, 0);
  pcds.Define(gAcpiFeatureTokenSpaceGuid, PCD_ACPI_FPDT_TOKEN, PcdDatabase::Type::Bool, 0);
  // The RAID flags clear, model number 0 (no RAID model), resizable BARs off.
  pcds.Define(gAcpiFeatureTokenSpaceGuid, PCD_SATA_RAID_FLAGS_TOKEN, PcdDatabase::Type::U32, 0);
  pcds.Define(gPlatformModelTokenSpaceGuid, PCD_PLATFORM_MODEL_NUMBER_TOKEN, PcdDatabase::Type::U16,
              0);
  pcds.Define(gAcpiFeatureTokenSpaceGuid, PCD_PCIE_RESIZABLE_BAR_SUPPORT_TOKEN,
              PcdDatabase::Type::Bool, 0);
  static const std::map<std::string, PcdDatabase::Type> kTypes = {
      {"u8", PcdDatabase::Type::U8},
      {"u16", PcdDatabase::Type::U16},
      {"u32", PcdDatabase::Type::U32},
      {"u64", PcdDatabase::Type::U64},
      {"bool", PcdDatabase::Type::Bool}};
  for (const PcdProfile& pcd : profile.pcds) {
    pcds.Define(pcd.space, pcd.token, kTypes.at(pcd.type), pcd.value);
    if (pcd.failSet) {
      pcds.FailSets(pcd.space, pcd.token, *pcd.failSet);
    }
  }
}

} // namespace sim
