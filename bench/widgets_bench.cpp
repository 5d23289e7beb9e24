// Costs of the live view's pieces: the frame preview made on the pass-2 worker (at most every
// 100 ms, so it must stay far below that), and the widgets drawn on each redraw.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/video_format.h"
#include "platform/tui/widgets/progress_bar.h"
#include "theme/theme.h"
#include "ui/cards.h"
#include "ui/preview.h"
#include "ui/spectrum.h"

namespace {

constexpr int kWidth = base::kVideoWidth;
constexpr int kHeight = base::kVideoHeight;
constexpr int kStride = kWidth * base::kVideoBytesPerPixel;

// A frame with varied colours, so the cell sequences have their usual lengths.
const std::vector<uint8_t>& testFrame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f(base::kVideoFrameBytes);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &f[static_cast<size_t>(y * kStride + x * 4)];
        p[0] = static_cast<uint8_t>(x * 255 / kWidth);
        p[1] = static_cast<uint8_t>(y * 255 / kHeight);
        p[2] = static_cast<uint8_t>((x + y) & 0xFF);
        p[3] = 255;
      }
    }
    return f;
  }();
  return frame;
}

ui::FrameView frameView() { return {testFrame(), kWidth, kHeight, kStride}; }

void BM_DownsampleFrame(benchmark::State& state) {
  const ui::FrameView view = frameView();
  ui::CellGrid grid;
  for (auto _ : state) {
    ui::DownsampleFrame(view, 72, 20, grid);
    benchmark::DoNotOptimize(grid.data());
  }
}
BENCHMARK(BM_DownsampleFrame)->Unit(benchmark::kMicrosecond);

void BM_RenderPreview(benchmark::State& state) {
  const ui::CellGrid grid = ui::DownsampleFrame(frameView(), 72, 20);
  std::string out;
  for (auto _ : state) {
    ui::RenderPreview(grid, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RenderPreview)->Unit(benchmark::kMicrosecond);

// What pass 2 does for one preview: a fresh grid and text each time, as the message needs its
// own copy of the text.
void BM_PreviewFromFrame(benchmark::State& state) {
  const ui::FrameView view = frameView();
  ui::CellGrid grid;
  for (auto _ : state) {
    ui::DownsampleFrame(view, 72, 20, grid);
    std::string text = ui::RenderPreview(grid);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PreviewFromFrame)->Unit(benchmark::kMicrosecond);

void BM_RenderSpectrum(benchmark::State& state) {
  std::vector<double> positions(64);
  for (size_t i = 0; i < positions.size(); ++i) {
    positions[i] = static_cast<double>((i * 37) % 64) * 6.0;
  }
  const int width = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string text = ui::renderSpectrum(positions, width);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_RenderSpectrum)->Arg(74)->Unit(benchmark::kMicrosecond);

void BM_SpectrumAdvance(benchmark::State& state) {
  ui::spectrumState s = ui::newSpectrumState(64);
  const std::vector<double> targets(64, 120.0);
  for (auto _ : state) {
    s.advance(targets);
    benchmark::DoNotOptimize(s.positions.data());
  }
}
BENCHMARK(BM_SpectrumAdvance);

void BM_ProgressBarView(benchmark::State& state) {
  const tui::ProgressBar bar(69, theme::Crimson, theme::Gold);
  for (auto _ : state) {
    std::string text = bar.ViewAs(0.42);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ProgressBarView)->Unit(benchmark::kMicrosecond);

void BM_GaugeCard(benchmark::State& state) {
  const std::vector<double> history = {0.3, 0.5, 0.4, 0.8, 0.7, 0.9, 1.1, 1.0, 0.9, 1.2, 1.3, 1.2};
  for (auto _ : state) {
    std::string value = "1.2\u00D7 " + ui::sparkline(history);
    std::string card = ui::gaugeCard("\u26A1", theme::DarkGoldenrod, "Speed", value, 12);
    benchmark::DoNotOptimize(card.data());
  }
}
BENCHMARK(BM_GaugeCard)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
