// Module start-up: revision check, the constructor chain and its reports, the HOB walk.
#include "DmarFixture.h"
#include "Guid/SetupVariables.h"
#include "Guid/SystemTables.h"
#include "Library/HobLib.h"
#include "Library/SetupLib.h"

namespace test {
namespace {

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

// Without a HOB list the lookups report it and find nothing, rather than read through null.
TEST(Startup, NoHobList) {
  auto boot = Started(std::string(kAllDmaOptionsOn) + "[system]\nhob_list = false\n");
  EXPECT_EQ(boot->entryStatus(), EFI_SUCCESS);
  EXPECT_FALSE(boot->halted());
  EXPECT_EQ(boot->protocol()->DmaRemapEnabled, 0); // every structure reads as zeros
  EXPECT_NE(Com1(*boot).find("): mHobList != ((void *) 0)\n"), std::string::npos);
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
