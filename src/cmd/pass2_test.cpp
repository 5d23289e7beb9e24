#include "cmd/pass2.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/analysis.h"
#include "binding/binding.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What pass 2 posted, in order.
struct Posted {
  std::vector<ui::RenderProgress> progress;
  std::vector<ui::RenderComplete> completes;
  // Counts messages that are neither progress nor completion; onlyComplete expects none.
  int others = 0;
  // Turns false when anything at all is posted after a completion, a second completion included.
  bool completeWasLast = true;
  std::optional<base::Error> returned;  // what runPass2 handed back
};

// A missing file gives -1, so that it can be told from an empty one, which gives 0.
int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Video packets in the file's first stream, read back with the demuxer.
int64_t videoPackets(const std::string& path) {
  // A file that cannot be opened or probed gives -1, which matches no expected count.
  binding::InputFormatPtr fmt;
  if (!binding::AVFormatOpenInput(fmt, binding::FileURL(path))) return -1;
  if (!binding::AVFormatFindStreamInfo(fmt.get())) return -1;
  auto pkt = binding::AVPacketAlloc();
  int64_t count = 0;
  while (binding::AVReadFrame(fmt.get(), pkt.get())) {
    // Pass 2 writes its video as stream 0 and its audio as stream 1, so the audio packets are
    // passed over.
    if (pkt->stream_index == 0) ++count;
    // The one packet is used for every read, so its data is released before the next.
    binding::AVPacketUnref(pkt.get());
  }
  return count;
}

class Pass2Test : public ::testing::Test {
 protected:
  // The length is in samples, not seconds: 5 * 44100 at the default rate is five seconds. The file
  // has one channel, whatever number of channels the output is to have.
  std::string writeTone(const std::string& name, int64_t samples, int rate = 44100) {
    const std::string path = dir_.File(name);
    testsupport::WriteWav16(path, rate, 1,
                            testsupport::MakeSamples(samples, 1, [rate](int64_t i, int) {
                              // A 220 Hz tone whose loudness swells 1.5 times a second between 0
                              // and 0.4, so the bars have something to follow and the samples stay
                              // well inside the 16-bit range.
                              const double t = static_cast<double>(i) / rate;
                              return 0.4 * std::sin(2 * std::numbers::pi * 220 * t) *
                                     (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 1.5 * t));
                            }));
    return path;
  }

  // A failed analysis marks the test as failed and hands back an empty profile, so the caller
  // still has a value to go on with.
  audio::Profile analyse(const std::string& input) {
    auto profile = audio::AnalyzeAudio(input, nullptr);
    EXPECT_TRUE(profile.has_value()) << profile.error().Text();
    return profile.value_or(audio::Profile{});
  }

  // Runs pass 2 as the worker would, collecting what it posts. With `viewGone` every post is
  // dropped, as after the view has ended.
  Posted run(const audio::Profile& profile, const std::string& input, const std::string& output,
             int channels = 1, bool noPreview = false, bool viewGone = false) {
    Posted posted;
    pass2Args args;
    args.post = [&](tui::Msg msg) {
      if (!posted.completes.empty()) posted.completeWasLast = false;
      if (const auto* p = msg.As<ui::RenderProgress>()) {
        posted.progress.push_back(*p);
      } else if (const auto* c = msg.As<ui::RenderComplete>()) {
        posted.completes.push_back(*c);
      } else {
        ++posted.others;
      }
      return !viewGone;
    };
    args.profile = &profile;
    args.inputFile = input;
    args.outputFile = output;
    args.channels = channels;
    args.noPreview = noPreview;
    args.hwAccel = "none";
    args.runtimeConfig = &runtime_;
    args.title = "Pass Two";
    args.episode = 7;
    args.thumbnailTime = std::chrono::milliseconds(5);
    args.runStart = base::Now();
    if (prepare_) {
      args.prepared = std::make_shared<std::future<pass2Inputs>>(
          std::async(std::launch::async, [&] { return preparePass2Inputs(input, runtime_); }));
    }
    posted.returned = runPass2(std::move(args));
    return posted;
  }

  // The one completion; fails the test unless exactly one came, and last.
  static const ui::RenderComplete& onlyComplete(const Posted& posted) {
    // These are EXPECT checks, so the function goes on after a failure; the static empty
    // completion then gives it something valid to return. Otherwise the reference points into
    // posted, which must outlive it.
    EXPECT_EQ(posted.completes.size(), 1u);
    EXPECT_TRUE(posted.completeWasLast);
    EXPECT_EQ(posted.others, 0);
    static const ui::RenderComplete none;
    return posted.completes.empty() ? none : posted.completes.front();
  }

  // The fields that pass2Runner::fail leaves alone must still have their defaults, so that no view
  // shows figures for a file that was not finished.
  static void expectFailureOnly(const ui::RenderComplete& c) {
    EXPECT_EQ(c.OutputFile, "");
    EXPECT_EQ(c.FileSize, 0);
    EXPECT_EQ(c.TotalFrames, 0);
    EXPECT_EQ(c.TotalTime.count(), 0);
    EXPECT_EQ(c.EncoderName, "");
  }

  testsupport::TempDir dir_;
  config::RuntimeConfig runtime_;
  bool prepare_ = false;  // the reader, picture and font made beforehand, as the run does
};

