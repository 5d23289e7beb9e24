#include "encoder/encoder.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ffmpeg_cli.h"
#include "tests/support/ffprobe.h"
#include "tests/support/moving_bars.h"
#include "tests/support/temp_dir.h"

namespace encoder {
namespace {

namespace fs = std::filesystem;

// Software encoding is the default here, so the checks on codec settings and names do not depend
// on the GPU of the machine.
Config configFor(const std::string& path, int64_t sampleRate = 44100, int64_t channels = 1,
                 std::string hw = "none") {
  // Filled by position: path, width, height, framerate, sample rate, channels, hardware family.
  // Several neighbours are plain integers, so a reordering of Config's fields could still compile
  // and swap their meaning.
  return Config{path, 1280, 720, 30, sampleRate, channels, std::move(hw)};
}

// Writes `frames` frames of moving bars and pass 2's audio chunks (2048 samples first, then one
// frame's worth each), flushes the audio and closes. Returns the samples per channel given.
int64_t writeEpisode(Encoder& enc, int frames, int64_t sampleRate, int channels) {
  std::vector<uint8_t> rgba;
  std::vector<float> chunk;
  int64_t given = 0;
  // `given` counts samples per channel over the whole episode and serves as the phase of the sine,
  // so the tone runs on across chunk borders without a jump. Every channel gets the same value,
  // interleaved: with two channels, sample i lands at 2i and 2i+1.
  const auto audio = [&](int64_t n) {
    chunk.assign(static_cast<size_t>(n * channels), 0.0f);
    for (int64_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(given + i)));
      for (int c = 0; c < channels; ++c) chunk[static_cast<size_t>(i * channels + c)] = v;
    }
    given += n;
    EXPECT_TRUE(enc.WriteAudioSamples(chunk).has_value());
  };
  if (sampleRate > 0) audio(2048);
  for (int f = 0; f < frames; ++f) {
    testsupport::MovingBarsFrame(rgba, 1280, 720, f);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. The streamed text is evaluated only on failure, so error() is not asked of a
    // successful status.
    auto st = enc.WriteFrameRGBA(rgba);
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    // One video frame's worth at 30 fps: 1470 samples at 44100 Hz, 1600 at 48000 Hz.
    if (sampleRate > 0) audio(sampleRate / 30);
  }
  // Must precede Close, which stops the audio thread and writes the trailer; the remainder shorter
  // than a whole AAC frame is encoded by this call. Without an audio stream it simply succeeds.
  EXPECT_TRUE(enc.FlushAudioEncoder().has_value());
  auto st = enc.Close();
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  return given;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened comes back as an empty
// string, so callers check the size or search the content before using it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EncoderOutput, FileHoldsBothStreamsAsConfigured) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.mp4");
  auto enc = New(configFor(path, 44100, 2));
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->Initialize().has_value());
  // 2048 samples up front and 45 times 1470 make 68198 per channel.
  const int64_t given = writeEpisode(*enc, 45, 44100, 2);

  const auto streams = testsupport::ProbeStreams(path);
  ASSERT_EQ(streams.size(), 2u);
  const auto& v = streams[0];
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(v.at("id"), "0x1");
  EXPECT_EQ(v.at("width"), "1280");
  EXPECT_EQ(v.at("height"), "720");
  EXPECT_EQ(v.at("r_frame_rate"), "30/1");
  EXPECT_EQ(v.at("time_base"), "1/15360");  // the MP4 muxer's timescale for 30 fps
  EXPECT_EQ(v.at("profile"), "Main");
  // Full-range samples with BT.601 colour tags. A player goes by these tags when converting back
  // to RGB, so losing them would shift the colours even with unchanged pixels.
  EXPECT_EQ(v.at("color_range"), "pc");
  EXPECT_EQ(v.at("color_space"), "smpte170m");
  EXPECT_EQ(v.at("color_primaries"), "smpte170m");
  EXPECT_EQ(v.at("color_transfer"), "smpte170m");
  EXPECT_EQ(v.at("nb_read_frames"), "45");
  // One frame lasts 15360 / 30 = 512 ticks, so 45 frames last 23040. A last packet without a
  // duration would come out shorter.
  EXPECT_EQ(v.at("duration_ts"), std::to_string(45 * 512)) << "the last frame keeps its length";

  const auto& a = streams[1];
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_EQ(a.at("id"), "0x2");
  EXPECT_EQ(a.at("sample_rate"), "44100");
  EXPECT_EQ(a.at("channel_layout"), "stereo");
  EXPECT_EQ(a.at("time_base"), "1/44100");
  EXPECT_NEAR(std::stod(a.at("bit_rate")), 192000, 20000);
  // Audio runs to the end of the last whole AAC frame: the given samples rounded up to 1024.
  const int64_t frames = (given + 1023) / 1024;
  // For 68198 samples this is (68198 + 1023) / 1024 = 67 frames, or 68608 samples with the
  // padding. The tolerance of 44.1 below is one millisecond at 44100 Hz.
  EXPECT_EQ(a.at("nb_read_frames"), std::to_string(frames));
  // The container keeps the length in milliseconds, so allow one of them.
  EXPECT_NEAR(std::stod(a.at("duration_ts")), static_cast<double>(frames * 1024), 44.1);

  // Decodes the whole file and throws the result away. ffmpeg can report damaged data and still
  // exit with 0, so the error output has to be empty as well.
  std::string complaints;
  EXPECT_EQ(testsupport::RunCommand(
                "ffmpeg -nostdin -v error -i " + testsupport::ShellQuote(path) + " -f null -",
                &complaints, true),
            0);
  EXPECT_EQ(complaints, "");
}

