#include "tools/dmarsim/Report.h"

#include "sim/Text.h"
#include "dmar/DmarTable.h"
#include "sim/platform/AttributeServices.h"
#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DiagnosticsReport.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/HexDump.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/Outputs.h"
#include "tools/dmarsim/ProcessorReport.h"
#include "tools/dmarsim/PlatformConfigReport.h"

namespace dmarsim {

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; i++) {
    text += sim::Sprintf("%02x", bytes[i]);
  }
  return text;
}

void PrintOptions(sim::Boot& boot, std::ostream& out) {
  const DMA_REMAP_PROTOCOL* protocol = boot.protocol();
  out << "DMA_REMAP_PROTOCOL\n";
  if (protocol == nullptr) {
    out << "  not installed\n";
    return;
  }
  out << sim::Sprintf("  DmaRemapEnabled       %u\n", protocol->DmaRemapEnabled)
      << sim::Sprintf("  DmaProtectionEnabled  %u\n", protocol->DmaProtectionEnabled)
      << sim::Sprintf("  IioOption3Effective   %u\n", protocol->IioOption3Effective)
      << sim::Sprintf("  X2ApicEnabled         %u\n", protocol->X2ApicEnabled)
      << sim::Sprintf("  IioOption5            %u\n", protocol->IioOption5)
      << sim::Sprintf("  IioOption6            %u\n", protocol->IioOption6);
}

void PrintMeasurement(sim::Boot& boot, std::ostream& out) {
  out << "Measurement (End of DXE " << (boot.endOfDxeSignalled() ? "signalled" : "not signalled")
      << ")\n";
  bool any = false;
  if (sim::Tpm2Model* tpm = boot.tpm2()) {
    out << sim::Sprintf("  TPM 2.0: %u call(s)\n", tpm->Calls());
    for (const auto& event : tpm->Events()) {
      any = true;
      out << sim::Sprintf("    PCR[%u] type 0x%08X \"%s\"\n", event.pcr, event.type,
                          std::string(event.data.begin(), event.data.end()).c_str());
    }
    out << "    PCR[7] sha256 " << Hex(tpm->PcrSha256(7).data(), 32) << "\n";
  } else {
    out << "  TPM 2.0: absent\n";
  }
  if (sim::Tpm12Model* tpm = boot.tpm12()) {
    out << sim::Sprintf("  TPM 1.2: %u call(s)\n", tpm->Calls());
    for (const auto& event : tpm->Events()) {
      any = true;
      out << sim::Sprintf("    PCR[%u] type 0x%08X \"%s\"\n", event.pcr, event.type,
                          std::string(event.data.begin(), event.data.end()).c_str());
    }
    out << "    PCR[7] sha1   " << Hex(tpm->PcrSha1(7).data(), 20) << "\n";
  } else {
    out << "  TPM 1.2: absent\n";
  }
  if (!any) {
    out << "  nothing measured\n";
  }
}

void PrintMemory(sim::Boot& boot, std::ostream& out) {
  auto outstanding = boot.firmware().Outstanding();
  out << sim::Sprintf("Memory: %llu allocation(s) in the boot, %zu still held\n",
                      static_cast<unsigned long long>(boot.firmware().Allocations()),
                      outstanding.size());
  for (const auto& allocation : outstanding) {
    out << sim::Sprintf("  #%llu %s %zu bytes, %s\n",
                        static_cast<unsigned long long>(allocation.serial),
                        allocation.pages ? "pages" : "pool ", allocation.size,
                        MemoryTypeName(allocation.type).c_str());
  }
}

// What the profile's [faults] table made fail, and any fault number the boot never reached.
void PrintInjectedFaults(sim::Boot& boot, std::ostream& out) {
  const sim::Profile& profile = boot.profile();
  if (profile.failAllocations.empty() && profile.attributes.failCalls.empty()) {
    return;
  }
  out << "Injected faults\n";
  for (const auto& refused : boot.firmware().Refused()) {
    out << sim::Sprintf("  allocation #%llu (%s, %zu bytes): Out of Resources\n",
                        static_cast<unsigned long long>(refused.serial),
                        refused.pages ? "pages" : "pool", refused.size);
  }
  for (std::uint64_t serial : profile.failAllocations) {
    if (serial > boot.firmware().Allocations()) {
      out << sim::Sprintf("  allocation #%llu: not reached (the boot made %llu)\n",
                          static_cast<unsigned long long>(serial),
                          static_cast<unsigned long long>(boot.firmware().Allocations()));
    }
  }
  for (const auto& call : boot.attributes().Injected()) {
    std::string name = call.name.empty() ? "" : " \"" + sim::FromUtf16(call.name.c_str()) + "\"";
    out << sim::Sprintf("  service call #%llu %s%s: %s\n",
                        static_cast<unsigned long long>(call.number), call.service.c_str(),
                        name.c_str(), sim::StatusText(call.status).c_str());
  }
  for (std::uint64_t serial : profile.attributes.failCalls) {
    if (serial > boot.attributes().CallCount()) {
      out << sim::Sprintf("  service call #%llu: not reached (the boot made %llu)\n",
                          static_cast<unsigned long long>(serial),
                          static_cast<unsigned long long>(boot.attributes().CallCount()));
    }
  }
  out << "\n";
}

} // namespace