TEST_F(Pass2Test, SuccessfulRunReportsTheFinishedFile) {
  // Five seconds of audio make the loop run long enough for progress messages and at least one
  // preview, both of which go by the clock.
  const std::string input = writeTone("in.wav", 5 * 44100);
  const audio::Profile profile = analyse(input);
  const std::string output = dir_.File("out.mp4");
  const Posted posted = run(profile, input, output);

  const ui::RenderComplete& c = onlyComplete(posted);
  ASSERT_FALSE(c.Err.has_value()) << c.Err->Text();
  EXPECT_EQ(c.OutputFile, output);
  EXPECT_EQ(c.FileSize, fileSize(output)) << "the size must be the closed file's";
  EXPECT_EQ(c.TotalFrames, profile.NumFrames);
  // The cast drops the fraction of a second, as the truncation in sendComplete does.
  EXPECT_EQ(c.SamplesProcessed, 44100 * static_cast<int64_t>(profile.Duration));
  EXPECT_EQ(c.ThumbnailTime, std::chrono::milliseconds(5));
  EXPECT_EQ(c.EncoderName, "libx264");
  EXPECT_FALSE(c.EncoderIsHW);
  EXPECT_TRUE(c.AssetWarnings.empty());
  EXPECT_GT(c.VisTime.count(), 0);
  EXPECT_GT(c.EncodeTime.count(), 0);
  EXPECT_GT(c.AudioTime.count(), 0);
  // The three times are taken one after another on the same thread, so their sum cannot exceed the
  // time since runStart.
  EXPECT_GE(c.TotalTime, c.VisTime + c.EncodeTime + c.AudioTime);
  EXPECT_EQ(videoPackets(output), profile.NumFrames);

  ASSERT_FALSE(posted.progress.empty());
  int64_t last = 0;
  bool sawPreview = false;
  for (const ui::RenderProgress& p : posted.progress) {
    // Strictly greater: no frame is reported twice and none out of order.
    EXPECT_GT(p.Frame, last);
    last = p.Frame;
    EXPECT_LE(p.Frame, profile.NumFrames);
    EXPECT_EQ(p.TotalFrames, profile.NumFrames);
    EXPECT_EQ(p.VideoCodec, "H.264 1280×720");
    EXPECT_EQ(p.AudioCodec, "AAC 44.1㎑ mono");
    EXPECT_EQ(p.EncoderName, "libx264");
    // The output already holds some bytes when the first message goes out.
    EXPECT_GT(p.FileSize, 0);
    ASSERT_EQ(p.BarHeights.size(), 64u);
    // The 64 bars are mirrored about the middle: bar 31 equals bar 32, and bar 0 equals bar 63.
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(p.BarHeights[31 - i], p.BarHeights[32 + i]);
    if (!p.Preview.empty()) {
      sawPreview = true;
      // A preview travels in the message of the frame it shows; without one the number is 0.
      EXPECT_EQ(p.PreviewFrame, p.Frame);
      EXPECT_THAT(p.Preview, StartsWith("\n┌"));
    } else {
      EXPECT_EQ(p.PreviewFrame, 0);
    }
  }
  EXPECT_TRUE(sawPreview);
}