// Matroska, like MP4, keeps the codec headers in the stream descriptions: every container the
// program names must write its header and a file that decodes cleanly.
TEST(EncoderOutput, EveryContainerWritesAReadableFile) {
  // The runs differ only in the extension, which is what selects the muxer; 48000 Hz also covers a
  // second sample rate.
  testsupport::TempDir dir;
  for (const char* name : {"out.mp4", "out.mov", "out.mkv"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    auto enc = New(configFor(path, 48000, 2));
    ASSERT_TRUE(enc.has_value());
    auto st = enc->Initialize();
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    writeEpisode(*enc, 12, 48000, 2);

    const auto streams = testsupport::ProbeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("nb_read_frames"), "12");
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(streams[1].at("sample_rate"), "48000");
    std::string complaints;
    const std::string decode =
        "ffmpeg -nostdin -v error -i " + testsupport::ShellQuote(path) + " -f null -";
    EXPECT_EQ(testsupport::RunCommand(decode, &complaints, true), 0);
    EXPECT_EQ(complaints, "");
  }
}

// x264 writes the settings it ran with into the stream; each of the seven must have taken
// effect (an option name the wrapper does not know would be dropped without a word).
TEST(EncoderOutput, SoftwareSettingsReachX264) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.mp4");
  auto enc = New(configFor(path, 0, 1));
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->Initialize().has_value());
  writeEpisode(*enc, 3, 0, 1);

  const std::string bytes = readFile(path);
  // x264 embeds its settings as readable text in the video stream, ended by a zero byte, so a
  // plain search of the file's bytes finds them.
  const auto settingsAt = bytes.find("x264 - core");
  ASSERT_NE(settingsAt, std::string::npos);
  const std::string settings = bytes.substr(settingsAt, bytes.find('\0', settingsAt) - settingsAt);
  // The spaces belong to the match: the leading one keeps ref=1 from being found inside
  // mixed_ref=1, the trailing one keeps bframes=1 from matching bframes=16.
  for (const char* want : {" ref=1 ", " bframes=1 ", " subme=4 ", " crf=24.0 ", " keyint=60 "}) {
    EXPECT_NE(settings.find(want), std::string::npos) << want << " not in: " << settings;
  }
}

