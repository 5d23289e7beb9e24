#include "audio/analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/streaming_reader.h"
#include "base/video_format.h"
#include "binding/binding.h"
#include "tests/support/ffmpeg_cli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace audio {
namespace {

using testsupport::TempDir;

// One progress call cut down to what outlives it: the bars span is valid only during the call, so
// just the index of its largest band is kept.
struct Call {
  int frames;
  double rms;
  double peak;
  int loudestBand;
};

// Runs pass 1 and records every progress call.
base::Result<Profile> analyze(const std::string& path, std::vector<Call>& calls) {
  // Captured by reference, which is sound because every progress call is made before AnalyzeAudio
  // returns. Elapsed times may repeat but must not go back.
  base::Duration last{0};
  return AnalyzeAudio(path, [&](int frames, std::span<const double> bars, base::Duration elapsed,
                                double rms, double peak) {
    EXPECT_EQ(bars.size(), kNumBars);
    EXPECT_GE(elapsed, last);
    last = elapsed;
    // The reported peak is the maximum of these same doubles, so the comparison below can be
    // exact. Among equal bands max_element picks the first, so silence counts as band 0.
    const auto loudest = std::max_element(bars.begin(), bars.end());
    EXPECT_EQ(*loudest, peak);
    calls.push_back({frames, rms, peak, static_cast<int>(loudest - bars.begin())});
  });
}

std::vector<int> frameCounts(const std::vector<Call>& calls) {
  std::vector<int> out;
  for (const Call& c : calls) out.push_back(c.frames);
  return out;
}

// At 44.1 kHz the first window gives one frame and each further 1470 samples, or part of them, one
// more. A single sample past three hops therefore makes a fifth frame.
TEST(AnalyzeAudioTest, FramesAndProgressCalls) {
  struct Row {
    const char* name;
    int64_t samples;
    int wantFrames;
    // The frame count of each call: every multiple of three, then the closing report. Four frames
    // give 3 and 4.
    std::vector<int> wantCalls;
  };
  const Row rows[] = {
      {"shorter than a window", 1000, 1, {1}},
      {"exactly a window", 2048, 1, {1}},
      {"three hops", 2048 + 3 * 1470, 4, {3, 4}},
      {"one sample more", 2048 + 3 * 1470 + 1, 5, {3, 5}},
      // A final count that is a multiple of three is reported twice.
      {"five hops", 2048 + 5 * 1470, 6, {3, 6, 6}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    testsupport::WriteRampWav(dir.File("a.wav"), row.samples);
    std::vector<Call> calls;
    auto p = analyze(dir.File("a.wav"), calls);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    EXPECT_EQ(p->NumFrames, row.wantFrames);
    EXPECT_EQ(p->SampleRate, 44100);
    // The duration runs to the start of the frame after the last, not to the end of the samples:
    // the 1000-sample row still lasts 1470 / 44100, one thirtieth of a second.
    EXPECT_DOUBLE_EQ(p->Duration, row.wantFrames * 1470 / 44100.0);
    EXPECT_EQ(frameCounts(calls), row.wantCalls);
  }
}

// Frame i's window starts at floor(i × rate ÷ 30). Walks the hops as pass 1 takes them (a frame
// for the first window, then one per hop, the last one possibly short) and checks the count,
// the estimate, the two hop lengths and that every 30 hops add up to one second of samples.
TEST(FrameStartTest, HopsAddUpToTheSound) {
  struct Row {
    const char* name;
    int rate;
    int64_t samples;
    int64_t wantFrames;
    int64_t wantEstimate;  // whole hops in the samples
    size_t shortHop, longHop;
  };
  const Row rows[] = {
      {"shorter than a window", 44100, 1000, 1, 0, 1470, 1470},
      {"44.1 kHz, three hops", 44100, 2048 + 3 * 1470, 4, 4, 1470, 1470},
      {"48 kHz, two seconds", 48000, 96000, 60, 60, 1600, 1600},
      {"8 kHz, the first hop whole", 8000, 2048 + 266, 2, 8, 266, 267},
      {"8 kHz, one sample into the second hop", 8000, 2048 + 267, 3, 8, 266, 267},
      {"8 kHz, two hops", 8000, 2048 + 533, 3, 9, 266, 267},
      // 324814 frames had every hop been 266 samples: 27 s of drift.
      {"8 kHz, three hours", 8000, 2048 + 8000 * 10800, 324001, 324007, 266, 267},
      {"11.025 kHz, an hour and a sample", 11025, 2048 + 11025 * 3600 + 1, 108002, 108005, 367,
       368},
      {"20 kHz, ten seconds", 20000, 2048 + 200000, 301, 303, 666, 667},
      {"32 kHz, a minute", 32000, 32000 * 60, 1800, 1800, 1066, 1067},
      {"66.15 kHz, a second", 66150, 66150, 31, 30, 2205, 2205},
      {"192 kHz, three seconds", 192000, 192000 * 3, 91, 90, 6400, 6400},
      {"31 Hz, hops of one and two", 31, 2048 + 31, 31, 2011, 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WholeHops(row.samples, row.rate), row.wantEstimate);
    EXPECT_EQ(MaxHopSamples(row.rate), row.longHop);
    // Samples left after the first window, which is a frame by itself; clamped at 0 for inputs
    // that do not fill it. With 2048 + 267 samples at 8 kHz the rest is 267: hops of 266 and 267
    // are needed to cover it, hence 3 frames.
    const int64_t rest = std::max<int64_t>(row.samples - static_cast<int64_t>(kFFTSize), 0);
    int64_t frames = 1;
    int64_t covered = 0;
    int64_t secondSum = 0;
    int64_t badHops = 0;
    int64_t badSeconds = 0;
    bool sawShort = false;
    bool sawLong = false;
    for (int64_t frame = 0; covered < rest; ++frame) {
      const size_t hop = HopSamples(frame, row.rate);
      // Counted here and expected once after the loop, so that a broken rule gives one failure for
      // the three-hour row instead of hundreds of thousands.
      if (hop != row.shortHop && hop != row.longHop) ++badHops;
      sawShort |= hop == row.shortHop;
      sawLong |= hop == row.longHop;
      covered += static_cast<int64_t>(hop);
      secondSum += static_cast<int64_t>(hop);
      // Thirty hops on, the start has moved by exactly the rate, whatever the rounding in between:
      // at 8 kHz hops of 266, 267 and 267 make 800, ten times over. A last, incomplete second is
      // left unchecked.
      if ((frame + 1) % base::kVideoFPS == 0) {
        if (secondSum != row.rate) ++badSeconds;
        secondSum = 0;
      }
      ++frames;
    }
    EXPECT_EQ(frames, row.wantFrames);
    EXPECT_EQ(badHops, 0);
    EXPECT_EQ(badSeconds, 0);
    // More than 30 frames means at least 30 hops were walked, enough to meet both lengths. Shorter
    // rows may see one only, as the row with the single hop of 266 does. Where 30 divides the rate
    // the two lengths are equal and any hop sets both flags.
    if (frames > base::kVideoFPS) {
      EXPECT_TRUE(sawShort);
      EXPECT_TRUE(sawLong);
    }
  }
}

TEST(FrameStartTest, NoOverflowForLongInputs) {
  // A year at the highest rate: far past any product a naive frame × rate would keep.
  const int64_t seconds = 365LL * 24 * 3600;
  // The 29 frames past the whole seconds exercise the remainder term. 30 divides 768000, so the
  // expected value needs no rounding: 29 × 25600.
  EXPECT_EQ(FrameStartSample(seconds * base::kVideoFPS + 29, kMaxSampleRate),
            seconds * kMaxSampleRate + 29 * (kMaxSampleRate / base::kVideoFPS));
  // Multiplying this by 30 directly would overflow int64_t. WholeHops divides into whole seconds
  // first, so at 30 Hz every sample is a hop and at 60 Hz every second one.
  const int64_t huge = std::numeric_limits<int64_t>::max() / 2;
  EXPECT_EQ(WholeHops(huge, 30), huge);
  EXPECT_EQ(WholeHops(huge, 60), huge / 2);
}

TEST(CheckSampleRateTest, RefusesRatesOutsideThirtyHertzTo768k) {
  struct Row {
    int rate;
    const char* want;  // nullptr: passes
  };
  // Both limits are inclusive and are tried with their neighbours. At 29 Hz the first hop would be
  // 0 samples long, so the window would not move. The largest int has to be refused before
  // MaxHopSamples adds 29 to the rate in int arithmetic.
  const Row rows[] = {
      {30, nullptr},
      {44100, nullptr},
      {768000, nullptr},
      {29, "input sample rate too low for 30 FPS: 29 Hz"},
      {0, "input sample rate too low for 30 FPS: 0 Hz"},
      {768001, "input sample rate too high (above 768000 Hz): 768001 Hz"},
      {2147483647, "input sample rate too high (above 768000 Hz): 2147483647 Hz"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    const auto st = CheckSampleRate(row.rate);
    // An assertion, because going on after a mismatch could compare the error text with a null
    // pointer.
    ASSERT_EQ(st.has_value(), row.want == nullptr);
    if (!st) {
      EXPECT_EQ(st.error().Text(), row.want);
    }
  }
}

// Pass 1 steps its window by the same hops: the frame count and the level of each window, read
// back from a ramp whose every sample is known, match windows that start at floor(i × rate ÷ 30).
TEST(AnalyzeAudioTest, WindowsStartWhereTheFramesStart) {
  struct Row {
    const char* name;
    int rate;
    int64_t samples;
    int wantFrames;
  };
  const Row rows[] = {
      {"8 kHz, one sample into the second hop", 8000, 2048 + 267, 3},
      // 32 frames had every hop been 266 samples.
      {"8 kHz, a second past the window", 8000, 2048 + 8000, 31},
      {"20 kHz, two seconds past the window", 20000, 2048 + 40000, 61},
      {"44.1 kHz, a second", 44100, 44100, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::vector<double> decoded =
        testsupport::WriteRampWav(dir.File("a.wav"), row.samples, row.rate);
    std::vector<Call> calls;
    auto p = analyze(dir.File("a.wav"), calls);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    EXPECT_EQ(p->NumFrames, row.wantFrames);
    EXPECT_DOUBLE_EQ(p->Duration,
                     static_cast<double>(FrameStartSample(row.wantFrames, row.rate)) / row.rate);
    // Only reported frames can be checked: every third one and the last.
    for (const Call& c : calls) {
      // Frame c.frames - 1: its window, with zeros past the end of the input.
      const int64_t start = (c.frames - 1) * static_cast<int64_t>(row.rate) / base::kVideoFPS;
      // For the first row the call with 3 frames is about frame 2, which starts at 2 × 8000 / 30 =
      // 533. Its window reaches to 2580 but the input ends after sample 2314, so the sum stops
      // there, while the mean below still divides by all 2048.
      double sumSquares = 0.0;
      for (int64_t j = start; j < start + static_cast<int64_t>(kFFTSize) && j < row.samples; ++j) {
        sumSquares += decoded[static_cast<size_t>(j)] * decoded[static_cast<size_t>(j)];
      }
      EXPECT_NEAR(c.rms, std::sqrt(sumSquares / static_cast<double>(kFFTSize)), 1e-12)
          << "frame " << c.frames - 1;
    }
  }
}

// With a peak and a level of zero both quotients in the profile would divide by zero, so the fixed
// values 0 and 0.0075 take their place. The null callback also shows that progress may be left
// out.
TEST(AnalyzeAudioTest, SilenceGivesTheDefaultScale) {
  TempDir dir;
  testsupport::WriteSilentWav(dir.File("a.wav"), 44100);
  auto p = AnalyzeAudio(dir.File("a.wav"), nullptr);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->NumFrames, 30);
  EXPECT_EQ(p->GlobalPeak, 0.0);
  EXPECT_EQ(p->GlobalRMS, 0.0);
  EXPECT_EQ(p->DynamicRange, 0.0);
  EXPECT_EQ(p->OptimalBaseScale, 0.0075);
}

TEST(AnalyzeAudioTest, ToneLevelsAndBands) {
  struct Row {
    double freq;
    int wantBand;  // 16 bins of 44100/2048 Hz per band
  };
  // The band is the bin number divided by 16, rounded down. 1000 Hz lies at 1000 × 2048 / 44100 =
  // 46.4, in band 2; 5000 Hz at 232.2, in band 14; 12000 Hz at 557.3, in band 34.
  for (const Row& row : {Row{1000.0, 2}, Row{5000.0, 14}, Row{12000.0, 34}}) {
    SCOPED_TRACE(row.freq);
    TempDir dir;
    // Exactly 2048 + 60 hops: every window is full of the tone.
    const double seconds = (2048.0 + 60 * 1470) / 44100.0;
    testsupport::WriteWav16(dir.File("a.wav"), 44100, 1,
                            testsupport::Sine(44100, seconds, row.freq, 0.5));
    std::vector<Call> calls;
    auto p = analyze(dir.File("a.wav"), calls);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    EXPECT_EQ(p->NumFrames, 61);
    // A sine of amplitude A has an RMS of A / sqrt(2).
    EXPECT_NEAR(p->GlobalRMS, 0.5 / std::sqrt(2.0), 2e-3);
    for (const Call& c : calls) EXPECT_EQ(c.loudestBand, row.wantBand);
    EXPECT_GT(p->GlobalPeak, 0.0);
    EXPECT_DOUBLE_EQ(p->DynamicRange, p->GlobalPeak / p->GlobalRMS);
    EXPECT_DOUBLE_EQ(p->OptimalBaseScale, 0.85 / p->GlobalPeak);
    // Without a callback the same profile comes out.
    auto quiet = AnalyzeAudio(dir.File("a.wav"), nullptr);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(quiet->NumFrames, p->NumFrames);
    // Exact equality is right even if the threads share the blocks out differently in the two
    // runs: levels are added in frame order, not in the order in which they were measured.
    EXPECT_EQ(quiet->GlobalPeak, p->GlobalPeak);
    EXPECT_EQ(quiet->GlobalRMS, p->GlobalRMS);
  }
}

TEST(AnalyzeAudioTest, Failures) {
  TempDir dir;
  testsupport::WriteWav16(dir.File("29hz.wav"), 29, 1, std::vector<double>(100, 0.1));
  testsupport::WriteSilentWav(dir.File("empty.wav"), 0);
  // The first window can be read whole, so the failure comes at the next read, with one frame
  // counted. That is the 1 in the expected message.
  testsupport::WriteWavWithStrayByte(dir.File("stray.wav"), 2048);
  // Four samples under a header claiming the highest rate the field holds.
  testsupport::RawWav huge;
  huge.rate = 2147483647;
  huge.data.assign(8, 0);
  testsupport::WriteRawWav(dir.File("huge.wav"), huge);
  struct Row {
    const char* name;
    std::string path;
    std::string want;
  };
  const Row rows[] = {
      {"missing", dir.File("missing.wav"),
       "failed to open audio: failed to open audio file: averror -2: No such file or directory"},
      {"rate too low", dir.File("29hz.wav"), "input sample rate too low for 30 FPS: 29 Hz"},
      {"rate too high", dir.File("huge.wav"),
       "input sample rate too high (above 768000 Hz): 2147483647 Hz"},
      {"no samples", dir.File("empty.wav"), "no audio data in file"},
      {"refused packet after the first window", dir.File("stray.wav"),
       "error reading audio at frame 1: reading audio chunk: failed to send packet to decoder: "
       "averror -1094995529: Invalid data found when processing input"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Zero calls is the right count only because no row gets as far as a third frame. A file that
    // failed later would have made its regular reports first.
    int calls = 0;
    auto p = AnalyzeAudio(
        row.path, [&](int, std::span<const double>, base::Duration, double, double) { ++calls; });
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().Text(), row.want);
    EXPECT_EQ(calls, 0);  // no final report after a failure
  }
}

// Everything pass 1 hands out: each progress call whole, then the profile or the error.
struct analysisRun {
  // The bands are copied, as the span dies with the call. Elapsed time is left out because it
  // differs from run to run, and the defaulted comparison is exact for every double.
  struct Report {
    int frames;
    std::vector<double> bars;
    double rms;
    double peak;
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> reports;
  // Set on success only; after a failure it stays empty and `error` holds the text.
  std::optional<Profile> profile;
  std::string error;
};

AnalysisProgressFunc recordInto(analysisRun& run) {
  return [&run](int frames, std::span<const double> bars, base::Duration, double rms, double peak) {
    run.reports.push_back({frames, std::vector<double>(bars.begin(), bars.end()), rms, peak});
  };
}

void finishRun(analysisRun& run, const base::Result<Profile>& p) {
  if (p) {
    run.profile = *p;
  } else {
    run.error = p.error().Text();
  }
}

// Pass 1 as one plain loop over the hops, from the same reader, FFT and band functions.
analysisRun referenceRun(const std::string& path) {
  analysisRun run;
  const AnalysisProgressFunc progress = recordInto(run);
  auto finish = [&](base::Result<Profile> p) {
    finishRun(run, p);
    return run;
  };
  auto reader = NewStreamingReader(path);
  if (!reader) return finish(base::Fail(reader.error()));
  const int rate = (*reader)->SampleRate();
  auto fft = NewProcessor();
  if (!fft) return finish(base::Fail(fft.error()));
  std::vector<double> window(kFFTSize, 0.0);
  std::vector<double> hop(MaxHopSamples(rate));
  auto got = FillFFTBuffer(**reader, window);
  if (!got) return finish(base::Fail(got.error()));
  Bars bars{};
  int frames = 0;
  double peak = 0.0;
  double sumRMS = 0.0;
  for (;;) {
    const FrameLevels lv = analyzeFrame((*fft)->ProcessChunk(window), window, bars);
    peak = std::max(peak, lv.peak);
    sumRMS += lv.rms;
    ++frames;
    if (frames % 3 == 0) progress(frames, bars, {}, lv.rms, lv.peak);
    const std::span<double> h = std::span<double>(hop).first(HopSamples(frames - 1, rate));
    auto n = ReadNextFrame(**reader, h);
    if (!n) {
      if (!base::Is(n.error(), EndOfStream())) {
        return finish(
            base::Fail(base::Wrap("error reading audio at frame {}: {}", frames, n.error())));
      }
      progress(frames, bars, {}, lv.rms, lv.peak);
      break;
    }
    SlideFFTWindow(window, h, static_cast<size_t>(*n));
  }
  Profile p;
  p.SampleRate = rate;
  p.NumFrames = frames;
  p.Duration = static_cast<double>(FrameStartSample(frames, rate)) / rate;
  p.GlobalPeak = peak;
  p.GlobalRMS = sumRMS / frames;
  p.DynamicRange = p.GlobalRMS > 0 ? p.GlobalPeak / p.GlobalRMS : 0.0;
  p.OptimalBaseScale = p.GlobalPeak > 0 ? 0.85 / p.GlobalPeak : 0.0075;
  return finish(p);
}

// The reader thread, the analysers and the caller share the frames out in blocks; whatever the
// number of threads, every frame must be counted once, in order, with its own window.
TEST(AnalyzeAudioTest, ThreadsGiveWhatOnePlainLoopGives) {
  TempDir dir;
  // A fixed seed and unsigned wrap-around give the same sequence on every run. The state is shared
  // by all the files, so it goes on from one to the next.
  uint32_t noise = 7;
  auto speechLike = [&](int rate) {
    return [&noise, rate](int64_t i, int channel) {
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(i) / rate;
      // The tone stays within 0.4, as its slow swell peaks at 0.6 + 0.4 = 1. The upper 24 bits of
      // the noise divided by 2^23, less 1, lie from -1 up to just under 1 and add at most 0.1. The
      // sum keeps within 0.5 and so does not clip.
      return 0.4 * std::sin(2 * M_PI * (180.0 + 40 * channel) * t) *
                 (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t)) +
             0.1 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
    };
  };
  auto writeMix = [&](const std::string& name, int rate, int channels, int64_t samples) {
    testsupport::WriteWav16(dir.File(name), rate, channels,
                            testsupport::MakeSamples(samples, channels, speechLike(rate)));
  };
  struct Row {
    const char* name;
    std::string file;
  };
  // This file and the next hold a single frame. With a reader thread the first block then has no
  // hops and only carries the end of the stream; the reader marks it as analysed itself, since no
  // one would measure it.
  writeMix("short.wav", 44100, 1, 1000);
  writeMix("window.wav", 44100, 1, 2048);
  // Seven whole hops and one of 5 samples make nine frames. The short hop takes analyseBlock from
  // reading windows in place to sliding a copy.
  writeMix("odd.wav", 44100, 1, 2048 + 7 * 1470 + 5);  // a short last hop
  writeMix("stereo48k.wav", 48000, 2, 48000 * 3 + 77);
  writeMix("8k.wav", 8000, 1, 8000 * 10 + 1);
  // Hops longer than the window: the samples between windows are skipped.
  writeMix("96k.wav", 96000, 1, 96000 * 2 + 1000);
  // Many times the blocks in the pool, so that blocks are reused.
  writeMix("blocks.wav", 44100, 1, 44100 * 20 + 3);
  testsupport::WriteSilentWav(dir.File("silent.wav"), 44100 * 2);
  // Refused at the end, after many blocks.
  testsupport::WriteWavWithStrayByte(dir.File("fails.wav"), 2048 + 500 * 1470 + 11);
  // At 44.1 kHz a block takes 32 hops, the cap, as 65536 / 1470 would allow 44. The 599 hops of
  // blocks.wav thus need 19 blocks, against a pool of 4 with two threads and 12 with six.
  const Row rows[] = {
      {"shorter than a window", "short.wav"},
      {"exactly a window", "window.wav"},
      {"odd hop count, short last hop", "odd.wav"},
      {"stereo 48 kHz", "stereo48k.wav"},
      {"8 kHz", "8k.wav"},
      {"96 kHz", "96k.wav"},
      {"many blocks", "blocks.wav"},
      {"silence", "silent.wav"},
      {"read fails part-way", "fails.wav"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.File(row.file);
    const analysisRun want = referenceRun(path);
    // A reference with neither reports nor an error would make the comparisons below pass without
    // showing anything.
    ASSERT_FALSE(want.reports.empty() && want.error.empty());
    // 1 takes the serial loop; 2 adds the reader and leaves all measuring to the caller; 3 and 6
    // add one and four analysers. analyzeAudioOn takes the number as given, so 6 goes beyond the
    // limit AnalyzeAudio sets itself.
    for (int threads : {1, 2, 3, 6}) {
      SCOPED_TRACE(threads);
      analysisRun got;
      finishRun(got, analyzeAudioOn(path, recordInto(got), threads));
      EXPECT_EQ(got.error, want.error);
      ASSERT_EQ(got.reports.size(), want.reports.size());
      for (size_t i = 0; i < want.reports.size(); ++i) {
        ASSERT_EQ(got.reports[i], want.reports[i]) << "report " << i;
      }
      ASSERT_EQ(got.profile.has_value(), want.profile.has_value());
      // The failing file has no profile, but the reports made before its failure have been
      // compared by now.
      if (!want.profile) continue;
      // Bit for bit: the RMS sum must have been added up in frame order.
      EXPECT_EQ(got.profile->NumFrames, want.profile->NumFrames);
      EXPECT_EQ(got.profile->GlobalPeak, want.profile->GlobalPeak);
      EXPECT_EQ(got.profile->GlobalRMS, want.profile->GlobalRMS);
      EXPECT_EQ(got.profile->DynamicRange, want.profile->DynamicRange);
      EXPECT_EQ(got.profile->OptimalBaseScale, want.profile->OptimalBaseScale);
      EXPECT_EQ(got.profile->Duration, want.profile->Duration);
      EXPECT_EQ(got.profile->SampleRate, want.profile->SampleRate);
    }
  }
}

// The callback runs on the thread that called, as the live view's sender expects.
TEST(AnalyzeAudioTest, ProgressComesOnTheCallingThread) {
  TempDir dir;
  testsupport::WriteRampWav(dir.File("a.wav"), 44100 * 5);
  const std::thread::id caller = std::this_thread::get_id();
  int elsewhere = 0;
  int calls = 0;
  auto p = analyzeAudioOn(
      dir.File("a.wav"),
      [&](int, std::span<const double>, base::Duration, double, double) {
        ++calls;
        if (std::this_thread::get_id() != caller) ++elsewhere;
      },
      4);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_GT(calls, 40);
  EXPECT_EQ(elsewhere, 0);
}

TEST(AnalyzeFrameTest, LevelsOfTheUnwindowedSamples) {
  // The pair 3 and 4 at bin 40 has magnitude 5. With 16 bins to a band it falls in band 2, and the
  // other 15 bins are zero, which gives the 5/16 expected below.
  Spectrum s{};
  s[2 * 40] = 3.0f;  // band 2
  s[2 * 40 + 1] = 4.0f;
  std::vector<double> window(kFFTSize, 0.0);
  window[0] = 2.0;
  window[2047] = 2.0;  // the Hann table is 0 here; the level still counts it
  Bars bars{};
  const FrameLevels lv = analyzeFrame(s, window, bars);
  // The two samples of 2 give 4 + 4 = 8, spread over the full 2048.
  EXPECT_DOUBLE_EQ(lv.rms, std::sqrt(8.0 / 2048.0));
  EXPECT_DOUBLE_EQ(lv.peak, 5.0 / 16.0);
  EXPECT_DOUBLE_EQ(bars[2], 5.0 / 16.0);
  // Without a bars array the same levels come out.
  const FrameLevels scratch = analyzeFrame(s, window, {});
  // An empty span makes analyzeFrame use an array of its own, so the peak is still found and only
  // the bands are lost to the caller.
  EXPECT_EQ(scratch.peak, lv.peak);
  EXPECT_EQ(scratch.rms, lv.rms);
}

TEST(EstimateNumSamplesTest, StreamThenContainerDuration) {
  struct Row {
    const char* name;
    int64_t stream;
    AVRational tb;
    int64_t container;
    int rate;
    int64_t want;  // -1: refused
  };
  // A stream duration below 1 counts as missing, just like AV_NOPTS_VALUE. The container's unit is
  // a microsecond, so 2500000 is 2.5 s, or 110250 samples at 44.1 kHz. In the row where the stream
  // wins, the container's 5 s would have given 240000.
  const Row rows[] = {
      {"ten seconds", 441000, {1, 44100}, AV_NOPTS_VALUE, 44100, 441000},
      // (15 / 44100) * 44100 is just under 15 in floating point.
      {"truncated", 15, {1, 44100}, AV_NOPTS_VALUE, 44100, 14},
      {"stream wins over container", 48000, {1, 48000}, 5 * AV_TIME_BASE, 48000, 48000},
      {"container only", AV_NOPTS_VALUE, {1, 1000}, 2500000, 44100, 110250},
      {"zero stream duration", 0, {1, 1000}, 2500000, 44100, 110250},
      {"neither", AV_NOPTS_VALUE, {1, 1000}, AV_NOPTS_VALUE, 44100, -1},
      {"nothing positive", 0, {1, 1000}, 0, 44100, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto n = estimateNumSamples(row.stream, row.tb, row.container, row.rate);
    if (row.want < 0) {
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error().Text(),
                "audio stream reports no usable duration: stream has no usable duration");
      // The cause must stay recognisable through the wrapping, so that callers can test for it
      // without matching text.
      EXPECT_TRUE(base::Is(n.error(), errNoUsableDuration()));
    } else {
      ASSERT_TRUE(n.has_value()) << n.error().Text();
      EXPECT_EQ(*n, row.want);
    }
  }
}

TEST(GetMetadataTest, FromFileHeaders) {
  TempDir dir;
  testsupport::WriteSilentWav(dir.File("ten.wav"), 441000);
  testsupport::WriteSilentWav(dir.File("fifteen.wav"), 15);
  testsupport::WriteSilentWav(dir.File("48k.wav"), 96000, 48000);
  // The result is an estimate: the file of 15 samples is reported as 14, by the same
  // floating-point truncation as in the estimate test above.
  for (const auto& [name, wantSamples, wantRate] : {std::tuple{"ten.wav", 441000, 44100},
                                                    {"fifteen.wav", 14, 44100},
                                                    {"48k.wav", 96000, 48000}}) {
    SCOPED_TRACE(name);
    auto m = GetMetadata(dir.File(name));
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ(m->NumSamples, wantSamples);
    EXPECT_EQ(m->SampleRate, wantRate);
  }
}

TEST(GetMetadataTest, MatroskaAudioIsEstimatedFromTheContainer) {
  TempDir dir;
  testsupport::WriteSilentWav(dir.File("a.wav"), 88200);
  for (const char* name : {"a.mka", "a.webm"}) {
    SCOPED_TRACE(name);
    // WebM does not take FLAC, so that file needs Opus.
    const std::string codec = std::string(name) == "a.webm" ? "libopus" : "flac";
    ASSERT_EQ(testsupport::RunFFmpeg({"-i", dir.File("a.wav"), "-c:a", codec, dir.File(name)}), 0);
    // The fixture has what makes the case: no per-stream duration.
    auto in = openAudioFormatCtx(dir.File(name));
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    // An assertion, because with a stream duration present the container fallback would not be
    // reached and the rest would prove nothing about it.
    ASSERT_EQ(in->formatCtx->streams[in->streamIndex]->duration, AV_NOPTS_VALUE);

    auto m = GetMetadata(dir.File(name));
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    // Compared in seconds, as Opus streams run at 48 kHz whatever the rate of the source, so the
    // sample counts of the two files differ. The tolerance allows for container durations that are
    // not exactly 2 s.
    const double seconds = static_cast<double>(m->NumSamples) / m->SampleRate;
    EXPECT_NEAR(seconds, 2.0, 0.03);
  }
}

// GetMetadata hands the error on as it is, without the "failed to open audio" prefix that
// AnalyzeAudio puts before the same cause.
TEST(GetMetadataTest, OpenErrorsPassThrough) {
  TempDir dir;
  auto m = GetMetadata(dir.File("missing.wav"));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Text(), "failed to open audio file: averror -2: No such file or directory");
}

}  // namespace
}  // namespace audio
