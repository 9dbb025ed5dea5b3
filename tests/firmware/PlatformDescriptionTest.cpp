// The platform description both ways: what `dmarsim export` writes from a profile, read
// back through the platform application's own reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "Guid/StaticPointerTable.h"
#include "Library/CpuAndRevisionLib.h"
#include "Pi/PiHob.h"
#include "Protocol/SystemInfo.h"
#include "TestSupport.h"
#include "firmware/PlatformDescriptionReader.h"
#include "sim/platform/SiliconPlatform.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/Export.h"

namespace {

namespace fs = std::filesystem;

// One entry as its kind and its payload bytes, without the entry header. The payload is a copy, so
// it stays usable after the description it was read from is gone; the tests pass Read a temporary.
struct Entry {
  UINT16 kind;
  std::vector<std::uint8_t> payload;
};

// The entries, as the platform application walks them after its checks.
std::vector<Entry> Read(const std::vector<std::uint8_t>& bytes) {
  // The check must come first, since it fills the view that the walk below takes its bounds from.
  // EXPECT is used because gtest's ASSERT macros need a function that returns void.
  PLATFORM_DESCRIPTION_VIEW view{};
  EXPECT_EQ(CheckPlatformDescription(bytes.data(), bytes.size(), &view), EFI_SUCCESS);
  std::vector<Entry> entries;
  for (const PLATFORM_ENTRY_HEADER* entry = FirstPlatformEntry(&view); entry != nullptr;
       entry = NextPlatformEntry(&view, entry)) {
    const UINT8* payload = PlatformEntryPayload(entry);
    entries.push_back({entry->Kind, {payload, payload + PlatformEntryPayloadSize(entry)}});
  }
  // The walk has to meet as many entries as the view counts; a walk that stopped early would
  // otherwise look like a short description.
  EXPECT_EQ(entries.size(), view.EntryCount);
  return entries;
}

// Copies a T out of the bytes with memcpy, because an offset into a byte vector need not be
// aligned for T. There is no bounds check: the caller must know that offset + sizeof(T) lies
// within the bytes.
template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

fs::path Repo() {
  return fs::path(DMAR_SOURCE_DIR);
}

// The default server: every HOB the simulator builds, in order and byte for byte (entry 10
// of the static pointer table aside, which the placed record stands for), the processor
// record, the system-information block, and the twenty insertions in profile order.
TEST(PlatformDescription, CarriesTheSimulatorsHobsRecordProtocolAndInsertions) {
  // The description and the boot are built separately from one profile and then compared. The boot
  // is never run: its HOBs and processor record are there once it is constructed.
  sim::Profile profile = dmarsim::ProfileFrom("");
  std::vector<Entry> entries = Read(dmarsim::BuildPlatformDescription(profile));
  sim::Boot boot(profile);
  const auto& hobs = boot.hobs().Records();

  // The cursor through the entries for the whole test. Each section leaves it on the first entry
  // of the next, so the order HOBs, record, protocol, insertions is checked as well. In this loop
  // it equals the HOB index.
  std::size_t at = 0;
  std::optional<std::size_t> staticPointerHob;
  for (std::size_t index = 0; index < hobs.size(); index++, at++) {
    ASSERT_LT(at, entries.size());
    ASSERT_EQ(entries[at].kind, PLATFORM_ENTRY_HOB);
    std::vector<std::uint8_t> expected = hobs[index];
    // A GUID HOB has its GUID at byte 8, behind the 8-byte generic HOB header.
    if (std::memcmp(expected.data() + 8, &gStaticPointerTableHobGuid, sizeof(EFI_GUID)) == 0) {
      // The simulator's address of the record does not travel; the placed record does.
      staticPointerHob = index;
      // Entries are 8 bytes each, so entry 10 starts 10 * 8 = 80 bytes into the table. The
      // simulator's address is confirmed first and then zeroed in the expected copy, so the
      // exported HOB must hold zero there while its other bytes still have to match.
      const std::size_t entry10 = STATIC_POINTER_TABLE_HOB_DATA_OFFSET + 80;
      EXPECT_EQ(At<UINT64>(expected, entry10), boot.silicon().Entry10());
      std::memset(expected.data() + entry10, 0, 8);
    }
    EXPECT_EQ(entries[at].payload, expected) << "HOB " << index;
  }
  ASSERT_TRUE(staticPointerHob);

  ASSERT_EQ(entries[at].kind, PLATFORM_ENTRY_HOB_RECORD);
  // The record entry tells which HOB, and which byte offset within it, the record belongs to: here
  // the static pointer table's HOB and its entry 10, the field that was zero above.
  auto record = At<PLATFORM_HOB_RECORD>(entries[at].payload, 0);
  EXPECT_EQ(record.HobIndex, *staticPointerHob);
  EXPECT_EQ(record.Offset, STATIC_POINTER_TABLE_HOB_DATA_OFFSET + 8 * 10);
  // The payload is the 8-byte PLATFORM_HOB_RECORD, then the processor record padded to a multiple
  // of 8; a 20-byte record would take 24.
  ASSERT_EQ(entries[at].payload.size(), 8 + PLATFORM_ALIGN8(sizeof(CPU_AND_REVISION_INFO)));
  auto cpu = At<CPU_AND_REVISION_INFO>(entries[at].payload, 8);
  // EXPECT_EQ binds its arguments to references, which a packed field cannot give; the unary plus
  // makes a temporary.
  EXPECT_EQ(+cpu.Signature, CPU_AND_REVISION_SIGNATURE); // a packed field, read as a value
  EXPECT_EQ(cpu.CpuType, 6);
  EXPECT_EQ(std::memcmp(&cpu, boot.silicon().CpuRecord(), sizeof(cpu)), 0);
  at++;

  ASSERT_EQ(entries[at].kind, PLATFORM_ENTRY_PROTOCOL);
  EXPECT_EQ(std::memcmp(entries[at].payload.data(), &gSystemInfoProtocolGuid, 16), 0);
  // A 16-byte GUID and then the 4096-byte block. The size is asserted before the read below, whose
  // offset counts from the block and so has 16 added.
  ASSERT_EQ(entries[at].payload.size(), 16 + 4096u);
  EXPECT_EQ(At<UINT32>(entries[at].payload,
                       16 + SYSTEM_INFO_SECTION_OFFSET + SYSTEM_INFO_MMCFG_BASE_OFFSET),
            0x80000000u);
  at++;

  // The insertions must be all that is left: this keeps the cursor in range in the loop and shows
  // that nothing follows them.
  ASSERT_EQ(entries.size() - at, profile.remaps.size());
  for (const sim::RemapProfile& remap : profile.remaps) {
    const Entry& entry = entries[at++];
    ASSERT_EQ(entry.kind, PLATFORM_ENTRY_REMAP);
    auto fields = At<PLATFORM_REMAP>(entry.payload, 0);
    EXPECT_EQ(fields.Type, remap.type);
    EXPECT_EQ(fields.RegisterBaseAddress, remap.registerBase);
    EXPECT_EQ(fields.BaseAddress, remap.baseAddress);
    EXPECT_EQ(fields.LimitAddress, remap.limitAddress);
    EXPECT_EQ(fields.Flags, remap.flags);
    EXPECT_EQ(fields.ProximityDomain, remap.proximityDomain);
    // Fatal, because the scope loop steps through the payload by the profile's count and would
    // read bytes of something else if the counts differed.
    ASSERT_EQ(fields.ScopeEntries, remap.scopes.size());
    // Behind the fixed part come the scopes, each a PLATFORM_SCOPE and its path, and then the
    // label. None has a fixed position, so the offset is carried from one to the next.
    std::size_t offset = sizeof(PLATFORM_REMAP);
    for (const sim::ScopeProfile& scope : remap.scopes) {
      auto header = At<PLATFORM_SCOPE>(entry.payload, offset);
      EXPECT_EQ(header.DeviceType, scope.type);
      EXPECT_EQ(header.EnumerationId, scope.enumerationId);
      EXPECT_EQ(header.StartBusNumber, scope.startBus);
      offset += sizeof(PLATFORM_SCOPE);
      std::vector<std::uint8_t> path(entry.payload.begin() + offset,
                                     entry.payload.begin() + offset + header.PathLength);
      EXPECT_EQ(path, scope.path);
      // PathLength is the true length, but the path takes up a multiple of 8: after a 2-byte path
      // the next scope starts 8 bytes on.
      offset += PLATFORM_ALIGN8(header.PathLength);
    }
    // The label begins where the last scope's padding ends. LabelLength bounds it, not a
    // terminating NUL.
    EXPECT_EQ(std::string(entry.payload.begin() + offset,
                          entry.payload.begin() + offset + fields.LabelLength),
              remap.label);
  }
}

// The odd records a profile can describe reach the firmware as they reach the simulator.
TEST(PlatformDescription, OddInsertionRecordsKeepTheirShape) {
  // Three records: one marked null; one with null scopes, its own signature and a scope count that
  // disagrees with its list; and one of type 9 whose path is marked null although it has bytes.
  const char* toml = R"(
[[remap]]
type = "DRHD"
null_record = true
[[remap]]
type = "RMRR"
base_address = 0x1000
limit_address = 0x1FFF
signature = 0x12345678
null_scopes = true
scope_count = 5
scopes = [ { type = 1, path = ["14.0"] } ]
[[remap]]
type = 9
scopes = [ { type = 2, null_path = true, raw_path = [1, 2, 3] } ]
)";
  std::vector<Entry> entries = Read(dmarsim::BuildPlatformDescription(test::Profile(toml)));
  // Filled in step with payloads, so one index finds both the fixed fields and the full payload of
  // an insertion.
  std::vector<PLATFORM_REMAP> remaps;
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const Entry& entry : entries) {
    if (entry.kind == PLATFORM_ENTRY_REMAP) {
      remaps.push_back(At<PLATFORM_REMAP>(entry.payload, 0));
      payloads.push_back(entry.payload);
    }
  }
  ASSERT_EQ(remaps.size(), 3u);
  EXPECT_EQ(remaps[0].RemapFlags, PLATFORM_REMAP_NULL_RECORD);
  // With no signature in the profile, the type decides it: DRHD gets its own even on a null
  // record, and type 9 below gets 0.
  EXPECT_EQ(remaps[0].Signature, static_cast<UINT32>(DRHD_SIGNATURE));
  EXPECT_EQ(remaps[1].RemapFlags, PLATFORM_REMAP_NULL_SCOPES);
  EXPECT_EQ(remaps[1].Signature, 0x12345678u);
  // Two counts that may differ: DeviceScopeNumber is the profile's scope_count, while ScopeEntries
  // is how many scopes the payload really holds, the one to walk it by.
  EXPECT_EQ(remaps[1].DeviceScopeNumber, 5u);
  EXPECT_EQ(remaps[1].ScopeEntries, 1u);
  EXPECT_EQ(remaps[2].Type, 9u);
  EXPECT_EQ(remaps[2].Signature, 0u);
  auto scope = At<PLATFORM_SCOPE>(payloads[2], sizeof(PLATFORM_REMAP));
  // The null mark does not drop the path: its length of 3 and its bytes 1, 2, 3 are still carried,
  // and the last check reads the third.
  EXPECT_EQ(scope.ScopeFlags, PLATFORM_SCOPE_NULL_PATH);
  EXPECT_EQ(scope.PathLength, 3u);
  EXPECT_EQ(payloads[2][sizeof(PLATFORM_REMAP) + sizeof(PLATFORM_SCOPE) + 2], 3u);
}