// Frames are encoded on the video encoder's own thread from two reused slots: each decoded frame
// must be its own input frame (not the next one written into the same slot), all of them there,
// in order. Close comes straight after the last frame, with frames still queued.
TEST(EncoderOutput, DecodedFramesAreTheInputFramesInOrder) {
  constexpr int kW = 320;
  constexpr int kH = 180;
  constexpr int kFrames = 24;
  testsupport::TempDir dir;
  const std::string path = dir.File("order.mp4");
  auto enc = New(Config{path, kW, kH, 30, 0, 1, "none"});
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->Initialize().has_value());
  std::vector<std::vector<uint8_t>> input(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    // Steps the pattern by three per frame, so that neighbouring inputs are further apart than
    // consecutive pattern frames and a mix-up shows. All inputs are kept for the comparison after
    // decoding.
    testsupport::MovingBarsFrame(input[static_cast<size_t>(f)], kW, kH, 3 * f);
    ASSERT_TRUE(enc->WriteFrameRGBA(input[static_cast<size_t>(f)]).has_value());
  }
  ASSERT_TRUE(enc->Close().has_value());

  const std::string raw = dir.File("order.rgba");
  ASSERT_EQ(testsupport::RunFFmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", raw}), 0);
  const std::string decoded = readFile(raw);
  const size_t frameBytes = static_cast<size_t>(kW) * kH * 4;
  // Fatal on purpose: meanDiff indexes into this buffer by frame number, and a short decode would
  // make it read past the end. Each frame is 320 x 180 x 4 = 230400 bytes.
  ASSERT_EQ(decoded.size(), frameBytes * kFrames);
  // Mean absolute difference per colour sample between a decoded and an input frame. Alpha is
  // skipped because the video does not carry it, hence the division by three samples per pixel,
  // 172800 for a frame.
  const auto meanDiff = [&](int out, int in) {
    const auto* a = reinterpret_cast<const uint8_t*>(decoded.data()) + out * frameBytes;
    const auto& b = input[static_cast<size_t>(in)];
    int64_t sum = 0;
    for (size_t i = 0; i < frameBytes; i += 4) {
      for (size_t c = 0; c < 3; ++c) sum += std::abs(int{a[i + c]} - int{b[i + c]});
    }
    return static_cast<double>(sum) / static_cast<double>(frameBytes / 4 * 3);
  };
  for (int out = 0; out < kFrames; ++out) {
    SCOPED_TRACE(out);
    // Looks for the input closest to this output among all 24. A slot overwritten too early would
    // make output 5 resemble input 6, and a lost or swapped frame would shift the match in the
    // same way.
    int best = -1;
    double bestDiff = 1e9;
    for (int in = 0; in < kFrames; ++in) {
      if (const double d = meanDiff(out, in); d < bestDiff) {
        bestDiff = d;
        best = in;
      }
    }
    EXPECT_EQ(best, out);
    EXPECT_LT(bestDiff, 10.0);  // lossy coding, 4:2:0 chroma and the way back to RGB
  }
  const auto streams = testsupport::ProbeStreams(path);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(kFrames));
  EXPECT_EQ(streams[0].at("duration_ts"), std::to_string(kFrames * 512));
}

