// Conversion on the row pool at 1, 8 and 15 bands, and software encoding through the facade.

#include <benchmark/benchmark.h>

#include <vector>

#include "base/clock.h"
#include "base/video_format.h"
#include "binding/binding.h"
#include "encoder/convert.h"
#include "encoder/encoder.h"
#include "tests/support/moving_bars.h"
#include "tests/support/temp_dir.h"
#include "yuv/row_pool.h"

namespace {

// Measures the video path in three layers: RGBA conversion spread over a row pool, the pool's
// hand-off with empty work, and a complete software encode with sound. The first two take the
// requested number of bands as their argument, so the empty run shows how much of a conversion at
// the same setting is hand-off. The encode benchmark also repeats its conversions separately, to
// report what share of the encoding time they amount to.
constexpr int kWidth = base::kVideoWidth;
constexpr int kHeight = base::kVideoHeight;

// Width, height and format must be set before the buffer is requested, since FFmpeg derives the
// plane sizes from them. If that request fails the result is null, which callers can test for.
binding::FramePtr makeFrame(AVPixelFormat fmt) {
  binding::FramePtr frame = binding::AVFrameAlloc();
  frame->width = kWidth;
  frame->height = kHeight;
  frame->format = fmt;
  if (!binding::AVFrameGetBuffer(frame.get())) frame.reset();
  return frame;
}

// The flag picks both the frame's pixel format and the conversion function at compile time, so the
// two cannot disagree and no branch is left in the timed loop.
template <bool kNV12>
void BM_Convert(benchmark::State& state) {
  auto pool = yuv::NewRowPoolForProcessors(kHeight, state.range(0));
  binding::FramePtr frame = makeFrame(kNV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P);
  if (!pool || !frame) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<uint8_t> rgba;
  testsupport::MovingBarsFrame(rgba, kWidth, kHeight, 7);
  for (auto _ : state) {
    if constexpr (kNV12) {
      encoder::convertRGBAToNV12(**pool, rgba, frame.get(), kWidth);
    } else {
      encoder::convertRGBAToYUV(**pool, rgba, frame.get(), kWidth);
    }
    benchmark::DoNotOptimize(frame->data[0][0]);
    benchmark::ClobberMemory();
  }
  // Reports the ranges the pool really made, which need not be taken on trust from the argument.
  state.counters["bands"] = static_cast<double>((*pool)->Ranges().size());
  state.SetItemsProcessed(state.iterations());
}
// Wall time is used because the bands may run on other threads, whose work the calling thread's
// CPU time would miss.
BENCHMARK(BM_Convert<false>)
    ->Name("BM_ConvertRGBAToYUV")
    ->Arg(1)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Convert<true>)
    ->Name("BM_ConvertRGBAToNV12")
    ->Arg(1)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The hand-off alone: a run whose bands do nothing.
void BM_RowPoolRunEmpty(benchmark::State& state) {
  auto pool = yuv::NewRowPoolForProcessors(kHeight, state.range(0));
  if (!pool) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    (*pool)->Run(
        [](int64_t startY, int64_t endY) noexcept { benchmark::DoNotOptimize(startY + endY); });
  }
}
BENCHMARK(BM_RowPoolRunEmpty)
    ->Arg(1)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// 300 frames (ten seconds) of moving bars with their mono audio, encoded in software into an MP4.
void BM_EncodeSoftware300(benchmark::State& state) {
  constexpr int kFrames = 300;
  constexpr int kRate = 44100;
  // Thirty pictures are drawn up front and reused in turn through f % 30, so frame 299 shows
  // picture 29. Drawing them stays out of the timing and memory stays bounded.
  std::vector<std::vector<uint8_t>> frames(30);
  for (int i = 0; i < 30; ++i)
    testsupport::MovingBarsFrame(frames[static_cast<size_t>(i)], kWidth, kHeight, i);
  // One video frame's share of sound: 44100 / 30 = 1470 samples. Written 300 times, that makes
  // 441000 samples, or ten seconds.
  std::vector<float> audio(kRate / base::kVideoFPS, 0.1f);
  testsupport::TempDir dir;

  // The conversion's share: the same frames converted on a pool of the encoder's size.
  auto pool = yuv::NewRowPool(kHeight);
  binding::FramePtr yuvFrame = makeFrame(AV_PIX_FMT_YUV420P);
  base::Duration convertTime{0};
  base::Duration encodeTime{0};

  for (auto _ : state) {
    auto enc =
        encoder::New({dir.File("bench.mp4"), kWidth, kHeight, base::kVideoFPS, kRate, 1, "none"});
    if (!enc || !enc->Initialize()) {
      state.SkipWithError("encoder set-up failed");
      return;
    }
    // Starts after set-up, so encodeTime leaves set-up out, while the benchmark's own time and the
    // fps counter include it.
    const base::MonoTime start = base::Now();
    for (int f = 0; f < kFrames; ++f) {
      if (!enc->WriteFrameRGBA(frames[static_cast<size_t>(f % 30)]) ||
          !enc->WriteAudioSamples(audio)) {
        state.SkipWithError("encoding failed");
        return;
      }
    }
    // The audio encoder is flushed before the file is closed, and both count as encoding time.
    if (!enc->FlushAudioEncoder() || !enc->Close()) {
      state.SkipWithError("closing failed");
      return;
    }
    encodeTime += base::Since(start);

    // The repeated conversions are only a comparison, so the benchmark clock stops for them;
    // convertTime is taken from the separate clock reads.
    state.PauseTiming();
    const base::MonoTime convStart = base::Now();
    for (int f = 0; f < kFrames; ++f) {
      encoder::convertRGBAToYUV(**pool, frames[static_cast<size_t>(f % 30)], yuvFrame.get(),
                                kWidth);
    }
    convertTime += base::Since(convStart);
    state.ResumeTiming();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                             benchmark::Counter::kIsRate);
  // Both sums cover the same iterations, so their ratio needs no further scaling: 300 ms of
  // conversion against 1500 ms of encoding gives 20.
  state.counters["convert_share_pct"] =
      100.0 * static_cast<double>(convertTime.count()) / static_cast<double>(encodeTime.count());
}
BENCHMARK(BM_EncodeSoftware300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
