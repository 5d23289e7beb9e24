// Inputs at every sample rate: the video lasts as long as the frames of its sound and the audio
// as long as the sound, also where 30 does not divide the rate; rates out of range are refused.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace e2e {
namespace {

constexpr double kFrameSeconds = 1.0 / 30;
constexpr int64_t kWindow = 2048;
constexpr int64_t kAACFrame = 1024;

// Renders `samples` frames of a tone at `rate` and checks the two streams: the video holds one
// frame for the first window and one per hop after it, (samples − 2048) ÷ rate + 1/30 s within
// a frame; the audio holds the whole sound, within one AAC frame of its own rate.
void expectInStep(int rate, int channels, int64_t samples) {
  testsupport::TempDir dir;
  const std::string input = dir.File("in.wav");
  testsupport::WriteWav16(input, rate, channels, ToneAndNoise(rate, samples, channels));
  const std::string output = dir.File("out.mp4");
  const Exit run = Run({ProgramPath(), input, output, "--no-preview", "--encoder", "software",
                        "--channels", std::to_string(channels)},
                       dir.Path(), 230s);
  ASSERT_TRUE(run.Exited(0)) << "status " << run.status << " signal " << run.signal
                             << (run.timedOut ? " (timed out)" : "") << "\nstderr: " << run.err;

  const ProbeInfo info = Probe(output, dir.Path(), false);
  ASSERT_FALSE(info.empty()) << "ffprobe cannot read the video";
  ASSERT_EQ(StreamField(info, 0, "codec_type"), "video");
  ASSERT_EQ(StreamField(info, 1, "codec_type"), "audio");
  EXPECT_EQ(StreamField(info, 0, "nb_frames"), std::to_string(ExpectedFrames(samples, rate)));
  EXPECT_EQ(StreamField(info, 1, "channels"), std::to_string(channels));

  const double video = std::stod(StreamField(info, 0, "duration"));
  const double audio = std::stod(StreamField(info, 1, "duration"));
  const double sound = static_cast<double>(samples) / rate;
  EXPECT_NEAR(video, static_cast<double>(samples - kWindow) / rate + kFrameSeconds, kFrameSeconds)
      << "sound " << sound << " s";
  const int audioRate = std::stoi(StreamField(info, 1, "sample_rate"));
  EXPECT_NEAR(audio, sound, static_cast<double>(kAACFrame) / audioRate);
}

struct RateCase {
  const char* name;
  int rate;
  int channels;
};

class RateTest : public testing::TestWithParam<RateCase> {};

TEST_P(RateTest, VideoAndAudioLastAsTheSoundDoes) {
  const RateCase& c = GetParam();
  // A few seconds and a few samples more, so that the last hop is short.
  expectInStep(c.rate, c.channels, 3 * static_cast<int64_t>(c.rate) + 7);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RateTest,
    testing::Values(RateCase{"mono8k", 8000, 1}, RateCase{"stereo8k", 8000, 2},
                    RateCase{"mono16k", 16000, 1}, RateCase{"stereo16k", 16000, 2},
                    RateCase{"mono20k", 20000, 1}, RateCase{"stereo20k", 20000, 2},
                    RateCase{"mono44k", 44100, 1}, RateCase{"stereo44k", 44100, 2},
                    RateCase{"mono48k", 48000, 1}, RateCase{"stereo48k", 48000, 2},
                    RateCase{"mono66k", 66150, 1}, RateCase{"stereo66k", 66150, 2},
                    RateCase{"mono192k", 192000, 1}, RateCase{"stereo192k", 192000, 2}),
    [](const testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

// Ten minutes at 8 kHz: with every hop 266 samples the video would run 1.5 s past its sound.
TEST(LongInputTest, TenMinutesAt8kHzEndInStep) { expectInStep(8000, 1, 8000 * 600); }

// Rates no frame can be made of, or that no audio has: one error line before the view, and no
// video. A 46-byte file claiming 2147483647 Hz once made the first pass take 600 MB.
struct RefusedRateCase {
  const char* name;
  int rate;
  const char* message;
};

class RefusedRateTest : public testing::TestWithParam<RefusedRateCase> {};

TEST_P(RefusedRateTest, OneErrorLineAndNoVideo) {
  const RefusedRateCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string input = dir.File("in.wav");
  testsupport::WriteWav16(input, c.rate, 1, std::vector<double>(1, 0.25));
  const std::string output = dir.File("out.mp4");
  const Exit run = RunProgram({input, output, "--no-preview"}, dir.Path());
  ASSERT_TRUE(run.Exited(1)) << "status " << run.status << "\nstderr: " << run.err;
  EXPECT_EQ(run.out, "") << "the view may not start";
  EXPECT_EQ(LinesStartingWith(run.err, ""), std::vector<std::string>{c.message});
  EXPECT_FALSE(Exists(output));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RefusedRateTest,
    testing::Values(
        RefusedRateCase{"tooLow", 29, "Error: input sample rate too low for 30 FPS: 29 Hz"},
        RefusedRateCase{"justAbove768k", 768001,
                        "Error: input sample rate too high (above 768000 Hz): 768001 Hz"},
        RefusedRateCase{"largestTheHeaderHolds", 2147483647,
                        "Error: input sample rate too high (above 768000 Hz): 2147483647 Hz"}),
    [](const testing::TestParamInfo<RefusedRateCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
