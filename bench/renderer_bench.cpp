// Frame drawing and thumbnail generation speed.
//   renderer_bench --benchmark_filter=Draw
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "renderer/frame.h"
#include "renderer/thumbnail.h"

namespace {

// Bars as pass 2 gives them: mirror-symmetric, tall in the middle, changing every frame.
void typicalBars(std::vector<double>& bars, int frame) {
  // Each value fills a mirrored pair, from 31 and 32 at i = 0 out to 0 and 63 at i = 31, so the
  // vector must already hold 64 elements.
  for (int i = 0; i < 32; ++i) {
    // The sine factor lies between 0.2 and 1.0 and the exponential falls from 1, so values stay
    // between 30 and 290. For i = 0 and frame 0 the result is 30 + 260 * 0.6 = 186.
    const double v = 30 + 260 * std::exp(-i / 9.0) * (0.6 + 0.4 * std::sin(i * 0.7 + frame * 0.3));
    bars[31 - i] = bars[32 + i] = v;
  }
}

void BM_DrawFullFrame(benchmark::State& state) {
  const config::RuntimeConfig cfg;
  auto bg = renderer::LoadBackgroundImage(cfg);
  auto face = renderer::LoadFont(48);
  if (!bg || !face) {
    state.SkipWithError("assets did not load");
    return;
  }
  // The frame is given pointers to the background and the font, so both are kept in this function
  // until drawing has finished.
  renderer::Frame frame = renderer::NewFrame(&*bg, &*face, "Podcast Title", 42, cfg);
  std::vector<double> bars(64);
  int n = 0;
  for (auto _ : state) {
    // A new shape for each frame keeps the drawing from repeating identical work. Its 32
    // exponentials and sines are counted in the measured time.
    typicalBars(bars, n++);
    frame.Draw(bars);
    benchmark::DoNotOptimize(frame.GetImage().Pixels().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(frame.GetImage().Pixels().size()));
}
BENCHMARK(BM_DrawFullFrame)->Unit(benchmark::kMicrosecond);

// Passes a null background, and a null font too if none loaded, so unlike BM_DrawFullFrame it does
// not stop when assets are absent. Comparing the two shows what the background costs.
void BM_DrawBlackFrame(benchmark::State& state) {
  const config::RuntimeConfig cfg;
  auto face = renderer::LoadFont(48);
  renderer::Frame frame =
      renderer::NewFrame(nullptr, face ? &*face : nullptr, "Podcast Title", 42, cfg);
  std::vector<double> bars(64);
  int n = 0;
  for (auto _ : state) {
    typicalBars(bars, n++);
    frame.Draw(bars);
    benchmark::DoNotOptimize(frame.GetImage().Pixels().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawBlackFrame)->Unit(benchmark::kMicrosecond);

void BM_GenerateThumbnail(benchmark::State& state) {
  const config::RuntimeConfig cfg;
  // One fixed path serves all iterations, and the file is removed once after the loop, outside the
  // timing.
  const std::string path =
      (std::filesystem::temp_directory_path() / "renderer_bench_thumbnail.png").string();
  for (auto _ : state) {
    auto st = renderer::GenerateThumbnail(path, "The Long Morning Show", cfg);
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_GenerateThumbnail)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
