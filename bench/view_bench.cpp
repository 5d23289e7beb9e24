// The live view's cost per redraw: the pass-2 screen with spectrum and preview is drawn after
// every message and tick, so it must stay well under a millisecond.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/video_format.h"
#include "ui/model.h"
#include "ui/preview.h"

namespace {

using namespace std::chrono_literals;

// Builds a picture whose colour changes in both directions, so that neighbouring preview cells
// differ, then shrinks it to 72 by 20 and renders it as text. Callers do this before their loops,
// so its cost is not timed.
std::string previewOfAGradientFrame() {
  constexpr int kW = base::kVideoWidth, kH = base::kVideoHeight;
  std::vector<uint8_t> pixels(base::kVideoFrameBytes);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Four bytes per pixel, rows packed without padding, which matches the kW * 4 stride given
      // to the view below.
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kW + x) * 4];
      // Multiplying before dividing keeps the ramp in integers: at 1280 wide the last column gets
      // 1279 * 255 / 1280 = 254. Blue wraps round after 255 instead.
      p[0] = static_cast<uint8_t>(x * 255 / kW);
      p[1] = static_cast<uint8_t>(y * 255 / kH);
      p[2] = static_cast<uint8_t>((x + y) & 0xff);
      p[3] = 255;
    }
  }
  ui::FrameView frame{pixels, kW, kH, kW * 4};
  return ui::RenderPreview(ui::DownsampleFrame(frame, 72, 20));
}

ui::RenderProgress progressMessage(const std::string& preview) {
  ui::RenderProgress p;
  p.Frame = 900;
  p.TotalFrames = 2700;
  p.Elapsed = 30s;
  for (int i = 0; i < 64; ++i) {
    // Distance from the middle: bars 31 and 32 give 0, bars 0 and 63 give 31. Heights therefore
    // fall from 200 in the centre to about 9 at the edges.
    const int band = i < 32 ? 31 - i : i - 32;
    p.BarHeights.push_back(200.0 * std::exp(-band / 10.0));
  }
  p.FileSize = 5 << 20;
  p.Preview = preview;
  p.PreviewFrame = 900;
  p.VideoCodec = "H.264 1280\u00D7720";
  p.AudioCodec = "AAC 44.1\u3391 mono";
  p.EncoderName = "libx264";
  return p;
}

// Brings a model to the middle of pass 2 by sending messages in the order of a run: window size,
// end of analysis, progress, then ticks. The ticks come last so that the bar springs have heights
// to move towards.
ui::Model pass2Model(const std::string& preview) {
  ui::Model m = ui::NewModel(false);
  m.Update(tui::WindowSizeMsg{120, 50});
  m.Update(ui::AnalysisComplete{.Duration = 90s});
  for (int i = 0; i < 12; ++i) m.Update(progressMessage(preview));
  for (int i = 0; i < 10; ++i) m.Update(ui::tickMsg{});
  return m;
}

void BM_Pass2ScreenWithSpectrumAndPreview(benchmark::State& state) {
  // The model is const, so each iteration draws the same state and only View is measured.
  const ui::Model m = pass2Model(previewOfAGradientFrame());
  for (auto _ : state) {
    tui::View v = m.View();
    benchmark::DoNotOptimize(v.Content.data());
  }
}
BENCHMARK(BM_Pass2ScreenWithSpectrumAndPreview)->Unit(benchmark::kMicrosecond);

// One tick: a spring step for 64 bars and a redraw, as the loop does every 60 ms.
void BM_TickAndRedraw(benchmark::State& state) {
  // Not const here: each tick advances the springs, so later iterations draw bars that are nearer
  // to rest.
  ui::Model m = pass2Model(previewOfAGradientFrame());
  for (auto _ : state) {
    m.Update(ui::tickMsg{});
    tui::View v = m.View();
    benchmark::DoNotOptimize(v.Content.data());
  }
}
BENCHMARK(BM_TickAndRedraw)->Unit(benchmark::kMicrosecond);

// A progress message carrying a new preview, handled as the loop hands it over.
void BM_RenderProgressUpdate(benchmark::State& state) {
  ui::Model m = pass2Model(previewOfAGradientFrame());
  const ui::RenderProgress msg = progressMessage(previewOfAGradientFrame());
  int64_t frame = 1000;
  for (auto _ : state) {
    // Update takes the message by move, so each round needs its own copy. That copy, with its bar
    // heights and preview text, is part of the measured time.
    ui::RenderProgress next = msg;
    // The first number sent is 1001, above the 900 already seen by the model, and it rises each
    // time, so no preview repeats an earlier frame number.
    next.PreviewFrame = ++frame;
    benchmark::DoNotOptimize(m.Update(tui::Msg(std::move(next))));
  }
}
BENCHMARK(BM_RenderProgressUpdate)->Unit(benchmark::kMicrosecond);

void BM_CompletionView(benchmark::State& state) {
  ui::Model m = pass2Model(previewOfAGradientFrame());
  ui::RenderComplete done;
  done.OutputFile = "episode.mp4";
  done.FileSize = 40 << 20;
  done.TotalFrames = 2700;
  // The figures agree with each other: 2700 frames at 30 fps are 90 s, as is the sample count, and
  // the three stages take 65 of the 70 s.
  done.VisTime = 20s;
  done.EncodeTime = 40s;
  done.AudioTime = 5s;
  done.TotalTime = 70s;
  done.ThumbnailTime = 300ms;
  done.SamplesProcessed = 44100 * 90;
  done.EncoderName = "libx264";
  // The summary is asked for only after the completion message has been handled, and that handling
  // is not timed.
  m.Update(done);
  for (auto _ : state) {
    std::string s = m.CompletionSummary();
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_CompletionView)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
