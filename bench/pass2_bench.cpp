// Where the worker's time per frame goes in pass 2: a whole pass over ten seconds of audio,
// split into its timed stages, with and without the preview; and one audio hop on its own.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/analysis.h"
#include "audio/spectrum.h"
#include "audio/streaming_reader.h"
#include "base/clock.h"
#include "base/video_format.h"
#include "cmd/pass2.h"
#include "encoder/encoder.h"
#include "tests/support/moving_bars.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace {

constexpr int kRate = 44100;

// ORVANE_BENCH_INPUT when set (the end-to-end script passes its podcast-like episode), else ten
// seconds of tones with a swell and noise, written once.
const std::string& inputFile() {
  static testsupport::TempDir dir;
  static const std::string path = [] {
    if (const char* given = std::getenv("ORVANE_BENCH_INPUT"); given != nullptr && *given != 0) {
      return std::string(given);
    }
    const std::string p = dir.File("bench.wav");
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    testsupport::WriteWav16(p, kRate, 1,
                            testsupport::MakeSamples(10 * kRate, 1, [&](int64_t i, int) {
                              const double t = static_cast<double>(i) / kRate;
                              const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * t);
                              return swell * (0.3 * std::sin(2 * std::numbers::pi * 110 * t) +
                                              0.2 * std::sin(2 * std::numbers::pi * 880 * t)) +
                                     noise(rng);
                            }));
    return p;
  }();
  return path;
}

// Runs pass 2 as the run would (posts dropped as by a view that takes them at once) and
// reports per-frame milliseconds of each stage: spectrum, bars and drawing; video conversion
// and hand-off (in software the encoding itself runs on the encoder's thread, so this is the
// conversion plus any wait for a free slot); audio reading, queueing (the AAC encoding runs on
// the audio encoder's thread) and sliding; and the rest
// (progress and preview posts, set-up, flush, close).
void BM_Pass2PerFrame(benchmark::State& state) {
  const bool noPreview = state.range(0) == 0;
  auto profile = audio::AnalyzeAudio(inputFile(), nullptr);
  if (!profile) {
    state.SkipWithError("analysis failed");
    return;
  }
  testsupport::TempDir out;
  const config::RuntimeConfig runtime;
  ui::RenderComplete last;
  int posts = 0;
  base::Duration wall{0};
  for (auto _ : state) {
    cmd::pass2Args args;
    args.post = [&](tui::Msg msg) {
      ++posts;
      if (auto* c = msg.As<ui::RenderComplete>()) last = *c;
      return true;
    };
    args.profile = &*profile;
    args.inputFile = inputFile();
    args.outputFile = out.File("bench.mp4");
    args.noPreview = noPreview;
    args.hwAccel = "none";
    args.runtimeConfig = &runtime;
    args.title = "Benchmark";
    args.runStart = base::Now();
    const base::MonoTime start = base::Now();
    cmd::runPass2(std::move(args));
    wall = base::Since(start);
  }
  if (last.Err) {
    state.SkipWithError(last.Err->Text().c_str());
    return;
  }
  const double frames = static_cast<double>(last.TotalFrames);
  auto perFrameMs = [&](base::Duration d) { return static_cast<double>(d.count()) / 1e6 / frames; };
  state.counters["vis_ms"] = perFrameMs(last.VisTime);
  state.counters["video_ms"] = perFrameMs(last.EncodeTime);
  state.counters["audio_ms"] = perFrameMs(last.AudioTime);
  state.counters["rest_ms"] =
      perFrameMs(wall - last.VisTime - last.EncodeTime - last.AudioTime);
  state.counters["frame_ms"] = perFrameMs(wall);
  state.counters["posts"] = posts / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Pass2PerFrame)
    ->ArgName("preview")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// One hop of audio as the frame loop handles it: read, convert to float, queue for the encoder's
// thread (which may make the hop wait when it falls behind), slide.
void BM_AudioHop(benchmark::State& state) {
  testsupport::TempDir out;
  encoder::Config cfg;
  cfg.OutputPath = out.File("hop.mp4");
  cfg.Width = base::kVideoWidth;
  cfg.Height = base::kVideoHeight;
  cfg.Framerate = base::kVideoFPS;
  cfg.SampleRate = kRate;
  cfg.AudioChannels = 1;
  cfg.HWAccel = "none";
  auto enc = encoder::New(cfg);
  if (!enc || !enc->Initialize()) {
    state.SkipWithError("encoder set-up failed");
    return;
  }
  auto reader = audio::NewStreamingReader(inputFile());
  std::vector<double> window(audio::kFFTSize, 0.0);
  std::vector<double> hop(kRate / base::kVideoFPS, 0.0);
  std::vector<float> mono(audio::kFFTSize);
  const cmd::AudioWriteFunc write = [&](std::span<const float> s) {
    return enc->WriteAudioSamples(s);
  };
  for (auto _ : state) {
    auto k = audio::ReadNextFrame(**reader, hop);
    if (!k) {
      state.PauseTiming();
      reader = audio::NewStreamingReader(inputFile());
      state.ResumeTiming();
      continue;
    }
    if (!cmd::convertAndWriteAudio(write, hop, static_cast<size_t>(*k), false, mono, {})) {
      state.SkipWithError("audio write failed");
      return;
    }
    audio::SlideFFTWindow(window, hop, static_cast<size_t>(*k));
  }
  (void)enc->Close();
}
BENCHMARK(BM_AudioHop)->Unit(benchmark::kMicrosecond);

// Whether x264 gets on with its frames while the worker does its own per-frame work: frames of
// moving bars go through the facade with `gap_us` of busy work between them (standing for the
// drawing and the audio). When x264 overlaps, the time spent inside WriteFrameRGBA falls as the
// gap grows; when it does not, the gap simply adds to every frame.
void BM_VideoWriteWithWorkerGap(benchmark::State& state) {
  constexpr int kFrames = 300;
  const auto gap = std::chrono::microseconds(state.range(0));
  std::vector<std::vector<uint8_t>> frames(30);
  for (int i = 0; i < 30; ++i) {
    testsupport::MovingBarsFrame(frames[static_cast<size_t>(i)], base::kVideoWidth,
                                 base::kVideoHeight, i);
  }
  testsupport::TempDir out;
  base::Duration inWrite{0};
  base::Duration wall{0};
  for (auto _ : state) {
    auto enc = encoder::New({out.File("gap.mp4"), base::kVideoWidth, base::kVideoHeight,
                             base::kVideoFPS, 0, 0, "none"});
    if (!enc || !enc->Initialize()) {
      state.SkipWithError("encoder set-up failed");
      return;
    }
    const base::MonoTime start = base::Now();
    for (int f = 0; f < kFrames; ++f) {
      const base::MonoTime busyUntil = base::Now() + gap;
      while (base::Now() < busyUntil) {
      }
      const base::MonoTime w = base::Now();
      if (!enc->WriteFrameRGBA(frames[static_cast<size_t>(f % 30)])) {
        state.SkipWithError("encoding failed");
        return;
      }
      inWrite += base::Since(w);
    }
    (void)enc->Close();
    wall += base::Since(start);
  }
  const double n = static_cast<double>(kFrames) * static_cast<double>(state.iterations());
  state.counters["write_ms"] = static_cast<double>(inWrite.count()) / 1e6 / n;
  state.counters["frame_ms"] = static_cast<double>(wall.count()) / 1e6 / n;
}
BENCHMARK(BM_VideoWriteWithWorkerGap)
    ->ArgName("gap_us")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
