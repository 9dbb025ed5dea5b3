#include "tools/dmarsim/ProcessorReport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "tools/dmarsim/TraceText.h"

namespace dmarsim {

namespace {

// "MSR 0x35 = 0x00800080, PCD 0x3000E = 0x0A21": what the pass read besides attributes.
std::string InputsText(const RuleOptions& rule) {
  std::string text;
  for (const auto& [index, value] : rule.msrs) {
    text += sim::Sprintf("%sMSR 0x%X = 0x%llX", text.empty() ? "" : ", ", index,
                         static_cast<unsigned long long>(value));
  }
  for (const PcdRead& pcd : rule.pcds) {
    text += sim::Sprintf("%sPCD 0x%llX = 0x%llX", text.empty() ? "" : ", ",
                         static_cast<unsigned long long>(pcd.token),
                         static_cast<unsigned long long>(pcd.value));
    if (EFI_ERROR(pcd.status)) {
      text += " (" + sim::StatusText(pcd.status) + ")";
    }
  }
  return text.empty() ? "nothing but attributes" : text;
}

void PrintOption(const TracedOption& option, std::ostream& out) {
  out << sim::Sprintf("  %-18s %5zu  %-5llu %s\n", option.name.c_str(), option.offset,
                      static_cast<unsigned long long>(option.value),
                      sim::Visible(DeciderText(option.decider)).c_str());
}

// The rule's options, what the pass read besides attributes and the steps that failed.
void PrintRule(const RuleOptions& rule, std::ostream& out) {
  if (rule.gap != TraceGap::None) {
    out << "  not available: " << GapText(rule.gap) << "\n";
    return;
  }
  out << "  option             offset  value decided by\n";
  for (const TracedOption& option : rule.options) {
    PrintOption(option, out);
  }
  out << "  Read by the pass       " << InputsText(rule) << "\n";
  for (const StepOutcome& failure : rule.failures) {
    out << "  " << sim::Visible(StepText(failure)) << "\n";
  }
}

} // namespace

void PrintProcessorRules(const ProcessorSection& section, std::ostream& out) {
  out << "\nDMA remapping and x2APIC in a traced pass over SocketIioConfig (the entry's last "
         "read)\n";
  PrintRule(section.remap, out);
  if (section.socketCount) {
    out << sim::Sprintf("  Silicon queries        %u socket(s) present; processors 3 and 4 %s "
                        "(GetCpuPresence 0x%02X)\n",
                        *section.socketCount,
                        section.thirdAndFourth.value_or(false) ? "present" : "not both present",
                        section.presence.value_or(0));
  }
  out << "Power limits in a traced pass over SocketPowerManagementConfig (as a later read "
         "makes it)\n";
  PrintRule(section.power, out);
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
  for (const auto& name : written) {
    const auto* value = boot.attributes().store().Find(name);
    out << "  " << sim::FromUtf16(name.c_str()) << " = "
        << (value == nullptr ? "(absent)" : sim::AttributeValueText(*value)) << "\n";
  }
}

} // namespace dmarsim
