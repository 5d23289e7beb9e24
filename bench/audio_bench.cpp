// Speed of the per-frame audio work: pass 1 over a minute of audio, and one frame of bars.
//   audio_bench --benchmark_filter=AnalyzeAudio

#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/analysis.h"
#include "audio/bars.h"
#include "audio/spectrum.h"
#include "audio/streaming_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace {

// Times audio analysis at three depths: the whole of AnalyzeAudio on a file, the streaming reader
// alone on that same file, and the spectrum and bar steps on one in-memory window. The two file
// benchmarks share a WAV that is synthesised on first use and kept for the process, and they fetch
// its path before their loops so that writing it is not timed. The other two share a fixed
// two-tone window, which leaves file access out of their figures.
constexpr double kSeconds = 60.0;

// A minute of 44.1 kHz mono speech-like audio, written once for the whole run.
const std::string& minuteWav() {
  static testsupport::TempDir dir;
  static const std::string path = [] {
    const std::string p = dir.File("minute.wav");
    uint32_t noise = 12345;
    testsupport::WriteWav16(
        p, 44100, 1,
        testsupport::MakeSamples(static_cast<int64_t>(44100 * kSeconds), 1, [&](int64_t i, int) {
          // The 32-bit state wraps on overflow and advances once per sample, so the noise is the
          // same on each run. Dropping the low 8 bits leaves 0 to 2^24-1; dividing by 2^23 and
          // subtracting 1 gives -1 up to just under 1.
          noise = noise * 1664525u + 1013904223u;
          const double t = static_cast<double>(i) / 44100.0;
          // The 3 Hz swell scales the tone by 0.2 to 1.0, so tone and noise together stay within
          // 0.45 and cannot clip.
          return 0.4 * std::sin(2 * M_PI * 180.0 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t)) +
                 0.05 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
        }));
    return p;
  }();
  return path;
}

void BM_AnalyzeAudio(benchmark::State& state) {
  const std::string& path = minuteWav();
  int frames = 0;
  for (auto _ : state) {
    auto profile = audio::AnalyzeAudio(path, nullptr);
    if (!profile) {
      state.SkipWithError(profile.error().Text().c_str());
      return;
    }
    frames = profile->NumFrames;
    benchmark::DoNotOptimize(profile->GlobalPeak);
  }
  // Uses the frame count of the last iteration for them all, which holds because each one analyses
  // the same file.
  state.SetItemsProcessed(state.iterations() * frames);
  // As a rate, this is divided by the measured time: 10 iterations in 2 s give 60 * 10 / 2 = 300
  // times real time.
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyzeAudio)->Unit(benchmark::kMillisecond);

// Decoding alone: the reader's share of pass 1.
void BM_ReadWholeFile(benchmark::State& state) {
  const std::string& path = minuteWav();
  // 44100 / 1470 = 30, so a hop is one video frame's worth of samples at 30 fps, and a minute
  // takes 1800 of them.
  std::vector<double> hop(1470);
  for (auto _ : state) {
    auto reader = audio::NewStreamingReader(path);
    if (!reader) {
      state.SkipWithError(reader.error().Text().c_str());
      return;
    }
    while (audio::ReadNextFrame(**reader, hop)) benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond);

std::vector<double> sampleWindow() {
  std::vector<double> w(audio::kFFTSize);
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    w[i] = 0.5 * std::sin(2 * M_PI * 440.0 * t) + 0.2 * std::sin(2 * M_PI * 2900.0 * t);
  }
  return w;
}

void BM_ProcessChunk(benchmark::State& state) {
  auto fft = audio::NewProcessor();
  const auto window = sampleWindow();
  for (auto _ : state) benchmark::DoNotOptimize((*fft)->ProcessChunk(window).data());
}
BENCHMARK(BM_ProcessChunk);

void BM_ProcessBars(benchmark::State& state) {
  auto fft = audio::NewProcessor();
  // Declared outside the loop, so the bar state carries over from one iteration to the next, as it
  // would between frames.
  audio::BarState bars;
  const auto window = sampleWindow();
  for (auto _ : state) {
    bars.processBars(**fft, window, 0.01);
    benchmark::DoNotOptimize(bars.displayBars.data());
  }
}
BENCHMARK(BM_ProcessBars);

}  // namespace

BENCHMARK_MAIN();
