// One loaded image serving several boots: each boot starts from the globals as the loader
// left them, as if the image had been loaded afresh.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace test {
namespace {

TEST(Image, ResetBootsLikeAFreshLoad) {
  const sim::Profile profile =
      sim::LoadProfile(std::string(DMAR_SOURCE_DIR) + "/profiles/default.toml");
  sim::Boot fresh(profile);
  fresh.Run();
  ASSERT_EQ(fresh.fetch().status, EFI_SUCCESS);

  auto image = std::make_shared<sim::Image>();
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    sim::Boot boot(profile, image);
    boot.Run();
    EXPECT_EQ(boot.entryStatus(), fresh.entryStatus());
    EXPECT_EQ(boot.fetch().table, fresh.fetch().table);
    EXPECT_EQ(Com1(boot), Com1(fresh));
    EXPECT_EQ(boot.firmware().History().size(), fresh.firmware().History().size());
  }
}

} // namespace
} // namespace test
