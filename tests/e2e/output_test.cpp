// The finished video and thumbnail for inputs of every kind the program meets.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/png.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace e2e {
namespace {

enum class Container { kWav, kMp3, kVideoFirst };

struct InputCase {
  const char* name;
  int rate;
  int inChannels;
  int64_t samples;
  int outChannels;  // --channels
  Container container;
};

// Writes the case's input into `dir` and returns its path and the mono samples FFmpeg decodes.
std::pair<std::string, int64_t> makeInput(const InputCase& c, const testsupport::TempDir& dir) {
  const std::string wav = dir.File("source.wav");
  testsupport::WriteWav16(wav, c.rate, c.inChannels, ToneAndNoise(c.rate, c.samples, c.inChannels));
  switch (c.container) {
    case Container::kWav:
      return {wav, c.samples};
    case Container::kMp3: {
      const std::string mp3 = dir.File("input.mp3");
      Ffmpeg({"-i", wav, "-c:a", "libmp3lame", "-b:a", "128k", mp3}, dir.Path());
      return {mp3, DecodedSampleCount(mp3, dir.Path())};
    }
    case Container::kVideoFirst: {
      // A picture stream first, the audio second: the program must find the audio itself.
      const std::string mkv = dir.File("input.mkv");
      Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x64:r=5:d=3", "-i", wav, "-map", "0:v", "-map",
              "1:a", "-c:v", "mpeg4", "-c:a", "copy", mkv},
             dir.Path());
      return {mkv, c.samples};
    }
  }
  return {};
}

class OutputTest : public testing::TestWithParam<InputCase> {};

TEST_P(OutputTest, WritesTaggedVideoAudioAndThumbnail) {
  const InputCase& c = GetParam();
  testsupport::TempDir dir;
  const auto [input, decoded] = makeInput(c, dir);
  ASSERT_GT(decoded, 0);
  const std::string output = dir.File("episode.mp4");

  std::vector<std::string> args{input, output, "--no-preview", "--encoder", "software"};
  if (c.outChannels == 2) {
    args.insert(args.end(), {"--channels", "2"});
  }
  const Exit run = RunProgram(args, dir.Path());
  ASSERT_TRUE(run.Exited(0)) << "status " << run.status << " signal " << run.signal
                             << "\nstderr: " << run.err;
  EXPECT_TRUE(LinesStartingWith(run.err, "Error").empty()) << run.err;

  const ProbeInfo info = Probe(output, dir.Path(), true);
  ASSERT_FALSE(info.empty()) << "ffprobe cannot read the video";
  EXPECT_EQ(info.at("format.nb_streams"), "2");

  EXPECT_EQ(StreamField(info, 0, "codec_type"), "video");
  EXPECT_EQ(StreamField(info, 0, "codec_name"), "h264");
  EXPECT_EQ(StreamField(info, 0, "width"), "1280");
  EXPECT_EQ(StreamField(info, 0, "height"), "720");
  EXPECT_EQ(StreamField(info, 0, "r_frame_rate"), "30/1");
  EXPECT_EQ(StreamField(info, 0, "color_range"), "pc");
  EXPECT_EQ(StreamField(info, 0, "color_space"), "smpte170m");
  EXPECT_EQ(StreamField(info, 0, "color_primaries"), "smpte170m");
  EXPECT_EQ(StreamField(info, 0, "color_transfer"), "smpte170m");
  EXPECT_EQ(StreamField(info, 0, "nb_read_frames"),
            std::to_string(ExpectedFrames(decoded, c.rate)));

  EXPECT_EQ(StreamField(info, 1, "codec_type"), "audio");
  EXPECT_EQ(StreamField(info, 1, "codec_name"), "aac");
  EXPECT_EQ(StreamField(info, 1, "sample_rate"), std::to_string(c.rate));
  EXPECT_EQ(StreamField(info, 1, "channels"), std::to_string(c.outChannels));

  EXPECT_EQ(DecodeErrors(output, dir.Path()), "");

  const testsupport::PngImage thumb = testsupport::ReadPng(dir.File("episode.png"));
  EXPECT_EQ(thumb.width, 1280);
  EXPECT_EQ(thumb.height, 720);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OutputTest,
    testing::Values(
        InputCase{"mono44k", 44100, 1, 44100 * 2, 1, Container::kWav},
        InputCase{"stereo48kTwoChannels", 48000, 2, 48000 * 2, 2, Container::kWav},
        InputCase{"rate8k", 8000, 1, 8000 * 2, 1, Container::kWav},
        // At 96 kHz a hop (3200 samples) is longer than the analysis window.
        InputCase{"rate96kHopLongerThanWindow", 96000, 1, 96000 * 2, 1, Container::kWav},
        // Shorter than the window: one frame, and no estimate for the first pass.
        InputCase{"thousandSamples", 44100, 1, 1000, 1, Container::kWav},
        InputCase{"mp3", 44100, 2, 44100 * 2, 1, Container::kMp3},
        InputCase{"audioNotFirstStream", 44100, 1, 44100 * 2, 1, Container::kVideoFirst}),
    [](const testing::TestParamInfo<InputCase>& p) { return std::string(p.param.name); });