// What the platform application refuses before it touches the firmware.
TEST(PlatformDescription, ReaderRefusesDescriptionsThatDoNotFit) {
  const std::vector<std::uint8_t> good = dmarsim::BuildPlatformDescription(
      test::Profile("[[remap]]\ntype = \"DRHD\"\nregister_base = 0xFED90000\n"
                    "scopes = [ { type = 1, path = [\"2.0\"] } ]\n"));
  const std::size_t first = sizeof(PLATFORM_DESCRIPTION_HEADER);
  // Steps from header to header by their sizes and ends on the last entry, the DRHD insertion,
  // whose scope count one case overwrites.
  std::size_t lastEntry = first;
  for (std::size_t at = first; at < good.size(); at += At<PLATFORM_ENTRY_HEADER>(good, at).Size) {
    lastEntry = at;
  }
  ASSERT_EQ(At<PLATFORM_ENTRY_HEADER>(good, lastEntry).Kind, PLATFORM_ENTRY_REMAP);
  // The 8 is the entry header in front of the payload; the field's offset counts from the payload.
  const std::size_t scopeCount = lastEntry + 8 + OFFSET_OF(PLATFORM_REMAP, ScopeEntries);
  std::size_t recordEntry = first;
  while (At<PLATFORM_ENTRY_HEADER>(good, recordEntry).Kind != PLATFORM_ENTRY_HOB_RECORD) {
    recordEntry += At<PLATFORM_ENTRY_HEADER>(good, recordEntry).Size;
  }

  // One change to the good description: the low `width` bytes of value, in little-endian order,
  // written at offset, and the status the check must then give.
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    unsigned width;
    EFI_STATUS status;
  };
  // Within an entry, the kind is at byte 0, the size at 4 and the payload at 8. So first + 8 + 2
  // is the HOB's own length, behind its 2-byte type, and recordEntry + 8 and + 12 are HobIndex and
  // Offset. An entry size of 0 matters because a walk by size would never move on.
  const Case cases[] = {
      {"signature", 0, 0x41414141, 4, EFI_VOLUME_CORRUPTED},
      {"version", 8, 2, 2, EFI_INCOMPATIBLE_VERSION},
      {"total size beyond the file", 16, static_cast<std::uint32_t>(good.size() + 8), 4,
       EFI_VOLUME_CORRUPTED},
      {"entry count", 12, 1, 4, EFI_VOLUME_CORRUPTED},
      {"entry size not a multiple of 8", first + 4, At<PLATFORM_ENTRY_HEADER>(good, first).Size + 4,
       4, EFI_VOLUME_CORRUPTED},
      {"entry size 0", first + 4, 0, 4, EFI_VOLUME_CORRUPTED},
      {"unknown entry kind", first, 9, 2, EFI_VOLUME_CORRUPTED},
      {"HOB length not the payload", first + 8 + 2, 16, 2, EFI_VOLUME_CORRUPTED},
      {"record for a HOB that does not exist", recordEntry + 8, 999, 4, EFI_VOLUME_CORRUPTED},
      {"record field beyond its HOB", recordEntry + 12, 0xFFF8, 4, EFI_VOLUME_CORRUPTED},
      {"scopes beyond the entry", scopeCount, 1000, 4, EFI_VOLUME_CORRUPTED},
  };
  PLATFORM_DESCRIPTION_VIEW view{};
  // The unchanged bytes must pass, or the refusals below would prove nothing. Cut by 8 bytes, the
  // same header claims more than the buffer holds.
  EXPECT_EQ(CheckPlatformDescription(good.data(), good.size(), &view), EFI_SUCCESS);
  EXPECT_EQ(CheckPlatformDescription(good.data(), good.size() - 8, &view), EFI_VOLUME_CORRUPTED);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that a refusal comes from that one change.
    std::vector<std::uint8_t> bytes = good;
    std::memcpy(bytes.data() + c.offset, &c.value, c.width);
    EXPECT_EQ(CheckPlatformDescription(bytes.data(), bytes.size(), &view), c.status);
  }
}