TEST(EncoderNew, RefusesBadConfigurations) {
  struct Case {
    const char* name;
    Config config;
    const char* error;  // nullptr: accepted
  };
  // The expected texts also pin the order of the checks: the row with several bad values must
  // report the dimensions, which New looks at first. The last row is accepted because New checks
  // neither the sample rate nor the hardware family.
  const Case cases[] = {
      {"zero width", {"o.mp4", 0, 720, 30, 44100, 1, ""}, "invalid dimensions: 0x720"},
      {"negative height", {"o.mp4", 1280, -1, 30, 44100, 1, ""}, "invalid dimensions: 1280x-1"},
      {"zero framerate", {"o.mp4", 1280, 720, 0, 44100, 1, ""}, "invalid framerate: 0"},
      {"empty path", {"", 1280, 720, 30, 44100, 1, ""}, "output path cannot be empty"},
      {"three channels", {"o.mp4", 1280, 720, 30, 44100, 3, ""}, "invalid audio channel count: 3"},
      {"negative channels",
       {"o.mp4", 1280, 720, 30, 44100, -1, ""},
       "invalid audio channel count: -1"},
      {"dimensions before path", {"", 0, 0, 0, 0, 9, ""}, "invalid dimensions: 0x0"},
      {"zero channels count as mono", {"o.mp4", 1280, 720, 30, 44100, 0, ""}, nullptr},
      {"no sample rate, unknown family", {"o.mp4", 1280, 720, 30, -5, 2, "bogus"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = New(c.config);
    if (c.error == nullptr) {
      ASSERT_TRUE(enc.has_value());
      EXPECT_EQ(enc->config().OutputPath, c.config.OutputPath);
      // The frame has the right size, so the refusal comes from the encoder not being open and not
      // from the length check.
      EXPECT_FALSE(enc->WriteFrameRGBA(std::vector<uint8_t>(static_cast<size_t>(1280 * 720 * 4)))
                       .has_value());
      EXPECT_TRUE(enc->Close().has_value());  // never initialised: nothing to do
    } else {
      ASSERT_FALSE(enc.has_value());
      EXPECT_EQ(enc.error().Text(), c.error);
    }
  }
}

TEST(EncoderInitialize, FailuresNameTheStepAndLeaveNoFile) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    const char* prefix;
  };
  // The two rows stop Initialize at different depths: the first before a container context exists,
  // the second when the file is opened, after the video encoder has been created and must be
  // released again.
  const Case cases[] = {
      {"no container for the name", dir.File("out.notacontainer"),
       "allocate output context: averror "},
      {"missing directory", dir.File("missing/out.mp4"), "open output file: averror "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = New(configFor(c.path));
    ASSERT_TRUE(enc.has_value());
    auto st = enc->Initialize();
    ASSERT_FALSE(st.has_value());
    // rfind with position 0 tests for a prefix; the rest of the text depends on the error code.
    EXPECT_EQ(st.error().Text().rfind(c.prefix, 0), 0u) << st.error().Text();
    // The FFmpeg code must still be retrievable from the error after the step's name was put in
    // front of it.
    EXPECT_TRUE(binding::AVErrorCode(st.error()).has_value());
    EXPECT_FALSE(fs::exists(c.path));
    // Everything was released: Close has nothing to report, writes of audio do nothing.
    EXPECT_TRUE(enc->WriteAudioSamples(std::vector<float>(100, 0.f)).has_value());
    EXPECT_TRUE(enc->Close().has_value());
  }
  // Covers side effects beyond the named paths too, such as creating the missing directory.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// The name alone picks the container, before any file is touched; a name that picks none gets
// the error Initialize gives for it.
TEST(GuessOutputFormatTest, ContainersByName) {
  testsupport::TempDir dir;
  struct Case {
    const char* path;
    const char* muxer;  // nullptr: refused
  };
  const Case cases[] = {
      {"out.mp4", "mp4"}, {"out.MOV", "mov"},     {"a.b/out.mkv", "matroska"},
      {"out", nullptr},   {"-", nullptr},         {"pipe:1", nullptr},
      {"x.xyz", nullptr}, {"/dev/null", nullptr}, {"out.", nullptr},
  };
  // One failed Initialize serves as the reference for all refused names, as the error text does
  // not contain the name.
  auto enc = New(configFor(dir.File("out.xyz")));
  ASSERT_TRUE(enc.has_value());
  const auto initialised = enc->Initialize();
  ASSERT_FALSE(initialised.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto format = GuessOutputFormat(c.path);
    if (c.muxer != nullptr) {
      ASSERT_TRUE(format.has_value()) << format.error().Text();
      // The extension is matched without regard to case, and dots in a directory name do not
      // count.
      EXPECT_STREQ((*format)->name, c.muxer);
    } else {
      ASSERT_FALSE(format.has_value());
      // -22 is the negated EINVAL of Linux.
      EXPECT_EQ(format.error().Text(), "allocate output context: averror -22: Invalid argument");
      EXPECT_EQ(format.error().Text(), initialised.error().Text());
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(EncoderInitialize, NoSampleRateGivesVideoOnly) {
  testsupport::TempDir dir;
  const std::string path = dir.File("video.mp4");
  auto enc = New(configFor(path, 0, 2));
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->Initialize().has_value());
  // 2941 is not a multiple of the two configured channels, yet it is accepted: without an audio
  // stream the samples are dropped before anything looks at them.
  EXPECT_TRUE(enc->WriteAudioSamples(std::vector<float>(2941, 0.f)).has_value());
  writeEpisode(*enc, 4, 0, 2);
  const auto streams = testsupport::ProbeStreams(path);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("codec_name"), "h264");
  EXPECT_EQ(streams[0].at("nb_read_frames"), "4");
}

TEST(EncoderInitialize, ZeroChannelsGiveMonoAudio) {
  testsupport::TempDir dir;
  const std::string path = dir.File("mono.mp4");
  auto enc = New(configFor(path, 48000, 0));
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->Initialize().has_value());
  // The samples are laid out for one channel, to match the mono stream that a configured 0
  // becomes. Passing 0 here would produce empty chunks.
  writeEpisode(*enc, 3, 48000, 1);
  const auto streams = testsupport::ProbeStreams(path);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].at("channel_layout"), "mono");
  EXPECT_EQ(streams[1].at("sample_rate"), "48000");
}

