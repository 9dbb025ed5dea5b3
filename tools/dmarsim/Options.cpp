#include "tools/dmarsim/Options.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "Guid/OverlayPcds.h"
#include "Library/SetupLib/SetupStructures.h"
#include "sim/Text.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/SetupNames.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/ProcessorReport.h"

namespace dmarsim {

namespace {

typedef EFI_STATUS(EFIAPI* GET_OPTION_DATA)(const EFI_GUID* Guid, UINTN Offset, VOID* Buffer,
                                            UINTN Size);
typedef EFI_STATUS(EFIAPI* MAP_STEP)(const EFI_GUID* Namespace, UINT8* Data,
                                     GET_PLATFORM_MAP GetPlatformMap);
typedef EFI_STATUS(EFIAPI* PLAIN_STEP)(const EFI_GUID* Namespace, UINT8* Data);

// The overlay pass in step order; a step the image does not export is not yet built.
constexpr const char* kOverlaySteps[] = {
    "ApplyFixedValueTables",
    "ApplyPlatformMap",
    "ApplyAttributeMapTables",
    "ApplyStructureDefaults",
    "ApplyPwrPerfProfileSettings",
    "ApplyEnergyPerfBiasSettings",
    "ApplyFlexRatioSettings",
    "ApplyOsNativeAerSettings",
    "ApplyNvdimmErrInjSettings",
    "ApplyMmiohSizeSettings",
    "ApplyX2ApicAndVtSettings",
    "ApplyFactoryMemTestSettings",
    "ApplyHbmFactoryMemTestSettings",
    "ApplyMHCMemTestSettings",
    "ApplyHbmModeSettings",
    "ApplySgxNumericSettings",
    "ApplySataRaidSettings",
    "ApplyResizableBarSetting",
    "ClampPowerLimit",
    "ApplyWorkloadProfileSettings",
    "ApplyFervSetting",
    "ApplyWheaErrInjSupportEn",
    "ApplyCxlSupportEn",
    "ApplyCmciSettings",
    "ApplyPcieHybridSettings",
};

const sim::SetupStructureInfo& Structure(const std::string& name) {
  const sim::SetupStructureInfo* info = sim::FindSetupStructureInfo(name);
  if (info == nullptr) {
    std::string names;
    for (const auto& known : sim::kSetupStructures) {
      names += std::string(names.empty() ? "" : ", ") + known.name;
    }
    throw UsageError("STRUCTURE: unknown setup structure '" + name + "' (one of " + names + ")");
  }
  return *info;
}

UINT8* CachedCopy(sim::Boot& boot, const sim::SetupStructureInfo& info) {
  auto addresses = boot.image().Symbol<UINT8**>("mSetupStructureAddress");
  return addresses == nullptr ? nullptr : addresses[&info - sim::kSetupStructures];
}

// Changed bytes, runs of equal old and equal new values folded into one line.
// Only bytes in [first, last) are shown.
void PrintChanges(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                  std::size_t first, std::size_t last, std::ostream& out) {
  std::size_t changed = 0;
  last = std::min(last, after.size());
  for (std::size_t i = first; i < last;) {
    if (before[i] == after[i]) {
      i++;
      continue;
    }
    std::size_t end = i + 1;
    while (end < last && before[end] != after[end] && before[end] == before[i] &&
           after[end] == after[i]) {
      end++;
    }
    if (end - i == 1) {
      out << sim::Sprintf("    0x%04zX        %02X -> %02X\n", i, before[i], after[i]);
    } else {
      out << sim::Sprintf("    0x%04zX-0x%04zX  %02X -> %02X (%zu bytes)\n", i, end - 1, before[i],
                          after[i], end - i);
    }
    changed += end - i;
    i = end;
  }
  if (changed == 0) {
    out << "    no byte changed\n";
  }
}

void TracePass(sim::Boot& boot, const sim::SetupStructureInfo& info, std::uint64_t offset,
               std::uint64_t size, std::ostream& out) {
  UINT8* cached = CachedCopy(boot, info);
  if (cached == nullptr) {
    out << "Trace: the image exports no setup cache\n\n";
    return;
  }
  std::vector<std::uint8_t> copy(cached, cached + info.size);
  auto map = boot.image().Symbol<GET_PLATFORM_MAP>("GetPlatformMap");
  out << "Overlay pass over " << info.name << " (a copy of the cached structure; changed bytes)\n";
  unsigned missing = 0;
  for (std::size_t step = 0; step < std::size(kOverlaySteps); step++) {
    void* symbol = boot.image().Lookup(kOverlaySteps[step]);
    if (symbol == nullptr) {
      missing++;
      continue;
    }
    std::vector<std::uint8_t> before = copy;
    EFI_STATUS status = EFI_SUCCESS;
    bool ran = boot.OnProcessor([&] {
      status = step == 1 ? reinterpret_cast<MAP_STEP>(symbol)(info.guid, copy.data(), map)
                         : reinterpret_cast<PLAIN_STEP>(symbol)(info.guid, copy.data());
    });
    out << sim::Sprintf("  step %zu %s: %s\n", step + 1, kOverlaySteps[step],
                        ran ? sim::StatusText(status).c_str() : "machine halted");
    PrintChanges(before, copy, offset, offset + size, out);
    if (!ran) {
      return;
    }
  }
  if (missing != 0) {
    out << sim::Sprintf("  (%u step(s) not in this image)\n", missing);
  }
  out << "\n";
}

void HexDump(const std::vector<std::uint8_t>& bytes, std::uint64_t base, std::ostream& out) {
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    out << sim::Sprintf("%05llX:", static_cast<unsigned long long>(base + line));
    for (std::size_t i = line; i < line + 16 && i < bytes.size(); i++) {
      out << sim::Sprintf(" %02X", bytes[i]);
    }
    out << "\n";
  }
}

std::string StoreValue(sim::Boot& boot, const char16_t* name) {
  const auto& store = boot.attributes().Store();
  auto found = store.find(name);
  return found == store.end() ? "(absent)" : sim::AttributeValueText(found->second);
}

} // namespace

