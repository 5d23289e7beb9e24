#include "renderer/bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace renderer {
namespace {

// Every row is covered by exactly one band, the bands are contiguous and none is empty.
TEST(ForEachRowBand, CoversEveryRowOnce) {
  for (const int height : {1, 2, 31, 32, 33, 64, 719, 720, 1081}) {
    SCOPED_TRACE(height);
    std::mutex mu;
    std::vector<std::pair<int, int>> bands;
    std::vector<std::atomic<int>> visits(static_cast<size_t>(height));
    std::atomic<bool> unrecorded{false};
    ForEachRowBand(height, [&](int y0, int y1) noexcept {
      for (int y = y0; y < y1; ++y) visits[static_cast<size_t>(y)].fetch_add(1);
      // Locking and growing the list may throw; nothing may leave a band.
      try {
        std::lock_guard lock(mu);
        bands.emplace_back(y0, y1);
      } catch (...) {
        unrecorded = true;
      }
    });
    ASSERT_FALSE(unrecorded);
    for (int y = 0; y < height; ++y) EXPECT_EQ(visits[static_cast<size_t>(y)].load(), 1) << y;
    std::sort(bands.begin(), bands.end());
    ASSERT_FALSE(bands.empty());
    EXPECT_EQ(bands.front().first, 0);
    EXPECT_EQ(bands.back().second, height);
    for (size_t i = 0; i < bands.size(); ++i) {
      EXPECT_LT(bands[i].first, bands[i].second);
      if (i > 0) {
        EXPECT_EQ(bands[i - 1].second, bands[i].first);
      }
    }
  }
}

TEST(ForEachRowBand, NoRowsNoCalls) {
  int calls = 0;
  ForEachRowBand(0, [&](int, int) noexcept { ++calls; });
  ForEachRowBand(-5, [&](int, int) noexcept { ++calls; });
  EXPECT_EQ(calls, 0);
}

// A band function that may throw does not compile: a throw on a helper thread would end the
// process, and one on the caller would unwind while the helpers still run the function.
template <class F>
concept Bandable = requires(F&& fn) {
  ForEachRowBand(1, std::forward<F>(fn));
};

struct ThrowingBand {
  void operator()(int, int) {}
};
struct NothrowBand {
  void operator()(int, int) noexcept {}
};
struct NothrowOnlyWhenConst {
  void operator()(int, int) {}
  void operator()(int, int) const noexcept {}
};

TEST(ForEachRowBand, TakesOnlyBandFunctionsThatCannotThrow) {
  const auto nothrowLambda = [](int, int) noexcept {};
  const auto throwingLambda = [](int, int) {};
  static_assert(Bandable<decltype(nothrowLambda)&>);
  static_assert(Bandable<NothrowBand>);
  static_assert(Bandable<NothrowBand&>);
  static_assert(Bandable<const NothrowOnlyWhenConst&>);
  static_assert(!Bandable<decltype(throwingLambda)&>);
  static_assert(!Bandable<ThrowingBand>);
  static_assert(!Bandable<ThrowingBand&>);
  // What the function used to take: its call may throw whatever it holds.
  static_assert(!Bandable<const std::function<void(int, int)>&>);
  // The band is called through a reference to what it was given, so a non-const one picks the
  // overload that may throw.
  static_assert(!Bandable<NothrowOnlyWhenConst&>);
}

}  // namespace
}  // namespace renderer