TEST(PlatformDescription, ExportWritesTheFileAndSaysWhatItHolds) {
  // The process id keeps test processes running at the same time apart. The directory is not
  // created here; the export has to do that.
  fs::path dir = fs::temp_directory_path() / ("dmar-export-" + std::to_string(::getpid()));
  std::ostringstream out;
  auto profile = (Repo() / "profiles/qemu-q35.toml").string();
  ASSERT_EQ(dmarsim::ExportCommand(profile, dir.string(), out), 0);
  std::ifstream file(dir / PLATFORM_DESCRIPTION_FILE_NAME, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, dmarsim::BuildPlatformDescription(sim::LoadProfile(profile)));
  // Eleven setup structures, three KTI blocks, the static pointer table, the frequency and
  // the debug-mask HOBs; nothing of the profile is left out.
  EXPECT_NE(out.str().find("qemu-q35: 17 HOB(s), 1 placed record(s), 1 protocol(s), 1 "
                           "remapping structure(s)"),
            std::string::npos)
      << out.str();
  // The counterpart of the server export below: the notice must be absent when everything travels,
  // and present for each thing left out.
  EXPECT_EQ(out.str().find("Not in the description"), std::string::npos);
  // The default server's attribute services, PCDs and TPM 1.2 do not travel, and it says so.
  std::ostringstream server;
  ASSERT_EQ(dmarsim::ExportCommand("", dir.string(), server), 0);
  for (const char* left :
       {"Not in the description: the platform attribute services",
        "Not in the description: the [[pcd]] values", "Not in the description: the TPM models"}) {
    EXPECT_NE(server.str().find(left), std::string::npos) << left << "\n" << server.str();
  }
  fs::remove_all(dir);
}