int OptionsCommand(const OptionsRequest& request, std::ostream& out) {
  const sim::SetupStructureInfo& info = Structure(request.structure);
  const std::uint64_t offset = request.offset.value_or(0);
  const std::uint64_t size = request.size.value_or(request.offset ? 1 : info.size);
  // The bytes are read into a buffer of SIZE bytes; no read of the structure needs more.
  // A read that starts inside and runs past the end still goes to GetOptionData, whose
  // refusal is worth seeing.
  if (size > info.size) {
    throw UsageError(sim::Sprintf("SIZE: %llu bytes is more than %s holds (%zu bytes)",
                                  static_cast<unsigned long long>(size), info.name,
                                  static_cast<std::size_t>(info.size)));
  }
  sim::Boot boot(ProfileFrom(request.profilePath));
  boot.Start();
  if (boot.halted()) {
    out << "MACHINE HALTED during the entry: " << boot.machine().HaltReason() << "\n";
    return kExitHalted;
  }
  if (request.trace) {
    TracePass(boot, info, offset, size, out);
  }
  auto getOption = boot.image().Symbol<GET_OPTION_DATA>("GetOptionData");
  if (getOption == nullptr) {
    throw std::runtime_error("the image exports no GetOptionData");
  }
  std::vector<std::uint8_t> bytes(size, 0);
  EFI_STATUS status = EFI_NOT_STARTED;
  if (!boot.OnProcessor([&] { status = getOption(info.guid, offset, bytes.data(), size); })) {
    out << "MACHINE HALTED in GetOptionData: " << boot.machine().HaltReason() << "\n";
    return kExitHalted;
  }
  out << sim::Sprintf("GetOptionData(%s, 0x%llX, %llu): %s\n", info.name,
                      static_cast<unsigned long long>(offset),
                      static_cast<unsigned long long>(size), sim::StatusText(status).c_str());
  if (EFI_ERROR(status)) {
    return kExitDriverFailed;
  }
  HexDump(bytes, offset, out);
  PrintDriverAttributeWrites(boot, out);
  return kExitSuccess;
}

void PrintAttributeReport(sim::Boot& boot, std::ostream& out) {
  out << "DMA options as the entry read them (SocketIioConfig after the last overlay pass)\n";
  UINT8* iio = boot.started() ? CachedCopy(boot, sim::kSetupStructures[0]) : nullptr;
  struct Option {
    const char* name;
    std::size_t offset;
    const char* decidedBy;
  };
  static const Option kOptions[] = {
      {"DmaRemapEnabled", 0, "ApplyX2ApicAndVtSettings (inputs below)"},
      {"DmaProtectionEnabled", 2, "ProcVirtualization, BootMode, KernelDmaProtection"},
      {"IioOption3", 3, "ApplyX2ApicAndVtSettings (inputs below)"},
      {"IioOption5", 5, "setup HOB"},
      {"IioOption6", 6, "setup HOB"},
      {"DmaProtectionPolicy", 8, "the same three and bit 0 of the policy PCD"},
      {"X2ApicEnabled", 0x474A, "ProcX2Apic, then ApplyX2ApicAndVtSettings"},
  };
  for (const Option& option : kOptions) {
    if (iio == nullptr) {
      out << sim::Sprintf("  %-21s (not read)\n", option.name);
    } else {
      out << sim::Sprintf("  %-21s %u   %s\n", option.name, iio[option.offset], option.decidedBy);
    }
  }
  out << "  Deciding attributes:";
  for (const char16_t* name :
       {u"ProcVirtualization", u"BootMode", u"KernelDmaProtection", u"HalvoTxt", u"ProcX2Apic"}) {
    out << " " << sim::FromUtf16(name) << "=" << StoreValue(boot, name);
  }
  auto policy =
      boot.pcds().Value(gDmaProtectionPolicyTokenSpaceGuid, PCD_DMA_PROTECTION_POLICY_TOKEN);
  out << sim::Sprintf("\n  DMA-protection policy PCD now 0x%02llX\n",
                      static_cast<unsigned long long>(policy.value_or(0)));

  out << "\nAttribute store after the boot\n";
  const auto& store = boot.attributes().Store();
  std::vector<std::u16string> written;
  for (const auto& name : boot.attributes().Written()) {
    if (std::find(written.begin(), written.end(), name) == written.end()) {
      written.push_back(name);
    }
  }
  out << sim::Sprintf("  %zu attribute(s); written by the driver:%s\n", store.size(),
                      written.empty() ? " none" : "");
  for (const auto& name : written) {
    out << "    " << sim::FromUtf16(name.c_str()) << " = " << StoreValue(boot, name.c_str())
        << "\n";
  }
}

} // namespace dmarsim
