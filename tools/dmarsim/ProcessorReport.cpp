#include "tools/dmarsim/ProcessorReport.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Library/KtiApiLib.h"
#include "Library/SetupLib/QuorPlatformConfig.h"
#include "Library/SetupLib/QuorProcessorRuleOptions.h"
#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/platform/SiliconPlatform.h"

namespace dmarsim {

namespace {

// An attribute as the entry's reads found it: its string in the profile's store, or
// nothing when the read fails. The store itself may have moved on since (a later read of
// SocketProcessorCoreConfig writes "ProcX2Apic" and "ProcVirtualization"), and the entry
// reads only SocketIioConfig, whose rules write no attribute.
std::optional<std::string> Attribute(sim::Boot& boot, const char16_t* name) {
  const sim::AttributeServicesProfile& profile = boot.profile().attributes;
  if (!profile.attributes.present || profile.attributes.fail || profile.errors.count(name) != 0) {
    return std::nullopt;
  }
  const auto& store = profile.values;
  auto found = store.find(name);
  if (found == store.end()) {
    return std::nullopt;
  }
  return sim::AttributeValueText(found->second);
}

std::string Shown(const std::optional<std::string>& value) {
  return value ? *value : "(unreadable)";
}

// What Is3rd4thCpuPresent answers on this board: the expander's port 9, bits 7:6 both
// clear; an expander that is missing or never clears Write Port Pending answers absent.
bool ThirdAndFourthPresent(sim::Boot& boot) {
  const sim::HsioxProfile& hsiox = boot.profile().silicon.hsiox;
  sim::HsioxExpander* expander = boot.silicon().Hsiox();
  return expander != nullptr && !hsiox.writePortPendingStuck && (expander->PortByte(9) & 0xC0) == 0;
}

} // namespace

void PrintProcessorRuleInputs(sim::Boot& boot, std::ostream& out) {
  out << "\nDMA remapping and x2APIC as ApplyX2ApicAndVtSettings left them (the entry's last "
         "read)\n";
  auto addresses = boot.image().Symbol<UINT8**>("mSetupStructureAddress");
  auto countPresentSockets =
      boot.image().Symbol<decltype(&CountPresentSockets)>("CountPresentSockets");
  if (!boot.started() || boot.halted() || addresses == nullptr || countPresentSockets == nullptr) {
    out << "  not available\n";
    return;
  }
  unsigned sockets = 0;
  boot.OnProcessor([&] { sockets = countPresentSockets(); });
  const unsigned perPackage =
      static_cast<unsigned>(boot.machine().Msr(MSR_CORE_THREAD_COUNT) & THREAD_COUNT_MASK);
  const std::uint32_t total = static_cast<std::uint32_t>(perPackage * sockets);
  const bool four = ThirdAndFourthPresent(boot);
  const auto x2apic = Attribute(boot, u"ProcX2Apic");
  const auto virtualization = Attribute(boot, u"ProcVirtualization");
  const UINT8* iio = addresses[0];

  out << "  Inputs         ProcX2Apic=" << Shown(x2apic)
      << " ProcVirtualization=" << Shown(virtualization) << "\n";
  out << sim::Sprintf("                 T = %u logical processors per package (MSR 0x35) x %u "
                      "socket(s) = %u%s\n",
                      perPackage, sockets, total, total >= 256 ? " (256 or more)" : "");
  out << sim::Sprintf("                 processors 3 and 4 %s (expander port 9 = 0x%02X)\n",
                      four ? "present" : "not both present",
                      boot.silicon().Hsiox() != nullptr ? boot.silicon().Hsiox()->PortByte(9)
                                                        : 0xFF);
  std::string reason;
  if (four) {
    reason = "forced to 1: processors 3 and 4 present";
  } else if (!x2apic) {
    reason = "left as the setup HOB and earlier reads had it: ProcX2Apic unreadable";
  } else if (*x2apic == "\"Enabled\"") {
    reason = "1: ProcX2Apic is \"Enabled\"";
  } else if (total >= 256) {
    reason = "1: T is 256 or more";
  } else if (!virtualization) {
    reason = "left as it was: ProcVirtualization unreadable";
  } else {
    reason = "from ProcVirtualization=" + *virtualization;
  }
  std::string group;
  for (const RULE_OPTION& option : IIO_DMA_REMAP_GROUP) {
    group += sim::Sprintf(" %u", iio[option.Offset]);
  }
  out << "  Group 0,3,7,4 " << group << "   " << reason << "\n";
  out << sim::Sprintf("  X2ApicEnabled  %u         %s\n", iio[IIO_X2APIC_ENABLED.Offset],
                      four ? "forced to 1: processors 3 and 4 present"
                           : "ProcX2Apic through the attribute-map table");
  if (four) {
    out << "  Every read of SocketProcessorCoreConfig writes \"ProcX2Apic\" and "
           "\"ProcVirtualization\" \"Enabled\" into the attribute store and 1 to its bytes 14 "
           "and 2 (`dmarsim options SocketProcessorCoreConfig` shows it)\n";
  }

  out << "Power limits (ClampPowerLimit, at reads of SocketPowerManagementConfig)\n";
  const auto model =
      boot.pcds().Value(gPlatformModelTokenSpaceGuid, PCD_PLATFORM_MODEL_NUMBER_TOKEN);
  const std::uint16_t number = static_cast<std::uint16_t>(model.value_or(0));
  bool listed = false;
  for (const UINT16* entry = mPowerLimitClampModels; *entry != 0; entry++) {
    listed = listed || *entry == number;
  }
  out << sim::Sprintf("  Model number   0x%04X (PCD 0x3000E%s): %s\n", number,
                      model ? "" : " not defined, reads 0",
                      listed ? "in the clamp list" : "not in the clamp list, limits left alone");
  const unsigned unit =
      static_cast<unsigned>(boot.machine().Msr(MSR_PACKAGE_POWER_SKU_UNIT) & POWER_UNIT_MASK);
  const unsigned raw =
      static_cast<unsigned>(boot.machine().Msr(MSR_PACKAGE_POWER_SKU) & PACKAGE_TDP_MASK);
  const unsigned watts = raw >> unit;
  out << sim::Sprintf("  Package TDP    0x%X in 1/2^%u W (MSR 0x614, MSR 0x606) = %u W%s\n", raw,
                      unit, watts,
                      !listed       ? ""
                      : watts > 250 ? ": over 250 W, limits set to 250 W and 300 W"
                                    : ": 250 W or less, limits left alone");
}

void PrintDriverAttributeWrites(sim::Boot& boot, std::ostream& out) {
  std::vector<std::u16string> written;
  for (const auto& name : boot.attributes().Written()) {
    if (std::find(written.begin(), written.end(), name) == written.end()) {
      written.push_back(name);
    }
  }
  if (written.empty()) {
    return;
  }
  out << "Attributes the driver wrote into the attribute store\n";
  const auto& store = boot.attributes().Store();
  for (const auto& name : written) {
    auto found = store.find(name);
    out << "  " << sim::FromUtf16(name.c_str()) << " = "
        << (found == store.end() ? "(absent)" : sim::AttributeValueText(found->second)) << "\n";
  }
}

} // namespace dmarsim