TEST_F(Pass2Test, NoPreviewSendsNoPreviewText) {
  const std::string input = writeTone("in.wav", 3 * 44100);
  const audio::Profile profile = analyse(input);
  // Two channels are asked for from a mono input, so this also covers the stereo path and its
  // codec text.
  const Posted posted = run(profile, input, dir_.File("out.mp4"), 2, true);
  ASSERT_FALSE(onlyComplete(posted).Err.has_value());
  ASSERT_FALSE(posted.progress.empty());
  for (const ui::RenderProgress& p : posted.progress) {
    EXPECT_EQ(p.Preview, "");
    EXPECT_EQ(p.PreviewFrame, 0);
    EXPECT_EQ(p.AudioCodec, "AAC 44.1㎑ stereo");
  }
}

// At a rate AAC does not take the audio is written at the nearest one it does: the codec text
// names the rate in the file, not the input's.
TEST_F(Pass2Test, CodecTextNamesTheRateInTheFile) {
  // Three seconds at 20000 Hz. The encoder writes 22050 Hz, which the label rounds to 22.1.
  const std::string input = writeTone("in.wav", 3 * 20000, 20000);
  const audio::Profile profile = analyse(input);
  const std::string output = dir_.File("out.mp4");
  const Posted posted = run(profile, input, output, 2);
  const ui::RenderComplete& c = onlyComplete(posted);
  ASSERT_FALSE(c.Err.has_value()) << c.Err->Text();
  EXPECT_EQ(c.TotalFrames, profile.NumFrames);
  EXPECT_EQ(videoPackets(output), profile.NumFrames);
  ASSERT_FALSE(posted.progress.empty());
  for (const ui::RenderProgress& p : posted.progress) EXPECT_EQ(p.AudioCodec, "AAC 22.1㎑ stereo");

  // The label alone could be wrong in the same way as the encoder's answer, so the rate is also
  // read from the finished file.
  binding::InputFormatPtr fmt;
  ASSERT_TRUE(binding::AVFormatOpenInput(fmt, binding::FileURL(output)));
  ASSERT_TRUE(binding::AVFormatFindStreamInfo(fmt.get()));
  ASSERT_EQ(fmt->nb_streams, 2u);
  EXPECT_EQ(fmt->streams[1]->codecpar->sample_rate, 22050);
}

// The loop renders what pass 1 counted, but stops early when pass 2 finds less audio; the
// completion still carries the profile's count.
struct FrameCountCase {
  const char* name;
  int64_t samples;
  int profileFrames;  // 0: as analysed
  int64_t wantPackets;
};
// gtest prints a row by its name, not as the bytes of the struct.
void PrintTo(const FrameCountCase& c, std::ostream* os) { *os << c.name; }

// Each row of the table becomes a test of its own, with the fixture's directory made anew.
class Pass2FrameCountTest : public Pass2Test,
                            public ::testing::WithParamInterface<FrameCountCase> {};

TEST_P(Pass2FrameCountTest, RendersTheFramesTheAudioAllows) {
  const FrameCountCase& tc = GetParam();
  const std::string input = writeTone("in.wav", tc.samples);
  audio::Profile profile = analyse(input);
  // The input stays the same and only the count is replaced, which makes the two passes disagree
  // on purpose.
  if (tc.profileFrames > 0) profile.NumFrames = tc.profileFrames;
  const std::string output = dir_.File("out.mp4");
  const Posted posted = run(profile, input, output);
  const ui::RenderComplete& c = onlyComplete(posted);
  ASSERT_FALSE(c.Err.has_value()) << c.Err->Text();
  EXPECT_EQ(c.TotalFrames, profile.NumFrames);
  // Compared with the row's own figure, since the completion repeats the profile's count even when
  // fewer frames were written.
  EXPECT_EQ(videoPackets(output), tc.wantPackets);
}

// 2048 + 1470 × 9 samples are one full window and nine hops: the prefill gives the first frame and
// each hop one more, so the loop ends at 10, far below the 500 claimed. In the last row the audio
// would allow more than ten frames, and the count stops the loop.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Pass2FrameCountTest,
    ::testing::Values(
        // Fewer samples than the window: the prefill takes them all, one frame.
        FrameCountCase{"shorterThanWindow", 1000, 0, 1},
        FrameCountCase{"exactlyOneWindow", 2048, 0, 1},
        // One sample past the window: a short second hop, a second frame.
        FrameCountCase{"oneSamplePastWindow", 2049, 0, 2},
        FrameCountCase{"profileCountsMoreThanPass2Reads", 2048 + 1470 * 9, 500, 10},
        FrameCountCase{"profileCountsFewer", 44100, 10, 10}),
    [](const ::testing::TestParamInfo<FrameCountCase>& p) { return std::string(p.param.name); });