TEST(EncoderFacade, FrameOfWrongLengthIsRefused) {
  testsupport::TempDir dir;
  auto enc = New(configFor(dir.File("out.mp4")));
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->Initialize().has_value());
  // A full frame is 1280 x 720 x 4 = 3686400 bytes; this one is a single byte short, the one
  // further down a whole pixel too long.
  std::vector<uint8_t> rgba(3686400 - 1, 0);
  auto st = enc->WriteFrameRGBA(rgba);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "invalid RGBA frame size: got 3686399, expected 3686400");
  EXPECT_EQ(enc->WriteFrameRGBA(std::vector<uint8_t>(3686400 + 4, 0)).error().Text(),
            "invalid RGBA frame size: got 3686404, expected 3686400");
  // Nothing was encoded: after one good frame the file holds exactly one.
  ASSERT_TRUE(enc->WriteFrameRGBA(std::vector<uint8_t>(3686400, 0)).has_value());
  ASSERT_TRUE(enc->Close().has_value());
  const auto streams = testsupport::ProbeStreams(dir.File("out.mp4"));
  ASSERT_FALSE(streams.empty());
  EXPECT_EQ(streams[0].at("nb_read_frames"), "1");
}

TEST(EncoderFacade, CloseTwiceAndAnswersAfterClose) {
  testsupport::TempDir dir;
  // No GPU here: a requested family whose device does not open encodes in software, silently.
  for (const char* family : {"none", "", "auto", "vaapi"}) {
    SCOPED_TRACE(family);
    const std::string path = dir.File(std::string("out-") + family + ".mp4");
    auto enc = New(configFor(path, 48000, 1, family));
    ASSERT_TRUE(enc.has_value());
    auto st = enc->Initialize();
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    // Skipping leaves the whole test, not just this family, since the names and answers below hold
    // for software encoding only.
    if (enc->IsHardware()) GTEST_SKIP() << "a hardware encoder is usable on this machine";
    EXPECT_EQ(enc->EncoderName(), "libx264");
    writeEpisode(*enc, 2, 48000, 1);  // closes
    EXPECT_TRUE(enc->Close().has_value());
    // Close releases the codec but keeps the video encoder object, which goes on answering for its
    // name.
    EXPECT_EQ(enc->EncoderName(), "libx264");
    EXPECT_FALSE(enc->IsHardware());
    EXPECT_TRUE(enc->FlushAudioEncoder().has_value());
    // A frame of the correct size, because a wrong length would be reported first and hide the
    // message expected here.
    EXPECT_EQ(enc->WriteFrameRGBA(std::vector<uint8_t>(3686400, 0)).error().Text(),
              "encoder is not open");
    EXPECT_GT(fs::file_size(path), 0u);
  }
}

// The output name is a file name, never a protocol: these land in files of that name.
TEST(EncoderFacade, ProtocolLookingNamesAreFiles) {
  testsupport::TempDir dir;
  // The names are relative, so the working directory has to be the temporary one. The destructor
  // restores it even when an ASSERT returns early, and as guard is declared after dir it runs
  // before dir is destroyed.
  struct cwdGuard {
    fs::path before = fs::current_path();
    ~cwdGuard() { fs::current_path(before); }
  } guard;
  fs::current_path(dir.Path());
  // The prefix looks like a protocol while the extension still selects a muxer, so Initialize gets
  // as far as opening the output.
  for (const char* name : {"pipe:1.mp4", "rtmp:live.flv"}) {
    SCOPED_TRACE(name);
    auto enc = New(configFor(name, 0, 1));
    ASSERT_TRUE(enc.has_value());
    auto st = enc->Initialize();
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    writeEpisode(*enc, 2, 0, 1);
    EXPECT_TRUE(fs::exists(dir.Path() / name));
    EXPECT_GT(fs::file_size(dir.Path() / name), 1000u);
  }
}

