// Loading the host image: each load is a private instance with the globals as the loader
// leaves them, side by side with others, and gone again once released.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "sim/Image.h"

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
  EXPECT_EQ(MappedImages(), before);
}

} // namespace
