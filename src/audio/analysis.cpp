#include "audio/analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/streaming_reader.h"
#include "base/video_format.h"

namespace audio {

using base::Fail;
using base::Wrap;

const base::Error& errNoUsableDuration() {
  static const base::Error e = base::Error::New("stream has no usable duration");
  return e;
}

int64_t FrameStartSample(int64_t frame, int sampleRate) {
  // Whole seconds apart first, so that no product can overflow.
  const int64_t rate = sampleRate;
  return frame / base::kVideoFPS * rate + frame % base::kVideoFPS * rate / base::kVideoFPS;
}

size_t HopSamples(int64_t frame, int sampleRate) {
  return static_cast<size_t>(FrameStartSample(frame + 1, sampleRate) -
                             FrameStartSample(frame, sampleRate));
}

size_t MaxHopSamples(int sampleRate) {
  return static_cast<size_t>((sampleRate + base::kVideoFPS - 1) / base::kVideoFPS);
}

int64_t WholeHops(int64_t samples, int sampleRate) {
  // The inverse of FrameStartSample, split the same way: floor(samples × 30 ÷ rate).
  const int64_t rate = sampleRate;
  return samples / rate * base::kVideoFPS + samples % rate * base::kVideoFPS / rate;
}

base::Status CheckSampleRate(int sampleRate) {
  if (sampleRate < base::kVideoFPS) {
    return Fail(
        base::Errorf("input sample rate too low for {} FPS: {} Hz", base::kVideoFPS, sampleRate));
  }
  if (sampleRate > kMaxSampleRate) {
    return Fail(base::Errorf("input sample rate too high (above {} Hz): {} Hz", kMaxSampleRate,
                             sampleRate));
  }
  return base::Ok();
}

FrameLevels analyzeFrame(const Spectrum& spectrum, std::span<const double> window,
                         std::span<double> bars) {
  Bars scratch;
  std::span<double, kNumBars> out =
      bars.size() >= kNumBars ? bars.first<kNumBars>() : std::span<double, kNumBars>(scratch);
  FrameLevels levels;
  // The level of the samples as they stand, not Hann-windowed; zeros of a short read count.
  double sumSquares = 0.0;
  const size_t n = std::min(window.size(), kFFTSize);
  for (size_t i = 0; i < n; ++i) sumSquares += window[i] * window[i];
  levels.rms = std::sqrt(sumSquares / static_cast<double>(kFFTSize));
  binRawMagnitudes(spectrum, out);
  for (double v : out) levels.peak = std::max(levels.peak, v);
  return levels;
}

base::Result<Profile> AnalyzeAudio(const std::string& path, const AnalysisProgressFunc& progress) {
  auto reader = NewStreamingReader(path);
  if (!reader) return Fail(Wrap("failed to open audio: {}", reader.error()));
  StreamingReader& r = **reader;

  Profile profile;
  profile.SampleRate = r.SampleRate();
  if (auto st = CheckSampleRate(profile.SampleRate); !st) return Fail(st.error());
  // Declared after the reader so that it is released first on every way out.
  auto processor = NewProcessor();
  if (!processor) return Fail(Wrap("creating FFT processor: {}", processor.error()));
  Processor& fft = **processor;

  std::vector<double> window(kFFTSize, 0.0);
  std::vector<double> hopBuf(MaxHopSamples(profile.SampleRate), 0.0);
  auto got = FillFFTBuffer(r, window);
  if (!got) return Fail(Wrap("error reading initial chunk: {}", got.error()));
  if (*got == 0) return Fail(base::Error::New("no audio data in file"));

  Bars bars{};
  const base::MonoTime start = base::Now();
  int frames = 0;
  double peakMax = 0.0;
  double sumRMS = 0.0;
  for (;;) {
    const Spectrum& spectrum = fft.ProcessChunk(window);
    const FrameLevels levels = analyzeFrame(spectrum, window, bars);
    peakMax = std::max(peakMax, levels.peak);
    sumRMS += levels.rms;
    ++frames;
    if (progress && frames % 3 == 0) {
      progress(frames, bars, base::Since(start), levels.rms, levels.peak);
    }
    // The hop from the frame just measured to the next.
    const std::span<double> hop =
        std::span<double>(hopBuf).first(HopSamples(frames - 1, profile.SampleRate));
    auto n = ReadNextFrame(r, hop);
    if (!n) {
      if (!base::Is(n.error(), EndOfStream())) {
        return Fail(Wrap("error reading audio at frame {}: {}", frames, n.error()));
      }
      if (progress) progress(frames, bars, base::Since(start), levels.rms, levels.peak);
      break;
    }
    // A short last hop is a frame of its own; its missing samples are silence.
    SlideFFTWindow(window, hop, static_cast<size_t>(*n));
  }

  profile.NumFrames = frames;
  profile.Duration = static_cast<double>(FrameStartSample(frames, profile.SampleRate)) /
                     static_cast<double>(profile.SampleRate);
  profile.GlobalPeak = peakMax;
  profile.GlobalRMS = sumRMS / static_cast<double>(frames);
  profile.DynamicRange = profile.GlobalRMS > 0 ? profile.GlobalPeak / profile.GlobalRMS : 0.0;
  profile.OptimalBaseScale = profile.GlobalPeak > 0 ? 0.85 / profile.GlobalPeak : 0.0075;
  return profile;
}

base::Result<int64_t> estimateNumSamples(int64_t streamDuration, AVRational timeBase,
                                         int64_t containerDuration, int sampleRate) {
  const double rate = static_cast<double>(sampleRate);
  if (streamDuration != AV_NOPTS_VALUE && streamDuration >= 1) {
    return static_cast<int64_t>(
        ((static_cast<double>(streamDuration) * timeBase.num) / timeBase.den) * rate);
  }
  // Matroska and WebM give only the container a duration; a playable file must not be refused.
  if (containerDuration != AV_NOPTS_VALUE && containerDuration >= 1) {
    return static_cast<int64_t>((static_cast<double>(containerDuration) / AV_TIME_BASE) * rate);
  }
  return Fail(Wrap("audio stream reports no usable duration: {}", errNoUsableDuration()));
}

base::Result<Metadata> GetMetadata(const std::string& path) {
  auto in = openAudioFormatCtx(path);
  if (!in) return Fail(in.error());
  const AVStream* stream = in->formatCtx->streams[in->streamIndex];
  Metadata meta;
  meta.SampleRate = stream->codecpar->sample_rate;
  auto n = estimateNumSamples(stream->duration, stream->time_base, in->formatCtx->duration,
                              meta.SampleRate);
  if (!n) return Fail(n.error());
  meta.NumSamples = *n;
  return meta;
}

}  // namespace audio