TEST_F(Pass2Test, MissingInputFailsBeforeAnythingIsWritten) {
  // Filled in by hand, since a file that does not exist cannot be analysed.
  audio::Profile profile;
  profile.NumFrames = 10;
  profile.SampleRate = 44100;
  const std::string output = dir_.File("out.mp4");
  const Posted posted = run(profile, dir_.File("missing.wav"), output);
  const ui::RenderComplete& c = onlyComplete(posted);
  ASSERT_TRUE(c.Err.has_value());
  EXPECT_THAT(c.Err->Text(), StartsWith("opening audio stream: "));
  expectFailureOnly(c);
  // The reader is opened before the encoder is created, so no output file may appear.
  EXPECT_EQ(fileSize(output), -1);
}

TEST_F(Pass2Test, UnknownContainerFailsInInitialise) {
  const std::string input = writeTone("in.wav", 44100);
  const audio::Profile profile = analyse(input);
  const Posted posted = run(profile, input, dir_.File("out.nosuchformat"));
  const ui::RenderComplete& c = onlyComplete(posted);
  ASSERT_TRUE(c.Err.has_value());
  // The prefix shows which step refused the name: a failure to create the encoder would read
  // "creating encoder: " instead.
  EXPECT_THAT(c.Err->Text(), StartsWith("initialising encoder: "));
  expectFailureOnly(c);
}

TEST_F(Pass2Test, InputWithoutSamplesIsNoAudioData) {
  const std::string input = dir_.File("empty.wav");
  testsupport::WriteWav16(input, 44100, 1, {});
  // Claims one frame, so the failure comes from the empty prefill and not from a count of zero.
  audio::Profile profile;
  profile.NumFrames = 1;
  profile.SampleRate = 44100;
  const std::string output = dir_.File("out.mp4");
  const Posted posted = run(profile, input, output);
  const ui::RenderComplete& c = onlyComplete(posted);
  ASSERT_TRUE(c.Err.has_value());
  EXPECT_EQ(c.Err->Text(), "no audio data available");
  expectFailureOnly(c);
  // The encoder was closed after the failure was posted: the file is complete, if empty.
  EXPECT_GT(fileSize(output), 0);
}

// A failure that no view took comes back to the caller instead of vanishing; one the view took,
// and any success, do not.
TEST_F(Pass2Test, FailureWithoutAViewIsReturned) {
  const std::string input = writeTone("in.wav", 44100);
  const audio::Profile profile = analyse(input);
  const std::string output = dir_.File("out.nosuchformat");

  // With the view gone the completion is recorded here but not accepted, so the error must come
  // back as the return value.
  const Posted dropped = run(profile, input, output, 1, false, /*viewGone=*/true);
  ASSERT_TRUE(dropped.returned.has_value());
  EXPECT_THAT(dropped.returned->Text(), StartsWith("initialising encoder: "));

  // The same failure once more, this time accepted by the view, so nothing is left to return.
  EXPECT_FALSE(run(profile, input, output).returned.has_value());
  // A success that no view took is dropped quietly: only failures are handed back.
  EXPECT_FALSE(
      run(profile, input, dir_.File("ok.mp4"), 1, true, /*viewGone=*/true).returned.has_value());
}

TEST_F(Pass2Test, UnreadableBackgroundIsAWarningOnly) {
  const std::string input = writeTone("in.wav", 44100);
  const audio::Profile profile = analyse(input);
  const std::string jpeg = dir_.File("bg.jpg");
  std::ofstream(jpeg) << "\xFF\xD8\xFF\xE0 not really a picture";
  // A path that is set selects the wording for a chosen picture rather than the one for the
  // embedded default.
  runtime_.BackgroundImagePath = jpeg;
  const Posted posted = run(profile, input, dir_.File("out.mp4"));
  const ui::RenderComplete& c = onlyComplete(posted);
  ASSERT_FALSE(c.Err.has_value()) << c.Err->Text();
  // An ASSERT, because the next check reads the first element. The size of one also shows that the
  // font loaded.
  ASSERT_EQ(c.AssetWarnings.size(), 1u);
  EXPECT_THAT(c.AssetWarnings[0],
              StartsWith("could not load background image, rendering without it: "));
}