TEST(EncoderInitialize, HeaderThatCannotBeWrittenReleasesEverything) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  testsupport::TempDir dir;
  const std::string path = dir.File("full.mp4");
  // /dev/full can be opened but refuses every write with ENOSPC. The link gives it a name ending
  // in .mp4, so Initialize passes the muxer choice and the open and fails at the header, with both
  // encoders already set up.
  fs::create_symlink("/dev/full", path);
  auto enc = New(configFor(path, 44100, 2));
  ASSERT_TRUE(enc.has_value());
  auto st = enc->Initialize();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "write header: " + binding::AVError(AVERROR(ENOSPC)).Text());
  EXPECT_TRUE(enc->WriteAudioSamples(std::vector<float>(2, 0.f)).has_value());
  EXPECT_TRUE(enc->FlushAudioEncoder().has_value());
  EXPECT_TRUE(enc->Close().has_value());
  EXPECT_EQ(enc->EncoderName(), "libx264");
}

// The verdict is the one Initialize would give: every container that passes also takes the
// header of the real encoders' streams, and every one refused would have failed there. Some
// containers list what they take; the rest (ts, mpeg, gif, ogg) are asked by a trial header.
TEST(CheckOutputCodecsTest, AgreesWithInitialize) {
  testsupport::TempDir dir;
  struct Case {
    const char* ext;
    bool holds;
  };
  const Case cases[] = {
      {"mp4", true},  {"mov", true},  {"mkv", true},  {"m4v", true},   {"ts", true},
      {"flv", true},  {"3gp", true},  {"nut", true},  {"webm", false}, {"wav", false},
      {"ogg", false}, {"mpg", false}, {"gif", false}, {"mp3", false},  {"y4m", false},
      {"avi", true},  {"aac", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string path = dir.File(std::string("out.") + c.ext);
    const auto format = GuessOutputFormat(path);
    ASSERT_TRUE(format.has_value()) << format.error().Text();
    const auto checked = CheckOutputCodecs(*format);
    auto enc = New(configFor(path));
    ASSERT_TRUE(enc.has_value());
    const auto initialised = enc->Initialize();
    EXPECT_EQ(checked.has_value(), c.holds);
    EXPECT_EQ(initialised.has_value(), c.holds) << (initialised ? "" : initialised.error().Text());
    if (!c.holds) {
      EXPECT_EQ(checked.error().Text(), std::string("the ") + (*format)->name +
                                            " container cannot hold H.264 video and AAC audio");
    }
    EXPECT_TRUE(enc->Close().has_value());
  }
  // The one exception: the audio-only Matroska muxer writes a video track when asked, but its
  // own list holds no video codec, and that answer is taken.
  const auto audioOnly = GuessOutputFormat("out.mka");
  ASSERT_TRUE(audioOnly.has_value());
  EXPECT_FALSE(CheckOutputCodecs(*audioOnly).has_value());
}

// The file stops growing part-way (a file-size limit): the failed write is reported, and Close
// still flushes, writes the trailer and closes the file, keeping every failure.
TEST(EncoderFacade, CloseKeepsEveryFailure) {
  testsupport::TempDir dir;
  const std::string path = dir.File("limited.mp4");
  auto enc = New(configFor(path, 0, 1));
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->Initialize().has_value());

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 30000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  // Noise does not compress, so the limit is reached while frames are still being written.
  std::vector<uint8_t> rgba(3686400);
  std::mt19937 rng(7);
  base::Status wrote;
  for (int f = 0; f < 60 && wrote; ++f) {
    for (auto& b : rgba) b = static_cast<uint8_t>(rng());
    wrote = enc->WriteFrameRGBA(rgba);
  }
  auto closed = enc->Close();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().Text().rfind("write video packet: averror ", 0), 0u)
      << wrote.error().Text();
  ASSERT_FALSE(closed.has_value());
  const std::string tooLarge = binding::AVError(AVERROR(EFBIG)).Text();
  EXPECT_EQ(closed.error().Text(), "write video packet: " + tooLarge + "; write trailer: " +
                                       tooLarge + "; close output file: " + tooLarge);
  EXPECT_TRUE(base::Is(closed.error(), binding::AVError(AVERROR(EFBIG))));
  EXPECT_TRUE(enc->Close().has_value());
}

}  // namespace
}  // namespace encoder
