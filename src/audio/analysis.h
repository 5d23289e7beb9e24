#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "audio/spectrum.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/video_format.h"

namespace audio {

// The highest input rate taken; far above any real audio, low enough that a hop stays small.
inline constexpr int kMaxSampleRate = 768000;

// The first sample of video frame `frame`'s window: floor(frame × rate ÷ 30). Every frame
// count, hop and audio chunk of both passes follows from this one rule, so that the picture
// keeps step with the sound also when 30 does not divide the rate: hops are then floor and
// ceil of rate ÷ 30 by turns. `frame` ≥ 0.
int64_t FrameStartSample(int64_t frame, int sampleRate);
// The samples by which the window moves from frame `frame` to the next.
size_t HopSamples(int64_t frame, int sampleRate);
// The longest hop at this rate, ceil(rate ÷ 30): the size of a buffer that takes every hop.
size_t MaxHopSamples(int sampleRate);
// Frames whose hop lies wholly within `samples` samples: the largest n with
// FrameStartSample(n) ≤ samples. 0 for fewer samples than one hop.
int64_t WholeHops(int64_t samples, int sampleRate);

// Passes for rates from 30 Hz (one sample a frame) to kMaxSampleRate; else the error that
// refuses the input.
base::Status CheckSampleRate(int sampleRate);

// What pass 1 learns about the whole input.
struct Profile {
  int NumFrames = 0;              // windows analysed = video frames to render
  double GlobalPeak = 0.0;        // largest raw band magnitude of any frame
  double GlobalRMS = 0.0;         // mean of the per-frame RMS levels
  double DynamicRange = 0.0;      // GlobalPeak / GlobalRMS, 0 without level
  double OptimalBaseScale = 0.0;  // maps the loudest band to 0.85
  int SampleRate = 0;
  double Duration = 0.0;  // seconds up to the start of the frame after the last
};

// Frames analysed so far, the latest frame's 64 raw band magnitudes (valid only during the call),
// the time since the frame loop began, and that frame's RMS and peak.
using AnalysisProgressFunc = std::function<void(int frames, std::span<const double> bars,
                                                base::Duration elapsed, double rms, double peak)>;

// Pass 1: decodes the whole input once and measures every video frame's window. `progress` may be
// empty; it is called every third frame and once more at the end.
// The file is read on a thread of its own while frames are measured on others; the progress calls
// are made on the calling thread all the same.
base::Result<Profile> AnalyzeAudio(const std::string& path, const AnalysisProgressFunc& progress);
// AnalyzeAudio on at most `threads` threads, the caller's included: 1 reads and measures on the
// caller alone, 2 adds the reader thread, each more an analyser.
base::Result<Profile> analyzeAudioOn(const std::string& path, const AnalysisProgressFunc& progress,
                                     int threads);

struct FrameLevels {
  double peak = 0.0;
  double rms = 0.0;
};
// The peak band magnitude and the RMS of the unwindowed samples of one window; the raw band
// magnitudes are left in `bars` (a scratch array is used when it holds fewer than 64).
FrameLevels analyzeFrame(const Spectrum& spectrum, std::span<const double> window,
                         std::span<double> bars);

// The estimated sample count of the first audio stream, read from the header alone.
struct Metadata {
  int64_t NumSamples = 0;
  int SampleRate = 0;
};
base::Result<Metadata> GetMetadata(const std::string& path);

// The cause GetMetadata gives when neither the stream nor the container knows its length.
const base::Error& errNoUsableDuration();

// The sample estimate from a stream duration (in its time base), falling back on the container
// duration (in AV_TIME_BASE units) when the stream has none, as Matroska audio does not.
base::Result<int64_t> estimateNumSamples(int64_t streamDuration, AVRational timeBase,
                                         int64_t containerDuration, int sampleRate);

}  // namespace audio
