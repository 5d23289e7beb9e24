/*
 * Computes each pixel from its position and the frame index alone, so equal arguments give
 * identical frames.
 */
#include "tests/support/moving_bars.h"

#include <cmath>

namespace testsupport {

void MovingBarsFrame(std::vector<uint8_t>& rgba, int width, int height, int frameIndex) {
  rgba.resize(static_cast<size_t>(width) * height * 4);
  constexpr int kBars = 64;
  // At width 1920 a bar takes 30 columns, the last two left as a gap. At width 1000 it takes 15,
  // which makes 67 bars, the last one cut short.
  const int barWidth = width / kBars > 0 ? width / kBars : 1;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &rgba[static_cast<size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      const int bar = x / barWidth;
      const double phase = 0.21 * frameIndex + 0.37 * bar;
      // Ranges from 5% to 95% of the height.
      const int barHeight = static_cast<int>((0.5 + 0.45 * std::sin(phase)) * height);
      const bool inBar = (x % barWidth) < barWidth - 2 && y >= height - barHeight;
      uint8_t* p = row + x * 4;
      if (inBar) {
        p[0] = 164;
        p[1] = static_cast<uint8_t>(40 + (y * 120) / height);
        p[2] = 0;
      } else {
        p[0] = static_cast<uint8_t>(10 + (x * 30) / width);
        p[1] = static_cast<uint8_t>(10 + (y * 20) / height);
        p[2] = 40;
      }
      p[3] = 255;
    }
  }
}

}  // namespace testsupport
