#include <gtest/gtest.h>

#include <string>

#include "sim/Text.h"

namespace {

// Texts around 256 characters, where formatting moves from a stack buffer to the string.
TEST(Sprintf, FormatsTextsOfEveryLengthWhole) {
  for (const int length : {0, 1, 254, 255, 256, 257, 1000}) {
    const std::string text = sim::Sprintf("%s%0*d", "x", length, 7);
    ASSERT_EQ(text.size(), static_cast<std::size_t>(length < 1 ? 2 : length + 1)) << length;
    EXPECT_EQ(text.front(), 'x');
    EXPECT_EQ(text.back(), '7');
  }
  EXPECT_EQ(sim::Sprintf("%s", ""), "");
  EXPECT_EQ(sim::Sprintf("0x%04X %s", 0x2Au, "done"), "0x002A done");
}

} // namespace
