// Where the worker's time per frame goes in pass 2: a whole pass over ten seconds of audio,
// split into its timed stages, with and without the preview; the worker's own time per frame
// beside x264's alone on the same frames (the worker keeps pace while its time is the smaller);
// and one audio hop on its own.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
#include "encoder/video_encoder.h"
#include "tests/support/ffmpeg_cli.h"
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

base::Duration threadCPUTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

cmd::pass2Args pass2ArgsFor(const audio::Profile& profile, const std::string& output,
                            bool noPreview, const config::RuntimeConfig& runtime,
                            cmd::PostFunc post) {
  cmd::pass2Args args;
  args.post = std::move(post);
  args.profile = &profile;
  args.inputFile = inputFile();
  args.outputFile = output;
  args.noPreview = noPreview;
  args.hwAccel = "none";
  args.runtimeConfig = &runtime;
  args.title = "Benchmark";
  args.runStart = base::Now();
  return args;
}

// Runs pass 2 as the run would (posts dropped as by a view that takes them at once) and
// reports per-frame milliseconds of each stage: spectrum, bars and drawing; video conversion
// and hand-off (in software the encoding itself runs on the encoder's thread, so this is the
// conversion plus any wait for a free slot); audio reading, queueing (the AAC encoding runs on
// the audio encoder's thread) and sliding; and the rest
// (progress and preview posts, set-up, flush, close). worker_ms is the worker thread's own CPU
// time per frame, the whole pass included: what it spends itself, without its waits for a free
// slot or for x264.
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
  base::Duration cpu{0};
  for (auto _ : state) {
    auto args =
        pass2ArgsFor(*profile, out.File("bench.mp4"), noPreview, runtime, [&](tui::Msg msg) {
          ++posts;
          if (auto* c = msg.As<ui::RenderComplete>()) last = *c;
          return true;
        });
    const base::MonoTime start = base::Now();
    const base::Duration cpuStart = threadCPUTime();
    cmd::runPass2(std::move(args));
    cpu = threadCPUTime() - cpuStart;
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
  state.counters["rest_ms"] = perFrameMs(wall - last.VisTime - last.EncodeTime - last.AudioTime);
  state.counters["frame_ms"] = perFrameMs(wall);
  state.counters["worker_ms"] = perFrameMs(cpu);
  state.counters["posts"] = posts / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Pass2PerFrame)
    ->ArgName("preview")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The program's frames as raw full-range 4:2:0 (what x264 gets from it): ORVANE_BENCH_FRAMES
// when set (the end-to-end script passes the frames of its run), else the frames of one pass 2
// over the input, decoded once without any range conversion.
const std::string& rawFrames() {
  static testsupport::TempDir dir;
  static const std::string path = [] {
    if (const char* given = std::getenv("ORVANE_BENCH_FRAMES"); given != nullptr && *given != 0) {
      return std::string(given);
    }
    auto profile = audio::AnalyzeAudio(inputFile(), nullptr);
    if (!profile) return std::string();
    const config::RuntimeConfig runtime;
    cmd::runPass2(pass2ArgsFor(*profile, dir.File("frames.mp4"), true, runtime,
                               [](tui::Msg) { return true; }));
    const std::string raw = dir.File("frames.yuv");
    if (testsupport::RunFFmpeg(
            {"-i", dir.File("frames.mp4"), "-f", "rawvideo", "-c:v", "rawvideo", raw}) != 0) {
      return std::string();
    }
    return raw;
  }();
  return path;
}

// A read-only mapping of a whole file.
struct mappedFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  explicit mappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        data = static_cast<const uint8_t*>(p);
        size = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~mappedFile() {
    if (data != nullptr) ::munmap(const_cast<uint8_t*>(data), size);
  }
  mappedFile(const mappedFile&) = delete;
  mappedFile& operator=(const mappedFile&) = delete;
};

// x264 alone with the program's settings, fed the program's own frames from memory: the pace
// the worker has to keep. x264_ms is its wall time per frame, flush included.
void BM_X264AlonePerFrame(benchmark::State& state) {
  constexpr int kW = 1280, kH = 720;
  constexpr size_t kFrameBytes = size_t{kW} * kH * 3 / 2;
  const mappedFile frames(rawFrames());
  if (frames.data == nullptr || frames.size < kFrameBytes) {
    state.SkipWithError("no raw frames");
    return;
  }
  const int64_t count = static_cast<int64_t>(frames.size / kFrameBytes);
  binding::AVLogSetLevel(AV_LOG_QUIET);
  const AVCodec* codec = binding::AVCodecFindEncoder(AV_CODEC_ID_H264);
  binding::PacketPtr pkt = binding::AVPacketAlloc();
  binding::FramePtr frame = binding::AVFrameAlloc();
  base::Duration wall{0};
  for (auto _ : state) {
    binding::CodecContextPtr ctx = binding::AVCodecAllocContext3(codec);
    if (!ctx || !pkt || !frame) {
      state.SkipWithError("set-up failed");
      return;
    }
    // As the program's video encoder sets it up.
    ctx->width = kW;
    ctx->height = kH;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = binding::AVMakeQ(1, 30);
    ctx->framerate = binding::AVMakeQ(30, 1);
    ctx->gop_size = 60;
    ctx->color_range = AVCOL_RANGE_JPEG;
    ctx->colorspace = AVCOL_SPC_SMPTE170M;
    ctx->color_primaries = AVCOL_PRI_SMPTE170M;
    ctx->color_trc = AVCOL_TRC_SMPTE170M;
    binding::DictPtr options;
    for (const auto& opt : encoder::softwareEncoderOptions())
      encoder::setEncoderOption(options, opt.key, opt.value);
    if (!binding::AVCodecOpen2(ctx.get(), codec, &options)) {
      state.SkipWithError("x264 did not open");
      return;
    }
    const auto drain = [&] {
      while (binding::AVCodecReceivePacket(ctx.get(), pkt.get())) binding::AVPacketUnref(pkt.get());
    };
    const base::MonoTime start = base::Now();
    for (int64_t i = 0; i < count; ++i) {
      // Each frame points into the mapping; a buffer that frees nothing makes it reference
      // counted, so that FFmpeg takes a reference instead of a copy.
      uint8_t* base = const_cast<uint8_t*>(frames.data) + static_cast<size_t>(i) * kFrameBytes;
      frame->buf[0] = av_buffer_create(
          base, kFrameBytes, [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
      frame->data[0] = base;
      frame->data[1] = base + size_t{kW} * kH;
      frame->data[2] = frame->data[1] + size_t{kW} * kH / 4;
      frame->linesize[0] = kW;
      frame->linesize[1] = frame->linesize[2] = kW / 2;
      frame->width = kW;
      frame->height = kH;
      frame->format = AV_PIX_FMT_YUV420P;
      frame->color_range = AVCOL_RANGE_JPEG;
      frame->pts = i;
      const bool sent = binding::AVCodecSendFrame(ctx.get(), frame.get()).has_value();
      binding::AVFrameUnref(frame.get());
      if (!sent) {
        state.SkipWithError("x264 refused a frame");
        return;
      }
      drain();
    }
    (void)binding::AVCodecSendFrame(ctx.get(), nullptr);
    drain();
    wall += base::Since(start);
  }
  const double n = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["x264_ms"] = static_cast<double>(wall.count()) / 1e6 / n;
  state.counters["frames"] = static_cast<double>(count);
}
BENCHMARK(BM_X264AlonePerFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