// The profile's memory map goes beside the description as a boot log prints it, naming the
// boot it is of, so that a boot's own lines can be compared with it.
TEST(PlatformDescription, ExportWritesTheMemoryMapAsLinuxPrintsIt) {
  fs::path dir = fs::temp_directory_path() / ("dmar-export-map-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path profile = dir / "map.toml";
  // The unnamed stream closes at the end of this statement, so the profile is on disk before the
  // export reads it. The first region gives neither base nor type, which tests the defaults:
  // address 0 and usable.
  std::ofstream(profile) << "name = \"map\"\nmemory_boot = \"tpm12\"\n"
                            "[[memory]]\nlength = 0xA0000\n"
                            "[[memory]]\nbase = 0x1EAA0000\nlength = 0x102000\ntype = 4\n";
  std::ostringstream out;
  ASSERT_EQ(dmarsim::ExportCommand(profile.string(), (dir / "out").string(), out), 0);
  std::ifstream file(dir / "out" / "memory-map.txt");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Linux prints the last byte of a range, not its end: 0xA0000 bytes from 0 end at 0x9ffff, and
  // 0x1EAA0000 + 0x102000 - 1 is 0x1EBA1FFF. Type 4 is printed as ACPI NVS.
  EXPECT_EQ(text, "# The memory map of profile map ([[memory]]), as Linux prints it,\n"
                  "# for a boot with a TPM 1.2 (memory_boot = \"tpm12\")\n"
                  "BIOS-e820: [mem 0x0000000000000000-0x000000000009ffff] usable\n"
                  "BIOS-e820: [mem 0x000000001eaa0000-0x000000001eba1fff] ACPI NVS\n");
  EXPECT_NE(out.str().find("memory-map.txt (the [[memory]] map, of a boot with a TPM 1.2)"),
            std::string::npos)
      << out.str();
  fs::remove_all(dir);
}

} // namespace
