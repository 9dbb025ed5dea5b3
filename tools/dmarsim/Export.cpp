#include "tools/dmarsim/Export.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "Guid/StaticPointerTable.h"
#include "Library/CpuAndRevisionLib.h"
#include "Pi/PiHob.h"
#include "Platform/PlatformDescription.h"
#include "Protocol/DmaRemap.h"
#include "Protocol/KtiHostData.h"
#include "Protocol/SystemInfo.h"
#include "sim/Boot.h"
#include "sim/Text.h"
#include "sim/platform/RemapInserter.h"
#include "sim/platform/SiliconPlatform.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/Outputs.h"

namespace dmarsim {

namespace {

// Builds the description in one growing buffer. Entries are remembered by offset and not by
// pointer, because growth can move the buffer. Finish moves the buffer out, so a writer makes one
// description.
class DescriptionWriter {
public:
  // Keeps room for the header, which Finish fills in once the entry count and total size are
  // known.
  DescriptionWriter() { bytes_.resize(sizeof(PLATFORM_DESCRIPTION_HEADER)); }

  // Starts an entry; Append adds to its payload; the entry is closed by the next Begin or
  // by Finish.
  void Begin(PLATFORM_ENTRY_KIND kind) {
    // Closing first pads the previous entry, so the new header starts at an aligned offset.
    Close();
    open_ = bytes_.size();
    PLATFORM_ENTRY_HEADER header{static_cast<UINT16>(kind), 0, 0};
    Append(&header, sizeof(header));
    count_++;
  }
  void Append(const void* data, std::size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  // Aligns to 8 bytes counted from the start of the description, with zeros: a size of 61 becomes
  // 64.
  void Pad() { bytes_.resize(PLATFORM_ALIGN8(static_cast<UINT32>(bytes_.size())), 0); }

  std::vector<std::uint8_t> Finish() {
    Close();
    PLATFORM_DESCRIPTION_HEADER header{};
    header.Signature = PLATFORM_DESCRIPTION_SIGNATURE;
    header.Version = PLATFORM_DESCRIPTION_VERSION;
    header.HeaderSize = sizeof(header);
    header.EntryCount = count_;
    header.TotalSize = static_cast<UINT32>(bytes_.size());
    std::memcpy(bytes_.data(), &header, sizeof(header));
    return std::move(bytes_);
  }

private:
  void Close() {
    // Offset 0 belongs to the description header, so it can stand for "no entry open". This makes
    // the first Begin, and Finish without entries, harmless.
    if (open_ == 0) {
      return;
    }
    // Padding comes before the size is taken, so Size covers header, payload and padding and leads
    // straight to the next entry. An entry from 40 to 61 is padded to 64 and gets size 24.
    Pad();
    auto size = static_cast<UINT32>(bytes_.size() - open_);
    std::memcpy(bytes_.data() + open_ + OFFSET_OF(PLATFORM_ENTRY_HEADER, Size), &size, 4);
    open_ = 0;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t open_ = 0;
  std::uint32_t count_ = 0;
};

// The payload is the fixed record, then each scope with its path bytes, then the label. Paths and
// label have no terminator; a reader finds their ends from the stored lengths.
void AddRemap(DescriptionWriter& writer, const sim::RemapProfile& remap) {
  PLATFORM_REMAP record = sim::RemapFields(remap);
  // LabelLength has 16 bits. The check comes before Begin, so a refused label leaves no
  // half-written entry.
  if (remap.label.size() > 0xFFFF) {
    throw std::runtime_error("remapping structure label too long: " + remap.label);
  }
  record.LabelLength = static_cast<UINT16>(remap.label.size());
  writer.Begin(PLATFORM_ENTRY_REMAP);
  writer.Append(&record, sizeof(record));
  for (const sim::ScopeProfile& scope : remap.scopes) {
    PLATFORM_SCOPE entry{};
    entry.DeviceType = scope.type;
    entry.EnumerationId = scope.enumerationId;
    entry.StartBusNumber = scope.startBus;
    entry.ScopeFlags = scope.nullPath ? PLATFORM_SCOPE_NULL_PATH : 0;
    entry.PathLength = static_cast<UINT16>(scope.path.size());
    writer.Append(&entry, sizeof(entry));
    writer.Append(scope.path.data(), scope.path.size());
    // The next scope, or the label after the last one, starts on an 8-byte boundary whatever the
    // path length.
    writer.Pad();
  }
  writer.Append(remap.label.data(), remap.label.size());
}

void AddProtocol(DescriptionWriter& writer, const EFI_GUID& guid, const std::uint8_t* interface,
                 std::size_t size) {
  writer.Begin(PLATFORM_ENTRY_PROTOCOL);
  writer.Append(&guid, sizeof(guid));
  writer.Append(interface, size);
}

} // namespace

std::vector<std::uint8_t> BuildPlatformDescription(const sim::Profile& profile) {
  // The simulator's own platform set-up makes the HOBs, so both sides boot the same list.
  sim::Boot boot(profile);
  DescriptionWriter writer;
  // Entry 10 of the static pointer table holds a simulator address: the description
  // carries 0 there and the record it points to, which the platform places.
  sim::SiliconPlatform& silicon = boot.silicon();
  // Byte offset of the entry from the start of the HOB; each table entry takes eight bytes.
  constexpr std::size_t kEntry10 =
      STATIC_POINTER_TABLE_HOB_DATA_OFFSET + STATIC_POINTER_CPU_AND_REVISION_ENTRY * 8;
  const auto& hobs = boot.hobs().Records();
  std::optional<std::uint32_t> staticPointerHob;
  for (std::size_t index = 0; index < hobs.size(); index++) {
    // A copy, so that clearing the address below leaves the boot's own list as it was.
    std::vector<std::uint8_t> hob = hobs[index];
    // The size test comes first, so shorter HOBs are not read as a table. Only the first match is
    // taken.
    if (!staticPointerHob && hob.size() >= kEntry10 + 8 &&
        reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob.data())->HobType ==
            EFI_HOB_TYPE_GUID_EXTENSION &&
        std::memcmp(hob.data() + sizeof(EFI_HOB_GENERIC_HEADER), &gStaticPointerTableHobGuid,
                    sizeof(EFI_GUID)) == 0) {
      staticPointerHob = static_cast<std::uint32_t>(index);
      std::memset(hob.data() + kEntry10, 0, 8);
    }
    writer.Begin(PLATFORM_ENTRY_HOB);
    writer.Append(hob.data(), hob.size());
  }
  // Without the table, or with a zero entry, there is nothing to place and no record is written.
  if (staticPointerHob && silicon.Entry10() != 0) {
    // The index counts HOB entries from 0, which works because the loop above writes each HOB as
    // exactly one entry.
    PLATFORM_HOB_RECORD record{*staticPointerHob, static_cast<UINT32>(kEntry10)};
    writer.Begin(PLATFORM_ENTRY_HOB_RECORD);
    writer.Append(&record, sizeof(record));
    writer.Append(silicon.CpuRecord(), sizeof(CPU_AND_REVISION_INFO));
  }
  // A null pointer means the profile's platform has no such protocol installed, and no entry is
  // made.
  if (std::uint8_t* kti = silicon.PreinstalledKti()) {
    AddProtocol(writer, gKtiHostDataProtocolGuid, kti, KTI_HOST_DATA_SIZE);
  }
  if (std::uint8_t* block = silicon.SystemInfoBlock()) {
    AddProtocol(writer, gSystemInfoProtocolGuid, block, silicon.SystemInfoSize());
  }
  for (const sim::RemapProfile& remap : profile.remaps) {
    AddRemap(writer, remap);
  }
  return writer.Finish();
}

namespace {

// The profile's [[memory]] as the BIOS-e820 lines a Linux boot log prints, so that the map a
// boot gave can be compared with it (and `--memory-map` reads it back).
void WriteMemoryMap(const sim::Profile& profile, const std::filesystem::path& path,
                    std::ostream& out) {
  const std::string boot = profile.memoryBoot == "tpm2"     ? "a boot with a TPM 2.0"
                           : profile.memoryBoot == "tpm12"  ? "a boot with a TPM 1.2"
                           : profile.memoryBoot == "no-tpm" ? "a boot with no TPM"
                                                            : "";
  std::string text = "# The memory map of profile " +
                     (profile.name.empty() ? profile.file : profile.name) +
                     " ([[memory]]), as Linux prints it";
  if (!boot.empty()) {
    text += ",\n# for " + boot + " (memory_boot = \"" + profile.memoryBoot + "\")";
  }
  text += "\n";
  for (const sim::MemoryRegion& r : profile.memory) {
    text += sim::Sprintf("BIOS-e820: [mem 0x%016llx-0x%016llx] %s\n",
                         static_cast<unsigned long long>(r.base),
                         static_cast<unsigned long long>(r.base + (r.length - 1)),
                         sim::E820TypeName(r.type).c_str());
  }
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) {
    throw OutputError("cannot write " + path.string());
  }
  out << sim::Sprintf("Wrote %s (the [[memory]] map%s%s)\n", path.string().c_str(),
                      boot.empty() ? "" : ", of ", boot.c_str());
}

} // namespace

int ExportCommand(const std::string& profilePath, const std::string& outDir, std::ostream& out) {
  sim::Profile profile = ProfileFrom(profilePath);
  PrepareOutputDirectory(outDir);
  std::vector<std::uint8_t> bytes = BuildPlatformDescription(profile);
  std::filesystem::path path = std::filesystem::path(outDir) / PLATFORM_DESCRIPTION_FILE_NAME;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    throw OutputError("cannot write " + path.string());
  }
  unsigned counts[PLATFORM_ENTRY_REMAP + 1] = {};
  for (std::size_t at = sizeof(PLATFORM_DESCRIPTION_HEADER); at < bytes.size();) {
    PLATFORM_ENTRY_HEADER header;
    std::memcpy(&header, bytes.data() + at, sizeof(header));
    counts[header.Kind]++;
    at += header.Size;
  }
  out << sim::Sprintf("Platform description of profile %s: %u HOB(s), %u placed record(s), "
                      "%u protocol(s), %u remapping structure(s)\n",
                      profile.name.empty() ? profile.file.c_str() : profile.name.c_str(),
                      counts[PLATFORM_ENTRY_HOB], counts[PLATFORM_ENTRY_HOB_RECORD],
                      counts[PLATFORM_ENTRY_PROTOCOL], counts[PLATFORM_ENTRY_REMAP]);
  out << sim::Sprintf("Wrote %s (%zu bytes)\n", path.string().c_str(), bytes.size());
  if (!profile.memory.empty()) {
    WriteMemoryMap(profile, std::filesystem::path(outDir) / "memory-map.txt", out);
  }
  // What the profile sets up that the description does not carry: stock firmware
  // brings its own, or nothing, in their place.
  std::vector<std::string> left;
  const sim::AttributeServicesProfile& attributes = profile.attributes;
  if (attributes.attributes.present || attributes.defaults.present || attributes.pm.present ||
      attributes.platformInfo.present || attributes.namespaceMap.present) {
    left.push_back("the platform attribute services (stock firmware has none, so the options "
                   "there may differ from `dmarsim run`)");
  }
  if (!attributes.pcds.empty()) {
    left.push_back("the [[pcd]] values");
  }
  if (profile.tpm12.present || profile.tpm2.fail != EFI_SUCCESS) {
    left.push_back(
        "the TPM models (the firmware measures through its own interface to QEMU's TPM)");
  }
  if (profile.revision || !profile.hobList || !profile.dxeServices) {
    left.push_back("the [system] keys");
  }
  if (!profile.fetchTable || !profile.signalEndOfDxe) {
    left.push_back("the [boot] keys (the platform application always fetches the table and "
                   "signals End of DXE)");
  }
  if (!profile.optionReads.empty()) {
    left.push_back("the [boot] option_reads (no consumer reads setup options after the entry)");
  }
  if (!profile.failAllocations.empty()) {
    left.push_back("the [faults]");
  }
  if (profile.diagnostics.redirect.present || !profile.diagnostics.serialIo.empty()) {
    left.push_back("the debug redirect protocol and Serial I/O devices");
  }
  for (const std::string& what : left) {
    out << "Not in the description: " << what << "\n";
  }
  return 0;
}

} // namespace dmarsim
