// Module start-up: revision check, the constructor chain and its reports, the HOB walk.
#include "DmarFixture.h"
#include "Library/HobLib.h"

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
  std::string serial = Com1(*boot);
  EXPECT_NE(serial.find("\nASSERT_EFI_ERROR (Status = Not Found)\n"), std::string::npos);
  EXPECT_NE(serial.find("): gDS != ((void *) 0)\n"), std::string::npos);
  EXPECT_NE(serial.find("): !(((INTN)(RETURN_STATUS)(Status)) < 0)\n"), std::string::npos);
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

} // namespace
} // namespace test