// The framing line above the band (rows 306 to 309) in the text colour, read back from a
// decoded frame of the finished video.
struct LineColourCase {
  const char* name;
  std::vector<std::string> extraArgs;
  int r, g, b;
};

class FramingLineTest : public testing::TestWithParam<LineColourCase> {};

TEST_P(FramingLineTest, UpperLineInTextColour) {
  const LineColourCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string input = dir.File("in.wav");
  // Silence keeps bars out of the way; only the lines, the text and the background remain.
  testsupport::WriteWav16(input, 44100, 1, std::vector<double>(44100, 0.0));
  const std::string output = dir.File("out.mp4");
  std::vector<std::string> args{input, output, "--no-preview", "--encoder", "software"};
  args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
  const Exit run = RunProgram(args, dir.Path());
  ASSERT_TRUE(run.Exited(0)) << run.err;

  const testsupport::PngImage frame = testsupport::ReadPng(ExtractFrame(output, 10, dir.Path()));
  ASSERT_EQ(frame.width, 1280);
  ASSERT_EQ(frame.height, 720);
  constexpr int kTolerance = 24;  // 4:2:0 chroma and compression
  for (int y = 306; y <= 309; ++y) {
    for (int x : {20, 300, 640, 1000, 1260}) {
      const uint8_t* p = frame.Pixel(x, y);
      EXPECT_NEAR(p[0], c.r, kTolerance) << "x " << x << " y " << y;
      EXPECT_NEAR(p[1], c.g, kTolerance) << "x " << x << " y " << y;
      EXPECT_NEAR(p[2], c.b, kTolerance) << "x " << x << " y " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Colours, FramingLineTest,
    testing::Values(LineColourCase{"defaultTextColour", {}, 0xF8, 0xB3, 0x1D},
                    LineColourCase{
                        "givenTextColour", {"--text-color", "#20C0F0"}, 0x20, 0xC0, 0xF0}),
    [](const testing::TestParamInfo<LineColourCase>& p) { return std::string(p.param.name); });

// Counts pixels near the text colour in the band between the framing lines.
int textPixelsInBand(const testsupport::PngImage& frame) {
  int count = 0;
  for (int y = 320; y < 400; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const uint8_t* p = frame.Pixel(x, y);
      if (std::abs(p[0] - 0xF8) < 40 && std::abs(p[1] - 0xB3) < 40 && std::abs(p[2] - 0x1D) < 60) {
        ++count;
      }
    }
  }
  return count;
}

// Renders one second of silence with `title` and returns frame 5 of the video.
testsupport::PngImage frameWithTitle(const testsupport::TempDir& dir, const std::string& name,
                                     const std::string& title) {
  const std::string input = dir.File(name + ".wav");
  testsupport::WriteWav16(input, 44100, 1, std::vector<double>(44100, 0.0));
  const std::string output = dir.File(name + ".mp4");
  const Exit run = RunProgram(
      {input, output, "--no-preview", "--encoder", "software", "--title", title}, dir.Path());
  EXPECT_TRUE(run.Exited(0)) << run.err;
  return testsupport::ReadPng(ExtractFrame(output, 5, dir.Path()));
}

// A title full of format directives is drawn as it stands: were it used as a format,
// "{:>9999}" would push the visible text out of the frame (or the run would fail).
TEST(TitleTest, FormatDirectivesAreDrawnAsText) {
  testsupport::TempDir dir;
  const int withText = textPixelsInBand(frameWithTitle(dir, "directives", "%s %d {} {:>9999} %n"));
  const int withoutText = textPixelsInBand(frameWithTitle(dir, "empty", ""));
  EXPECT_GT(withText, withoutText + 200);
}

}  // namespace
}  // namespace e2e
