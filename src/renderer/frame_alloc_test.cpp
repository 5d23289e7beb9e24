// Draw runs 30 times per second of audio: it must not allocate. This test binary counts every
// operator new, so a per-frame std::string, vector or shaping buffer shows up here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "renderer/frame.h"

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace renderer {
namespace {

TEST(FrameDraw, AllocatesNothingPerFrame) {
  const config::RuntimeConfig cfg;
  auto bg = LoadBackgroundImage(cfg);
  auto face = LoadFont(48);
  ASSERT_TRUE(bg.has_value());
  ASSERT_TRUE(face.has_value());
  for (const Image* background : {static_cast<const Image*>(&*bg), static_cast<const Image*>(nullptr)}) {
    Frame f = NewFrame(background, &*face, "Podcast Title", 12, cfg);
    std::vector<double> bars(64);
    f.Draw(bars);
    const long before = gAllocations.load();
    for (int frame = 0; frame < 20; ++frame) {
      for (size_t i = 0; i < bars.size(); ++i) bars[i] = static_cast<double>((i * 37 + frame * 11) % 330);
      f.Draw(bars);
    }
    EXPECT_EQ(gAllocations.load() - before, 0);
  }
}

}  // namespace
}  // namespace renderer