std::string MemoryTypeName(unsigned type) {
  static const char* const kNames[] = {"EfiReservedMemoryType",
                                       "EfiLoaderCode",
                                       "EfiLoaderData",
                                       "EfiBootServicesCode",
                                       "EfiBootServicesData",
                                       "EfiRuntimeServicesCode",
                                       "EfiRuntimeServicesData",
                                       "EfiConventionalMemory",
                                       "EfiUnusableMemory",
                                       "EfiACPIReclaimMemory",
                                       "EfiACPIMemoryNVS",
                                       "EfiMemoryMappedIO",
                                       "EfiMemoryMappedIOPortSpace",
                                       "EfiPalCode",
                                       "EfiPersistentMemory"};
  return type < std::size(kNames) ? kNames[type] : sim::Sprintf("memory type %u", type);
}

std::string RemapTypeName(std::uint32_t type) {
  const char* name = DmarStructureTypeName(type);
  return name != nullptr ? name : sim::Sprintf("type %u", type);
}

void PrintReport(sim::Boot& boot, std::ostream& out, const ReportExtras& extras) {
  const sim::Profile& profile = boot.profile();
  out << "Profile: " << (profile.name.empty() ? profile.file : profile.name) << "\n";
  if (!profile.description.empty()) {
    out << "  " << profile.description << "\n";
  }
  out << "Entry point: " << (boot.started() ? sim::StatusText(boot.entryStatus()) : "not run")
      << "\n";
  if (boot.halted()) {
    out << "MACHINE HALTED: " << boot.machine().HaltReason() << "\n";
  }
  out << sim::Sprintf("Breakpoints taken: %u\n", boot.machine().Breakpoints());
  out << "\n";
  PrintInjectedFaults(boot, out);
  PrintOptions(boot, out);
  out << "\n";
  PrintAttributeReport(boot, out, extras.deciders);
  PrintProcessorRuleInputs(boot, out);
  PrintPlatformConfig(boot, out);
  out << "\nInsertions through InsertDmaRemap\n";
  if (boot.inserts().empty()) {
    out << "  none\n";
  }
  for (const auto& insert : boot.inserts()) {
    out << "  " << RemapTypeName(insert.type)
        << (insert.label.empty() ? "" : " (" + insert.label + ")") << ": "
        << sim::StatusText(insert.status) << "\n";
  }
  out << "\nDMAR table (GetDmarTable: "
      << (boot.fetch().attempted ? sim::StatusText(boot.fetch().status) : "not called") << ")\n";
  if (!boot.fetch().table.empty()) {
    out << DecodeDmar(boot.fetch().table).text;
    if (extras.hexdump) {
      out << "\nDMAR table bytes\n";
      HexDump(boot.fetch().table, 0, out);
    }
  }
  out << "\n";
  PrintMeasurement(boot, out);
  out << "\n";
  PrintMemory(boot, out);
  out << "\n";
  PrintSilicon(extras.silicon, out);
  out << "\n";
  PrintDiagnostics(boot, out);
  if (extras.traceIo != nullptr) {
    out << "\n";
    PrintIoTrace(boot.machine(), boot.phases(), *extras.traceIo, out);
  }
}

std::vector<std::string> WriteOutputs(sim::Boot& boot, const std::filesystem::path& dir,
                                      std::ostream& out) {
  PrepareOutputDirectory(dir);
  OutputWriter writer(dir, out);
  if (!boot.fetch().table.empty()) {
    writer.Write("DMAR.dat", boot.fetch().table);
  }
  if (sim::Tpm2Model* tpm = boot.tpm2(); tpm != nullptr && !tpm->Events().empty()) {
    writer.Write("eventlog.bin", tpm->EventLog());
  } else if (sim::Tpm12Model* tpm12 = boot.tpm12(); tpm12 != nullptr && !tpm12->Events().empty()) {
    writer.Write("eventlog.bin", tpm12->EventLog(), "(TPM 1.2 format)");
  }
  WriteSerialLogs(boot, writer);
  writer.Finish();
  return writer.Written();
}

int ExitCode(sim::Boot& boot) {
  if (boot.halted()) {
    return kExitHalted;
  }
  return EFI_ERROR(boot.entryStatus()) ? kExitDriverFailed : kExitSuccess;
}

} // namespace dmarsim
