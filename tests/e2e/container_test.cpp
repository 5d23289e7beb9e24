// What the finished file holds for each container the program writes and for input rates the
// audio encoder does not take, and how a run ends when the disk fills.
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace e2e {
namespace {

// Renders `samples` frames of ToneAndNoise at `rate` with `channels` (input and --channels) into
// `output` with x264 and no preview.
Exit renderWithX264(const testsupport::TempDir& dir, int rate, int channels, int64_t samples,
                    const std::string& output) {
  const std::string input = dir.File("in.wav");
  testsupport::WriteWav16(input, rate, channels, ToneAndNoise(rate, samples, channels));
  return RunProgram({input, output, "--no-preview", "--encoder", "software", "--channels",
                     std::to_string(channels)},
                    dir.Path());
}

struct ContainerCase {
  const char* name;
  const char* output;
  int rate;
  int channels;  // of the input, and --channels
};

class ContainerTest : public testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTest, DecodesCleanlyWithEveryFrame) {
  const ContainerCase& c = GetParam();
  testsupport::TempDir dir;
  const int64_t samples = 2 * c.rate;
  const std::string output = dir.File(c.output);
  const Exit run = renderWithX264(dir, c.rate, c.channels, samples, output);
  ASSERT_TRUE(run.Exited(0)) << "status " << run.status << "\nstderr: " << run.err;
  EXPECT_TRUE(LinesStartingWith(run.err, "Error").empty()) << run.err;

  EXPECT_EQ(DecodeErrors(output, dir.Path()), "");
  const ProbeInfo info = Probe(output, dir.Path(), true);
  ASSERT_FALSE(info.empty()) << "ffprobe cannot read the video";
  EXPECT_EQ(info.at("format.nb_streams"), "2");
  EXPECT_EQ(StreamField(info, 0, "codec_name"), "h264");
  EXPECT_EQ(StreamField(info, 0, "nb_read_frames"),
            std::to_string(ExpectedFrames(samples, c.rate)));
  EXPECT_EQ(StreamField(info, 1, "codec_name"), "aac");
  EXPECT_EQ(StreamField(info, 1, "sample_rate"), std::to_string(c.rate));
  EXPECT_EQ(StreamField(info, 1, "channels"), std::to_string(c.channels));
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest,
                         testing::Values(ContainerCase{"mp4", "out.mp4", 44100, 1},
                                         ContainerCase{"mov", "out.mov", 48000, 2},
                                         ContainerCase{"mkvMono", "out.mkv", 44100, 1},
                                         ContainerCase{"mkvStereo", "out.mkv", 48000, 2}),
                         [](const testing::TestParamInfo<ContainerCase>& p) {
                           return std::string(p.param.name);
                         });

struct RateCase {
  const char* name;
  int rate;
  int channels;
  const char* output;
  int fileRate;           // the AAC rate nearest the input's
  const char* codecText;  // as the summary shows it
};

class UnlistedRateTest : public testing::TestWithParam<RateCase> {};

// AAC takes none of these rates: the audio is written at the nearest one it takes, as long as
// the input within one AAC frame, and the summary names the rate in the file.
TEST_P(UnlistedRateTest, AudioAtTheNearestAACRate) {
  const RateCase& c = GetParam();
  testsupport::TempDir dir;
  const int64_t samples = 3 * c.rate + c.rate / 7;
  const std::string output = dir.File(c.output);
  const Exit run = renderWithX264(dir, c.rate, c.channels, samples, output);
  ASSERT_TRUE(run.Exited(0)) << "status " << run.status << "\nstderr: " << run.err;
  EXPECT_TRUE(LinesStartingWith(run.err, "Error").empty()) << run.err;

  EXPECT_EQ(DecodeErrors(output, dir.Path()), "");
  const ProbeInfo info = Probe(output, dir.Path(), false);
  ASSERT_FALSE(info.empty()) << "ffprobe cannot read the video";
  EXPECT_EQ(StreamField(info, 1, "codec_name"), "aac");
  EXPECT_EQ(StreamField(info, 1, "sample_rate"), std::to_string(c.fileRate));
  EXPECT_EQ(StreamField(info, 1, "channels"), std::to_string(c.channels));

  const double expected = static_cast<double>(samples) * c.fileRate / c.rate;
  const int64_t decoded = DecodedSampleCount(output, dir.Path());
  EXPECT_LE(std::abs(static_cast<double>(decoded) - expected), 1024.0)
      << decoded << " samples decoded at " << c.fileRate << " Hz for " << expected;

  const std::string out = StripAnsi(run.out);
  EXPECT_NE(out.find(c.codecText), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UnlistedRateTest,
    testing::Values(RateCase{"rate20kMono", 20000, 1, "out.mp4", 22050, "AAC 22.1㎑"},
                    RateCase{"rate20kStereoMov", 20000, 2, "out.mov", 22050, "AAC 22.1㎑"},
                    RateCase{"rate66k15Stereo", 66150, 2, "out.mp4", 88200, "AAC 88.2㎑"},
                    RateCase{"rate192kMono", 192000, 1, "out.mov", 96000, "AAC 96.0㎑"}),
    [](const testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

// A disk that fills part-way, stood in for by a file-size limit on the run (its signal ignored,
// so that the write fails instead): the run ends with status 1 and one error line that names
// the frame whose packet could not be written. The view's output, which the limit would cut
// short too, goes to /dev/null.
TEST(DiskFullTest, ErrorNamesAFrameAndTheCause) {
  testsupport::TempDir dir;
  const std::string input = dir.File("in.wav");
  constexpr int kRate = 44100;
  constexpr int64_t kSamples = 20 * kRate;
  testsupport::WriteWav16(input, kRate, 1, ToneAndNoise(kRate, kSamples, 1));
  const std::string output = dir.File("out.mp4");

  // Room for the thumbnail (about 130 KB) and the start of the video: 600 blocks of 512 bytes.
  const std::string limited = "trap '' XFSZ; ulimit -f 600; exec \"$0\" \"$@\" >/dev/null";
  const Exit run = e2e::Run({"/bin/sh", "-c", limited, ProgramPath(), input, output, "--no-preview",
                             "--encoder", "software"},
                            dir.Path());
  EXPECT_EQ(run.signal, 0) << "ended by a signal";
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> errors = LinesStartingWith(run.err, "Error:");
  ASSERT_EQ(errors.size(), 1u) << run.err;
  const std::regex shape(
      "Error: (encoding frame ([0-9]+): write video packet|writing audio at frame ([0-9]+): "
      "write audio packet): averror -27: File too large");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(errors.front(), m, shape)) << errors.front();
  const int64_t frame = std::stoll(m[2].matched ? m[2].str() : m[3].str());
  EXPECT_LT(frame, ExpectedFrames(kSamples, kRate));
}

}  // namespace
}  // namespace e2e
