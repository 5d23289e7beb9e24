#include "renderer/bands.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "base/processors.h"

namespace renderer {
namespace {

// Below this a band costs more to start than it saves.
constexpr int kMinBandRows = 32;
constexpr int64_t kMaxBands = 16;

}  // namespace

namespace detail {

void forEachRowBand(int height, rowBandFn band) {
  if (height <= 0) return;
  const int bands = static_cast<int>(
      std::clamp<int64_t>(std::min<int64_t>(base::AvailableProcessors(), kMaxBands), 1,
                          std::max(1, height / kMinBandRows)));
  const auto start = [&](int i) { return static_cast<int>(int64_t{height} * i / bands); };
  std::vector<std::jthread> helpers;
  helpers.reserve(static_cast<size_t>(bands - 1));
  std::vector<int> leftOver;
  for (int i = 1; i < bands; ++i) {
    try {
      helpers.emplace_back(
          [band, y0 = start(i), y1 = start(i + 1)] { band.call(band.ctx, y0, y1); });
    } catch (const std::system_error&) {
      leftOver.push_back(i);
    }
  }
  band.call(band.ctx, 0, start(1));
  for (const int i : leftOver) band.call(band.ctx, start(i), start(i + 1));
}  // the helpers join here

}  // namespace detail

}  // namespace renderer
