#include "tools/dmarsim/Report.h"

#include "dmar/DmarTable.h"
#include "sim/Text.h"
#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/DiagnosticsReport.h"
#include "tools/dmarsim/DmarDecoder.h"
#include "tools/dmarsim/Headline.h"
#include "tools/dmarsim/HexDump.h"
#include "tools/dmarsim/Outputs.h"
#include "tools/dmarsim/ProcessorReport.h"
#include "tools/dmarsim/PlatformConfigReport.h"
#include "tools/dmarsim/TraceText.h"

namespace dmarsim {

namespace {

using sim::Visible;

// The headline: each setting with the options it is made of, one a line; the measurement
// decision and End of DXE; then the warnings.
void PrintHeadline(const Report& report, std::ostream& out) {
  const Headline& headline = report.headline;
  const TraceGap gap = report.options.gap;
  for (const auto& [label, setting] : {std::pair{"DMA remapping:", &headline.remapping},
                                       std::pair{"DMA protection:", &headline.protection}}) {
    const char* state = setting->on ? "on " : "off";
    for (std::size_t i = 0; i < setting->options.size(); i++) {
      out << sim::Sprintf("%-16s%s  ", i == 0 ? label : "", i == 0 ? state : "   ")
          << Visible(OptionText(setting->options[i], gap)) << "\n";
    }
  }
  out << sim::Sprintf("%-16s", "Measurement:") << MeasurementText(headline) << "\n";
  out << sim::Sprintf("%-16s", "End of DXE:") << EndOfDxeText(headline) << "\n";
  for (const Warning& warning : report.warnings) {
    out << "warning: " << Visible(warning.message) << "\n";
  }
  out << "\n";
}

void PrintProtocol(const Report& report, std::ostream& out) {
  out << "DMA_REMAP_PROTOCOL\n";
  // This test has to come before the one for a missing protocol: BuildReport leaves protocol empty
  // in both cases, and with the order reversed an unreadable record would be reported as not
  // installed.
  if (report.protocolUnreadableAt) {
    out << sim::Sprintf("  installed at 0x%016llX, where no record can be read\n",
                        static_cast<unsigned long long>(*report.protocolUnreadableAt));
    return;
  }
  if (!report.protocol) {
    out << "  not installed\n";
    return;
  }
  for (const ProtocolField& field : *report.protocol) {
    out << sim::Sprintf("  %-21s %u\n", field.name, field.value);
  }
}

void PrintOptions(const OptionsSection& section, std::ostream& out) {
  out << "DMA options as the entry read them (SocketIioConfig after the last overlay pass;\n"
         "decided by the step that last wrote the byte in a traced pass)\n";
  for (const DmaOptionRecord& option : section.options) {
    if (!option.value) {
      out << sim::Sprintf("  %-21s (not read)\n", option.name);
      continue;
    }
    const std::string decider = option.decidedBy ? Visible(DeciderText(*option.decidedBy))
                                                 : "not traced: " + GapText(section.gap);
    out << sim::Sprintf("  %-21s %u   %s\n", option.name, *option.value, decider.c_str());
  }
  for (const StepOutcome& stop : section.stops) {
    out << "  " << Visible(StepText(stop)) << "\n";
  }
  out << "  Deciding attributes:";
  if (section.deciding.empty()) {
    out << " none";
  }
  for (const AttributeRead& read : section.deciding) {
    out << " " << Visible(ReadText(read));
  }
  out << sim::Sprintf("\n  DMA-protection policy PCD now 0x%02llX\n",
                      static_cast<unsigned long long>(section.policyPcd.value_or(0)));

  out << "\nAttribute store after the boot\n";
  out << sim::Sprintf("  %zu attribute(s); written by the driver:%s\n", section.store.size(),
                      section.written.empty() ? " none" : "");
  for (const auto& [name, value] : section.written) {
    out << "    " << Visible(name) << " = " << Visible(value) << "\n";
  }
}

void PrintMeasurement(const MeasurementSection& section, std::ostream& out) {
  out << "Measurement (End of DXE " << (section.endOfDxe ? "signalled" : "not signalled");
  if (!section.haltedIn.empty()) {
    out << "; the machine halted in " << section.haltedIn;
  }
  out << ")\n";
  bool any = false;
  // Each pair holds a pointer to an optional record, so *tpm tests for presence and **tpm reaches
  // the record. The title of the pair is used only for an absent TPM, since a present one carries
  // its own.
  for (const auto& [tpm, title] :
       {std::pair{&section.tpm2, "TPM 2.0"}, std::pair{&section.tpm12, "TPM 1.2"}}) {
    if (!*tpm) {
      out << "  " << title << ": absent\n";
      continue;
    }
    const TpmRecord& record = **tpm;
    out << sim::Sprintf("  %s: %u call(s)\n", record.title, record.calls);
    for (const auto& event : record.events) {
      // The flag spans both TPMs: "nothing measured" appears only if neither logged an event. The
      // PCR[7] line does not depend on it and is printed for each TPM that is present.
      any = true;
      out << sim::Sprintf("    PCR[%u] type 0x%08X \"%s\"\n", event.pcr, event.type,
                          event.data.c_str());
    }
    out << sim::Sprintf("    PCR[7] %-6s ", record.bank) << record.pcr7 << "\n";
  }
  if (!any) {
    out << "  nothing measured\n";
  }
}

void PrintMemory(const MemorySection& section, std::ostream& out) {
  out << sim::Sprintf("Memory: %llu allocation(s) in the boot, %zu still held\n",
                      static_cast<unsigned long long>(section.allocations), section.held.size());
  for (const auto& allocation : section.held) {
    out << sim::Sprintf(
        "  #%llu %s %zu bytes, %s\n", static_cast<unsigned long long>(allocation.serial),
        allocation.pages ? "pages" : "pool ", allocation.size, allocation.type.c_str());
  }
}

// What the profile's [faults] table made fail, and any fault number the boot never reached.
void PrintInjectedFaults(const Report& report, std::ostream& out) {
  // The flag reflects what the profile asked for, not what happened, so a requested fault that was
  // never reached is still reported below.
  if (!report.faultsInjected) {
    return;
  }
  out << "Injected faults\n";
  for (const InjectedFault& fault : report.faults) {
    const auto number = static_cast<unsigned long long>(fault.number);
    // Only the two "not reached" kinds use this count; BuildReport leaves it at zero for faults
    // that took effect.
    const auto made = static_cast<unsigned long long>(fault.made);
    switch (fault.kind) {
    case InjectedFault::Kind::Allocation:
      out << sim::Sprintf("  allocation #%llu (%s, %zu bytes): Out of Resources\n", number,
                          fault.pages ? "pages" : "pool", fault.size);
      break;
    case InjectedFault::Kind::AllocationNotReached:
      out << sim::Sprintf("  allocation #%llu: not reached (the boot made %llu)\n", number, made);
      break;
    case InjectedFault::Kind::ServiceCall:
      out << sim::Sprintf(
          "  service call #%llu %s%s: %s\n", number, fault.service.c_str(),
          fault.attribute.empty() ? "" : (" \"" + Visible(fault.attribute) + "\"").c_str(),
          sim::StatusText(fault.status).c_str());
      break;
    case InjectedFault::Kind::ServiceCallNotReached:
      out << sim::Sprintf("  service call #%llu: not reached (the boot made %llu)\n", number, made);
      break;
    }
  }
  out << "\n";
}

void PrintTable(const TableSection& table, std::ostream& out) {
  // The status has a meaning only after a fetch was attempted, so without one the text says "not
  // called" instead of showing the field.
  out << "\nDMAR table (GetDmarTable: "
      << (table.fetched ? sim::StatusText(table.status) : "not called");
  if (!table.haltedIn.empty()) {
    out << "; the machine halted in " << table.haltedIn;
  }
  out << ")\n";
  // Decoding and lint are filled in only for a table with bytes, so a failed or empty fetch ends
  // with the heading line.
  if (!table.bytes.empty()) {
    out << table.decoded.text << "\n" << LintText(table.lint);
    if (table.hexdump) {
      out << "\nDMAR table bytes\n";
      HexDump(table.bytes, 0, out);
    }
  }
}

} // namespace

std::string MemoryTypeName(unsigned type) {
  // The position in the list is the UEFI memory type number, so entries must not be reordered or
  // left out. Type 4 gives EfiBootServicesData; type 15 is past the 15 names and gives "memory
  // type 15".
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

void PrintReport(const Report& report, std::ostream& out) {
  PrintHeadline(report, out);
  out << "Profile: "
      << Visible(report.profileName.empty() ? report.profileFile : report.profileName) << "\n";
  if (!report.profileDescription.empty()) {
    out << "  " << Visible(report.profileDescription) << "\n";
  }
  out << "Entry point: " << (report.started ? sim::StatusText(report.entryStatus) : "not run")
      << "\n";
  if (report.halted) {
    out << "MACHINE HALTED (" << report.haltKind << ", in " << report.haltPhase
        << "): " << Visible(*report.halted) << "\n";
  }
  out << sim::Sprintf("Breakpoints taken: %u\n", report.breakpoints);
  out << "\n";
  PrintInjectedFaults(report, out);
  PrintProtocol(report, out);
  out << "\n";
  PrintOptions(report.options, out);
  PrintProcessorRules(report.processor, out);
  PrintPlatformConfig(report.platformConfig, out);
  out << "\nInsertions through InsertDmaRemap\n";
  if (report.insertions.empty()) {
    out << "  none\n";
  }
  for (const InsertionRecord& insert : report.insertions) {
    out << "  " << insert.name << (insert.label.empty() ? "" : " (" + Visible(insert.label) + ")")
        << ": " << sim::StatusText(insert.status) << "\n";
  }
  PrintTable(report.table, out);
  out << "\n";
  PrintMeasurement(report.measurement, out);
  out << "\n";
  PrintMemory(report.memory, out);
  out << "\n";
  PrintSilicon(report.silicon, out);
  out << "\n";
  PrintDiagnostics(report.serial, out);
  if (report.io) {
    out << "\n";
    PrintIoSection(*report.io, out);
  }
}

// BuildReport runs a trace of its own when extras brings no deciders, so this call can do much
// more than print.
void PrintReport(sim::Boot& boot, std::ostream& out, const ReportExtras& extras) {
  PrintReport(BuildReport(boot, extras), out);
}

std::vector<std::string> WriteOutputs(const sim::BootRecord& boot, const std::filesystem::path& dir,
                                      std::ostream& out, OutputDirectory directory) {
  if (directory == OutputDirectory::kPrepare) {
    PrepareOutputDirectory(dir);
  }
  OutputWriter writer(dir, out);
  if (!boot.fetch.table.empty()) {
    writer.Write("DMAR.dat", boot.fetch.table);
  }
  if (boot.tpm2 && !boot.tpm2->events.empty()) {
    writer.Write("eventlog.bin", boot.tpm2->log);
  } else if (boot.tpm12 && !boot.tpm12->events.empty()) {
    writer.Write("eventlog.bin", boot.tpm12->log, "(TPM 1.2 format)");
  }
  WriteSerialLogs(boot, writer);
  writer.Finish();
  return writer.Written();
}

int ExitCode(const sim::BootRecord& boot) {
  if (boot.halt) {
    return kExitHalted;
  }
  return EFI_ERROR(boot.entryStatus) ? kExitDriverFailed : kExitSuccess;
}

} // namespace dmarsim
