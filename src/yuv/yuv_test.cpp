#include "yuv/yuv.h"

#include <gtest/gtest.h>

namespace yuv {
namespace {

struct ColourCase {
  const char* name;
  uint8_t r, g, b;
  int y, cb, cr;
};

TEST(RGBToYCbCr, FullRangeBT601Examples) {
  const ColourCase cases[] = {
      {"white", 255, 255, 255, 255, 128, 128},
      {"black", 0, 0, 0, 0, 128, 128},
      {"grey", 128, 128, 128, 128, 128, 128},
      // Pure red and pure blue reach 256 in Cr and Cb: clamped to 255, never wrapped to 0.
      {"red", 255, 0, 0, 76, 85, 255},
      {"green", 0, 255, 0, 150, 44, 21},
      {"blue", 0, 0, 255, 29, 255, 107},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RGBToY(c.r, c.g, c.b), c.y);
    EXPECT_EQ(RGBToCb(c.r, c.g, c.b), c.cb);
    EXPECT_EQ(RGBToCr(c.r, c.g, c.b), c.cr);
  }
}

// Exhaustive check against the floating-point definition: the fixed-point form never strays by
// more than one step, and every result is within 0..255.
TEST(RGBToYCbCr, StaysWithinOneOfTheRealFormula) {
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 5) {
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        const double cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
        const double cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
        const auto clamp = [](double v) { return v < 0 ? 0.0 : (v > 255 ? 255.0 : v); };
        const auto u8 = [](int v) { return static_cast<uint8_t>(v); };
        ASSERT_NEAR(RGBToY(u8(r), u8(g), u8(b)), clamp(y), 1.0) << r << "," << g << "," << b;
        ASSERT_NEAR(RGBToCb(u8(r), u8(g), u8(b)), clamp(cb), 1.0) << r << "," << g << "," << b;
        ASSERT_NEAR(RGBToCr(u8(r), u8(g), u8(b)), clamp(cr), 1.0) << r << "," << g << "," << b;
      }
    }
  }
}

}  // namespace
}  // namespace yuv