// Made beforehand, the reader, picture and font fail where pass 2 would have failed making them.
TEST_F(Pass2Test, PreparedInputsFailWhereTheirOwnSetUpWould) {
  // Stays on for all three runs of this test: a missing input, a good one, and one with a broken
  // picture.
  prepare_ = true;
  audio::Profile missing;
  missing.NumFrames = 10;
  missing.SampleRate = 44100;
  const Posted noInput = run(missing, dir_.File("missing.wav"), dir_.File("none.mp4"));
  ASSERT_TRUE(onlyComplete(noInput).Err.has_value());
  EXPECT_THAT(onlyComplete(noInput).Err->Text(), StartsWith("opening audio stream: "));
  // The failure was known early, yet it is still reported before the encoder is created, so there
  // is no file.
  EXPECT_EQ(fileSize(dir_.File("none.mp4")), -1);

  const std::string input = writeTone("in.wav", 44100);
  const audio::Profile profile = analyse(input);
  const Posted fine = run(profile, input, dir_.File("fine.mp4"));
  ASSERT_FALSE(onlyComplete(fine).Err.has_value()) << onlyComplete(fine).Err->Text();
  EXPECT_EQ(onlyComplete(fine).TotalFrames, profile.NumFrames);
  // Good prepared inputs must give the same outcome as inputs that pass 2 makes itself.
  EXPECT_TRUE(onlyComplete(fine).AssetWarnings.empty());

  const std::string jpeg = dir_.File("bg.jpg");
  std::ofstream(jpeg) << "\xFF\xD8\xFF\xE0 not really a picture";
  runtime_.BackgroundImagePath = jpeg;
  const Posted noPicture = run(profile, input, dir_.File("out.mp4"));
  ASSERT_FALSE(onlyComplete(noPicture).Err.has_value());
  // A picture that failed during preparation stays a warning, and the run still succeeds.
  ASSERT_EQ(onlyComplete(noPicture).AssetWarnings.size(), 1u);
  EXPECT_THAT(onlyComplete(noPicture).AssetWarnings[0],
              StartsWith("could not load background image, rendering without it: "));
}

TEST(ConvertAndWriteAudioTest, MonoAndStereoLayouts) {
  const std::vector<double> samples{0.1, -0.5, 1.0 / 3.0, 0.75};
  // The buffers are larger than needed, so the test also shows that only the filled part reaches
  // the writer.
  std::vector<float> mono(8), stereo(16);
  std::vector<float> got;
  const AudioWriteFunc write = [&](std::span<const float> s) {
    // Copied out at once, since the span points into a buffer that the next call fills again.
    got.assign(s.begin(), s.end());
    return base::Ok();
  };

  // Asks for 3 of the 4 samples, so the last one, 0.75, must not appear.
  ASSERT_TRUE(convertAndWriteAudio(write, samples, 3, false, mono, stereo));
  EXPECT_EQ(got, (std::vector<float>{0.1f, -0.5f, static_cast<float>(1.0 / 3.0)}));

  ASSERT_TRUE(convertAndWriteAudio(write, samples, 3, true, mono, stereo));
  // Three samples become six values, with the two channels of each sample side by side.
  EXPECT_EQ(got, (std::vector<float>{0.1f, 0.1f, -0.5f, -0.5f, static_cast<float>(1.0 / 3.0),
                                     static_cast<float>(1.0 / 3.0)}));
}

TEST(ConvertAndWriteAudioTest, WriterErrorComesBackUnchanged) {
  const base::Error cause = base::Error::New("disk full");
  std::vector<double> samples(4, 0.0);
  // The stereo buffer stays empty, as a mono write never touches it.
  std::vector<float> mono(4), stereo;
  const auto st =
      convertAndWriteAudio([&](std::span<const float>) { return base::Status(base::Fail(cause)); },
                           samples, 4, false, mono, stereo);
  ASSERT_FALSE(st);
  // Equal to the cause, with no prefix added: the callers in pass 2 put their own words in front.
  EXPECT_EQ(st.error(), cause);
}

// The decimal is kept for whole numbers too: 8000 reads 8.0, not 8.
TEST(AudioCodecLabelTest, RateWithOneDecimalAndLayout) {
  EXPECT_EQ(audioCodecLabel(44100, 1), "AAC 44.1㎑ mono");
  EXPECT_EQ(audioCodecLabel(48000, 2), "AAC 48.0㎑ stereo");
  EXPECT_EQ(audioCodecLabel(8000, 1), "AAC 8.0㎑ mono");
}

}  // namespace
}  // namespace cmd
