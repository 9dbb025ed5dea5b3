// Loading the host image: each load is a private instance with the globals as the loader
// leaves them, side by side with others, and gone again once released; one loaded image
// can also serve several boots, reset to its load-time globals before each, or two boots
// one after the other.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "Guid/SetupVariables.h"
#include "Library/SetupLib.h"
#include "TestSupport.h"
#include "sim/Boot.h"
#include "sim/Image.h"
#include "sim/platform/AttributeServices.h"
#include "sim/Sanitizer.h"

namespace {

// Mappings of the image file or of in-memory copies of it in this process.
int MappedImages() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    count += line.find("DmaRemapDxe.so") != std::string::npos;
  }
  return count;
}

std::uint64_t* Global(sim::Image& image) {
  return image.Symbol<std::uint64_t*>("mPerformanceCounterFrequency");
}

TEST(Image, EveryLoadHasItsOwnGlobalsAndIsUnloadedWhenReleased) {
  // Under the address sanitizer images stay loaded until exit, by design.
  const bool unloads = !sim::sanitizer::kAddress;
  const int before = MappedImages();
  auto first = std::make_unique<sim::Image>();
  ASSERT_NE(Global(*first), nullptr);
  *Global(*first) = 0x1234;
  const int perImage = MappedImages() - before;
  ASSERT_GT(perImage, 0);
  {
    sim::Image second;
    EXPECT_NE(Global(second), Global(*first));
    EXPECT_EQ(*Global(second), 0u);
    EXPECT_GT(MappedImages(), before + perImage);
  }
  // A load after a release (which may reuse the released descriptor number) is fresh too.
  for (int i = 0; i < 3; i++) {
    sim::Image again;
    EXPECT_EQ(*Global(again), 0u);
    *Global(again) = 0x5678;
  }
  EXPECT_EQ(*Global(*first), 0x1234u);
  first.reset();
  if (unloads) {
    EXPECT_EQ(MappedImages(), before);
  } else {
    EXPECT_EQ(MappedImages(), before + 5 * perImage);
  }
}

TEST(Image, ResetBootsLikeAFreshLoad) {
  const sim::Profile profile =
      sim::LoadProfile(std::string(DMAR_SOURCE_DIR) + "/profiles/default.toml");
  sim::Boot fresh(profile);
  fresh.Run();
  ASSERT_EQ(fresh.fetch().status, EFI_SUCCESS);

  auto image = std::make_shared<sim::Image>();
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    sim::Boot boot(profile, {.image = image});
    boot.Run();
    EXPECT_EQ(boot.entryStatus(), fresh.entryStatus());
    EXPECT_EQ(boot.fetch().table, fresh.fetch().table);
    EXPECT_EQ(test::Com1(boot), test::Com1(fresh));
    EXPECT_EQ(boot.firmware().History().size(), fresh.firmware().History().size());
  }
}

// A boot beside another runs on the other's image as a fresh load would, and puts the
// other boot's globals back when it ends, so that boot's protocol goes on working.
TEST(Image, ABootBesideAnotherPutsTheOthersGlobalsBack) {
  sim::Boot first(sim::LoadProfile(std::string(DMAR_SOURCE_DIR) + "/profiles/default.toml"));
  first.Run();
  ASSERT_EQ(first.fetch().status, EFI_SUCCESS);
  const std::vector<std::uint8_t> table = first.fetch().table;
  const std::vector<std::uint8_t> globals = first.image().Data();
  {
    sim::BootOptions options;
    options.beside = &first;
    sim::Boot beside(first.profile(), std::move(options));
    beside.Run();
    EXPECT_EQ(&beside.image(), &first.image());
    EXPECT_EQ(beside.fetch().table, table);
    EXPECT_EQ(test::Com1(beside), test::Com1(first));
    EXPECT_NE(beside.image().Data(), globals);
  }
  EXPECT_EQ(first.image().Data(), globals);
  EXPECT_EQ(first.Fetch().table, table);
}

// Two boots alive at once: each one's processor reaches its own services, and none is
// current once its run is over.
TEST(Image, TwoBootsAliveAnswerTheirOwnDriversCalls) {
  sim::Boot first(sim::LoadProfile(std::string(DMAR_SOURCE_DIR) + "/profiles/default.toml"));
  first.Start();
  sim::Boot second(first.profile());
  second.Start();
  ASSERT_NE(&first.image(), &second.image());
  const std::uint64_t firstCalls = first.attributes().CallCount();
  const std::uint64_t secondCalls = second.attributes().CallCount();
  const unsigned firstPools = first.firmware().Calls("AllocatePool");
  const std::size_t firstPcds = first.pcds().Log().size();
  auto read = first.image().Symbol<decltype(&GetOptionData)>("GetOptionData");
  UINT8 value = 0xFF;
  ASSERT_TRUE(first.OnProcessor(
      [&] { EXPECT_EQ(read(&gEfiSocketIioVariableGuid, 0, &value, 1), EFI_SUCCESS); }));
  EXPECT_GT(first.attributes().CallCount(), firstCalls);
  EXPECT_GT(first.firmware().Calls("AllocatePool"), firstPools);
  EXPECT_GT(first.pcds().Log().size(), firstPcds);
  EXPECT_EQ(second.attributes().CallCount(), secondCalls);
  EXPECT_FALSE(first.halted());
  EXPECT_EQ(sim::CurrentContext(), nullptr);
}

} // namespace
