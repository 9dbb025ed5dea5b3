// Module start-up: revision check, the constructor chain and its reports, the HOB walk.
#include <algorithm>
#include <sstream>

#include "DmarFixture.h"
#include "Guid/SetupVariables.h"
#include "Guid/SystemTables.h"
#include "Library/HobLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PcdLib.h"
#include "Library/SetupLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"
#include "Protocol/DebugMask.h"
#include "Protocol/Pcd.h"
#include "sim/Sanitizer.h"

namespace test {
namespace {

using sim::operator==;

// The assertion reports on COM1 since the mark, each as "FILE: EXPRESSION" (line dropped).
std::vector<std::string> Assertions(sim::Boot& boot, std::size_t mark = 0) {
  std::vector<std::string> reports;
  std::istringstream serial(Com1(boot).substr(mark));
  const std::string prefix = "ASSERT [DmaRemapDxe] ";
  for (std::string line; std::getline(serial, line);) {
    const auto at = line.find(prefix);
    const auto open = line.find('(', at);
    const auto close = line.find("): ", open);
    if (at != std::string::npos && open != std::string::npos && close != std::string::npos) {
      reports.push_back(line.substr(at + prefix.size(), open - at - prefix.size()) + ": " +
                        line.substr(close + 3));
    }
  }
  return reports;
}

TEST(Startup, RevisionZeroStillBoots) {
  auto boot = Started(std::string(kAllDmaOptionsOn) + "[system]\nrevision = 0\n");
  EXPECT_EQ(boot->entryStatus(), EFI_SUCCESS);
}

TEST(Startup, MissingDxeServicesIsReportedAndTheChainGoesOn) {
  auto boot = Started(std::string(kAllDmaOptionsOn) + "[system]\ndxe_services = false\n");
  EXPECT_EQ(boot->entryStatus(), EFI_SUCCESS);
  EXPECT_NE(boot->protocol(), nullptr);
  // Reported once each: the gDS assertion, and the chain's report of the status.
  std::string serial = Com1(*boot);
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = serial.find(text); at != std::string::npos; at = serial.find(text, at + 1)) {
      n++;
    }
    return n;
  };
  EXPECT_EQ(count("\nASSERT_EFI_ERROR (Status = Not Found)\n"), 1u);
  EXPECT_EQ(count("): gDS != ((void *) 0)\n"), 1u);
  EXPECT_EQ(count("): !(((INTN)(RETURN_STATUS)(Status)) < 0)\n"), 1u);
  EXPECT_NE(serial.find("module/ModuleEntryPoint.cpp("), std::string::npos);
  // The setup store still ran: the options were read from their HOB.
  EXPECT_EQ(boot->protocol()->DmaRemapEnabled, 1);
}

TEST(Startup, GuidHobWalkEndsAtTheEndRecord) {
  auto boot = Started(kAllDmaOptionsOn);
  auto next = boot->image().Symbol<decltype(&GetNextGuidHob)>("GetNextGuidHob");
  auto first = boot->image().Symbol<decltype(&GetHobList)>("GetHobList");
  constexpr EFI_GUID absent = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* found = reinterpret_cast<void*>(1);
  boot->OnProcessor([&] { found = next(&absent, first()); });
  EXPECT_EQ(found, nullptr);
}

// Without a HOB list the lookups report it and find nothing, rather than read through null;
// the debug mask then comes from CMOS. A list removed before the entry leaves its entry
// just past the end of the configuration table, where no lookup may find it.
TEST(Startup, NoHobList) {
  const std::string cmos = "[cmos]\nbytes = { 0x7A = 0x40 }\n";
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "never there");
    sim::Boot boot(Profile(std::string(kAllDmaOptionsOn) + cmos +
                           (removed ? "" : "[system]\nhob_list = false\n")));
    if (removed) {
      void* list = boot.hobs().Build();
      boot.firmware().SetConfigurationTable(gEfiHobListGuid, nullptr);
      boot.firmware().SetConfigurationTable(gEfiHobListGuid, list); // now the last entry
      boot.firmware().SetConfigurationTable(gEfiHobListGuid, nullptr);
    }
    boot.Start();
    EXPECT_EQ(boot.entryStatus(), EFI_SUCCESS);
    EXPECT_FALSE(boot.halted());
    EXPECT_EQ(boot.protocol()->DmaRemapEnabled, 0); // every structure reads as zeros
    const std::vector<std::string> reports = Assertions(boot);
    auto count = [&](const std::string& report) {
      return std::count(reports.begin(), reports.end(), report);
    };
    // Each lookup asks again, and reports again.
    EXPECT_GE(count("Kit/HobLib.cpp: !(((INTN)(RETURN_STATUS)(Status)) < 0)"), 1);
    EXPECT_GE(count("Kit/HobLib.cpp: mHobList != ((void *) 0)"), 1);
    EXPECT_GE(count("Kit/HobLib.cpp: HobStart != ((void *) 0)"), 1);
    // The mask is CMOS's 0x40, which drops the error-level line before each report.
    EXPECT_EQ(Com1(boot).find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);
    EFI_DEBUG_MASK_PROTOCOL* mask = nullptr;
    boot.OnProcessor([&] {
      boot.firmware().HandleProtocol(boot.imageHandle(), &gEfiDebugMaskProtocolGuid,
                                     reinterpret_cast<void**>(&mask));
    });
    ASSERT_NE(mask, nullptr);
    UINTN level = 0;
    boot.OnProcessor([&] { mask->GetDebugMask(mask, &level); });
    EXPECT_EQ(level, 0x40u);
  }
}

