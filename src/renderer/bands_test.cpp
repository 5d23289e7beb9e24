/*
 * Checks the split through what the callback receives. The number of bands depends on the machine,
 * so no test expects a particular count, only that the pieces fit together.
 */
#include "renderer/bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace renderer {
namespace {

// Every row is covered by exactly one band, the bands are contiguous and none is empty.
TEST(ForEachRowBand, CoversEveryRowOnce) {
  // The heights straddle the 32-row minimum; 64 is the first that allows two bands, and 1081 is
  // odd, so an even split leaves a remainder.
  for (const int height : {1, 2, 31, 32, 33, 64, 719, 720, 1081}) {
    SCOPED_TRACE(height);
    std::mutex mu;
    std::vector<std::pair<int, int>> bands;
    // Atomic because bands run on several threads; the mutex guards only the list.
    std::vector<std::atomic<int>> visits(static_cast<size_t>(height));
    ForEachRowBand(height, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) visits[static_cast<size_t>(y)].fetch_add(1);
      std::lock_guard lock(mu);
      bands.emplace_back(y0, y1);
    });
    for (int y = 0; y < height; ++y) EXPECT_EQ(visits[static_cast<size_t>(y)].load(), 1) << y;
    // Bands finish in any order, so they are sorted before neighbours are compared.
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
  ForEachRowBand(0, [&](int, int) { ++calls; });
  ForEachRowBand(-5, [&](int, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace renderer
