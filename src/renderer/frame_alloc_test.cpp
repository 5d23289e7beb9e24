// Draw runs 30 times per second of audio: it must not allocate. This test binary counts every
// operator new, so a per-frame std::string, vector or shaping buffer shows up here.
#include <gtest/gtest.h>

#include <vector>

#include "renderer/frame.h"
#include "tests/support/allocation_counter.h"

namespace renderer {
namespace {

TEST(FrameDraw, AllocatesNothingPerFrame) {
  const config::RuntimeConfig cfg;
  auto bg = LoadBackgroundImage(cfg);
  auto face = LoadFont(48);
  ASSERT_TRUE(bg.has_value());
  ASSERT_TRUE(face.has_value());
  for (const Image* background :
       {static_cast<const Image*>(&*bg), static_cast<const Image*>(nullptr)}) {
    Frame f = NewFrame(background, &*face, "Podcast Title", 12, cfg);
    std::vector<double> bars(64);
    f.Draw(bars);
    const long before = testsupport::Allocations();
    for (int frame = 0; frame < 20; ++frame) {
      for (size_t i = 0; i < bars.size(); ++i)
        bars[i] = static_cast<double>((i * 37 + frame * 11) % 330);
      f.Draw(bars);
    }
    EXPECT_EQ(testsupport::Allocations() - before, 0);
  }
}

}  // namespace
}  // namespace renderer