// The configuration-table lookup: the caller's errors, found, and not found.
TEST(Startup, ConfigurationTableLookup) {
  auto boot = Started(std::string(kAllDmaOptionsOn));
  auto lookup = boot->image().Symbol<decltype(&EfiGetSystemConfigurationTable)>(
      "EfiGetSystemConfigurationTable");
  constexpr EFI_GUID absent = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* table = reinterpret_cast<void*>(1);
  EFI_STATUS found = EFI_NOT_STARTED, missing = EFI_NOT_STARTED;
  EFI_STATUS noGuid = EFI_NOT_STARTED, noTable = EFI_NOT_STARTED;
  const std::size_t mark = Com1(*boot).size();
  ASSERT_TRUE(boot->OnProcessor([&] {
    noGuid = lookup(nullptr, &table);
    noTable = lookup(&gEfiHobListGuid, nullptr);
  }));
  EXPECT_EQ(noGuid, EFI_INVALID_PARAMETER);
  EXPECT_EQ(noTable, EFI_INVALID_PARAMETER);
  EXPECT_EQ(table, reinterpret_cast<void*>(1)); // untouched
  EXPECT_EQ(Assertions(*boot, mark),
            (std::vector<std::string>{"Kit/UefiLib.cpp: TableGuid != ((void *) 0)",
                                      "Kit/UefiLib.cpp: Table != ((void *) 0)"}));
  boot->OnProcessor([&] { found = lookup(&gEfiHobListGuid, &table); });
  EXPECT_EQ(found, EFI_SUCCESS);
  const EFI_SYSTEM_TABLE* system = boot->firmware().SystemTable();
  ASSERT_GE(system->NumberOfTableEntries, 1u);
  EXPECT_TRUE(system->ConfigurationTable[0].VendorGuid == gEfiHobListGuid);
  EXPECT_EQ(table, system->ConfigurationTable[0].VendorTable);
  boot->OnProcessor([&] { missing = lookup(&absent, &table); });
  EXPECT_EQ(missing, EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

// The cached-table constructors report a missing image handle, system table, boot- or
// runtime-services table before anything reads through it.
TEST(Startup, ServiceTableConstructorsReportMissingTables) {
  auto boot = Started(std::string(kAllDmaOptionsOn));
  auto bootTables = boot->image().Symbol<decltype(&UefiBootServicesTableLibConstructor)>(
      "UefiBootServicesTableLibConstructor");
  auto runtimeTables = boot->image().Symbol<decltype(&UefiRuntimeServicesTableLibConstructor)>(
      "UefiRuntimeServicesTableLibConstructor");
  EFI_SYSTEM_TABLE* real = boot->firmware().SystemTable();
  EFI_SYSTEM_TABLE empty = *real;
  empty.BootServices = nullptr;
  empty.RuntimeServices = nullptr;
  const std::size_t mark = Com1(*boot).size();
  EFI_STATUS status = EFI_NOT_STARTED;
  ASSERT_TRUE(boot->OnProcessor([&] {
    bootTables(nullptr, &empty);
    status = runtimeTables(boot->imageHandle(), &empty);
    bootTables(boot->imageHandle(), real); // back as they were
    runtimeTables(boot->imageHandle(), real);
  }));
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(Assertions(*boot, mark),
            (std::vector<std::string>{"module/ServiceTables.cpp: gImageHandle != ((void *) 0)",
                                      "module/ServiceTables.cpp: gBS != ((void *) 0)",
                                      "module/ServiceTables.cpp: gRT != ((void *) 0)"}));

  // No system table: reported, then the read through it halts the machine. (The sanitizer
  // build stops at that read itself.)
  if (!sim::sanitizer::kAddress) {
    const std::size_t before = Com1(*boot).size();
    EXPECT_FALSE(boot->OnProcessor([&] { bootTables(boot->imageHandle(), nullptr); }));
    EXPECT_EQ(Assertions(*boot, before),
              (std::vector<std::string>{"module/ServiceTables.cpp: gST != ((void *) 0)"}));
  }
}

// Without the PCD services a read gives 0 and a write EFI_NOT_FOUND, each reported.
TEST(Startup, PcdServicesMissing) {
  sim::Boot boot(Profile(std::string(kAllDmaOptionsOn)));
  for (const EFI_GUID& guid : {gEfiPcdProtocolGuid, gPcdProtocolGuid}) {
    for (EFI_HANDLE handle : boot.firmware().HandlesWith(guid)) {
      boot.firmware().Uninstall(handle, guid, boot.firmware().Locate(guid));
    }
  }
  boot.Start();
  auto get8 = boot.image().Symbol<decltype(&LibPcdGetEx8)>("LibPcdGetEx8");
  auto get16 = boot.image().Symbol<decltype(&LibPcdGetEx16)>("LibPcdGetEx16");
  auto get32 = boot.image().Symbol<decltype(&LibPcdGetEx32)>("LibPcdGetEx32");
  auto setBool = boot.image().Symbol<decltype(&LibPcdSetBoolS)>("LibPcdSetBoolS");
  constexpr EFI_GUID space = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  UINT32 values[3] = {0xAA, 0xAA, 0xAA};
  EFI_STATUS set = EFI_NOT_STARTED;
  const std::size_t mark = Com1(boot).size();
  ASSERT_TRUE(boot.OnProcessor([&] {
    values[0] = get8(&space, 1);
    values[1] = get16(&space, 1);
    values[2] = get32(&space, 1);
    set = setBool(1, TRUE);
  }));
  EXPECT_EQ(std::vector<UINT32>(values, values + 3), (std::vector<UINT32>{0, 0, 0}));
  EXPECT_EQ(set, EFI_NOT_FOUND);
  const std::vector<std::string> reports = Assertions(boot, mark);
  EXPECT_EQ(std::count(reports.begin(), reports.end(),
                       "Kit/PcdLib.cpp: !(((INTN)(RETURN_STATUS)(Status)) < 0)"),
            4);
}

// Freeing memory the pool did not give is reported.
TEST(Startup, FreeingForeignMemoryIsReported) {
  auto boot = Started(std::string(kAllDmaOptionsOn));
  auto freePool = boot->image().Symbol<decltype(&FreePool)>("FreePool");
  static UINT8 foreign[16];
  const std::size_t mark = Com1(*boot).size();
  ASSERT_TRUE(boot->OnProcessor([&] { freePool(foreign); }));
  EXPECT_NE(Com1(*boot).find("\nASSERT_EFI_ERROR (Status = Invalid Parameter)\n", mark),
            std::string::npos);
  EXPECT_EQ(Assertions(*boot, mark),
            (std::vector<std::string>{
                "Kit/MemoryAllocation.cpp: !(((INTN)(RETURN_STATUS)(Status)) < 0)"}));
}

// A record shorter than its header ends the list: no endless walk on length 0, no GUID HOB
// taken whose data size would wrap around, and one error report however many walks reach it.
TEST(Startup, HobShorterThanItsHeaderEndsTheList) {
  struct Case {
    std::uint16_t type;
    std::uint16_t length;
    const char* report; // a GUID HOB's header is 24 bytes with its name, any other's 8
  };
  for (Case c : {Case{4, 0, "(type 0x4) is 0 bytes, shorter than its 24-byte header"},
                 Case{1, 4, "(type 0x1) is 4 bytes, shorter than its 8-byte header"},
                 Case{4, 16, "(type 0x4) is 16 bytes, shorter than its 24-byte header"}}) {
    SCOPED_TRACE(c.length);
    sim::Boot boot(
        Profile(std::string(kAllDmaOptionsOn) + "[setup.MemBootHealthConfig]\nhob = false\n"));
    // The header, the name of a structure the list otherwise lacks, and data it must not give.
    std::vector<std::uint8_t> record(48, 0x11);
    const EFI_HOB_GENERIC_HEADER header = {c.type, c.length, 0};
    std::memcpy(record.data(), &header, sizeof(header));
    std::memcpy(record.data() + 8, &gMemBootHealthGuid, sizeof(EFI_GUID));
    boot.hobs().AddBytes(record);
    boot.firmware().SetConfigurationTable(gEfiHobListGuid, boot.hobs().Build());
    boot.Start();
    EXPECT_EQ(boot.entryStatus(), EFI_SUCCESS);

    auto read = boot.image().Symbol<decltype(&GetOptionData)>("GetOptionData");
    UINT8 bytes[20];
    EFI_STATUS status = EFI_NOT_STARTED;
    boot.OnProcessor([&] { status = read(&gMemBootHealthGuid, 0, bytes, sizeof(bytes)); });
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 20), std::vector<UINT8>(20, 0));

    std::string serial = Com1(boot);
    const std::string report = std::string(c.report) + "; the list ends there\n";
    auto first = serial.find(report);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(serial.find(report, first + 1), std::string::npos);
  }
}

} // namespace
} // namespace test
