/*
 * Exercises the reader on generated audio. Ramp WAV files, whose expected samples the writer
 * returns, pin down counts, order and end-of-input behaviour. Files encoded by the ffmpeg command
 * line are decoded both by the reader and by ffmpeg itself, and the two results compared. Damaged,
 * unsupported or missing inputs check which step fails, the exact error text and the code kept
 * inside it.
 */
#include "audio/streaming_reader.h"

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binding/binding.h"
#include "tests/support/ffmpeg_cli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace audio {
namespace {

using testsupport::TempDir;

// Adds a test failure and returns null when opening fails, so callers must check the result before
// reading.
std::unique_ptr<StreamingReader> open(const std::string& path) {
  auto r = NewStreamingReader(path);
  if (!r) ADD_FAILURE() << r.error().Text();
  return r ? std::move(*r) : nullptr;
}

// Everything the reader gives, read in chunks of `chunk` samples.
std::vector<double> readAll(StreamingReader& r, size_t chunk = 1470) {
  std::vector<double> out;
  std::vector<double> buf(chunk);
  // The one way out is an error, which must be the end of the stream; any other error is recorded
  // as a failure. `chunk` must not be 0, as ReadInto would then return 0 for ever.
  for (;;) {
    auto n = r.ReadInto(buf);
    if (!n) {
      EXPECT_TRUE(base::Is(n.error(), EndOfStream())) << n.error().Text();
      return out;
    }
    EXPECT_GT(*n, 0);
    out.insert(out.end(), buf.begin(), buf.begin() + *n);
  }
}

TEST(StreamingReaderTest, EmptyDestinationReadsNothing) {
  TempDir dir;
  // The returned samples are what the reader is expected to give back exactly.
  const auto want = testsupport::WriteRampWav(dir.File("a.wav"), 3000);
  auto r = open(dir.File("a.wav"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SampleRate(), 44100);
  auto n = r->ReadInto({});
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0);
  // Nothing was consumed: the first read still starts at sample 0.
  EXPECT_EQ(readAll(*r), want);
}

// The reads of the two passes: the initial window, then hops until the input runs out.
TEST(StreamingReaderTest, WindowAndHopCounts) {
  struct Row {
    const char* name;
    int64_t samples;
    int wantFill;
    std::vector<int> wantHops;  // counts of the hops that follow, before EndOfStream
  };
  // The last row has 2048 + 2940 + 1 samples, so after the window come two full hops and one of a
  // single sample. Where wantHops is empty, the first hop already reports the end.
  const Row rows[] = {
      {"shorter than a window", 1000, 1000, {}},
      {"exactly a window", 2048, 2048, {}},
      {"short last hop", 2048 + 500, 2048, {500}},
      {"whole hops then a short one", 2048 + 2 * 1470 + 1, 2048, {1470, 1470, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const auto want = testsupport::WriteRampWav(dir.File("a.wav"), row.samples);
    auto r = open(dir.File("a.wav"));
    ASSERT_TRUE(r);
    // The marker 7.0 shows whether FillFFTBuffer touches positions past its count.
    std::vector<double> window(2048, 7.0);
    auto filled = FillFFTBuffer(*r, window);
    ASSERT_TRUE(filled.has_value()) << filled.error().Text();
    EXPECT_EQ(*filled, row.wantFill);
    EXPECT_TRUE(std::equal(window.begin(), window.begin() + *filled, want.begin()));
    // Positions past the count are left as they were.
    EXPECT_TRUE(
        std::all_of(window.begin() + *filled, window.end(), [](double v) { return v == 7.0; }));

    std::vector<double> hop(1470);
    // Position in `want` of the next expected sample. It starts after the window and moves on by
    // each hop's count, so a lost or repeated sample between reads would show.
    size_t at = static_cast<size_t>(*filled);
    for (int wantCount : row.wantHops) {
      auto n = ReadNextFrame(*r, hop);
      ASSERT_TRUE(n.has_value()) << n.error().Text();
      EXPECT_EQ(*n, wantCount);
      EXPECT_TRUE(std::equal(hop.begin(), hop.begin() + *n, want.begin() + static_cast<long>(at)));
      at += static_cast<size_t>(*n);
    }
    // The end is reported on this and every later call.
    for (int i = 0; i < 3; ++i) {
      auto n = ReadNextFrame(*r, hop);
      ASSERT_FALSE(n.has_value());
      // Compares for equality, not through base::Is, so the end must arrive without any added
      // context.
      EXPECT_EQ(n.error(), EndOfStream());
      EXPECT_EQ(n.error().Text(), "EOF");
    }
    // At the same point FillFFTBuffer succeeds with 0, where ReadNextFrame gives an error.
    auto refill = FillFFTBuffer(*r, window);
    ASSERT_TRUE(refill.has_value());
    EXPECT_EQ(*refill, 0);
  }
}

TEST(StreamingReaderTest, DestinationLargerThanTheBufferIsFilled) {
  TempDir dir;
  // Split into reads of 333 and 50000, then 49667 in chunks of 777: 63 full ones and a last one of
  // 716.
  const auto want = testsupport::WriteRampWav(dir.File("a.wav"), 100000);
  auto r = open(dir.File("a.wav"));
  ASSERT_TRUE(r);
  std::vector<double> small(333);
  // Far more than the 8192 samples the reader reserves at the start, so its buffer has to grow
  // during a single call.
  std::vector<double> big(50000);
  // A small read first leaves a partly consumed buffer behind the big one.
  ASSERT_EQ(r->ReadInto(small).value_or(-1), 333);
  ASSERT_EQ(r->ReadInto(big).value_or(-1), 50000);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), want.begin()));
  EXPECT_TRUE(std::equal(big.begin(), big.end(), want.begin() + 333));
  auto rest = readAll(*r, 777);
  // 333 + 50000 = 50333 samples are already gone, so the rest must be exactly what follows them.
  EXPECT_EQ(rest.size(), want.size() - 50333);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), want.begin() + 50333));
}

// Files made by the ffmpeg command line from a generated WAV, decoded here and by ffmpeg itself.
struct EncodedCase {
  const char* name;
  // Used when encodeArgs has entries; without them the generated WAV itself is decoded.
  const char* file;
  int channels;
  std::vector<std::string> encodeArgs;  // between the input and the output
  int audioStream = 0;                  // index of the audio stream in the file
};

// Found by GoogleTest through the argument type, so a failing case is printed by name instead of
// as raw bytes.
void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

class IndependentDecodeTest : public ::testing::TestWithParam<EncodedCase> {};

// Writes one second of tones, encodes it if the case asks for that, and decodes the result twice:
// once by the ffmpeg command line as the reference and once by the reader. The stream index is
// checked separately through openAudioFormatCtx.
TEST_P(IndependentDecodeTest, MatchesTheCommandLineDecode) {
  const EncodedCase& c = GetParam();
  TempDir dir;
  const std::string wav = dir.File("src.wav");
  // Channels differ, so that a wrong downmix shows.
  testsupport::WriteWav16(wav, 44100, c.channels,
                          testsupport::MakeSamples(44100, c.channels, [](int64_t i, int ch) {
                            // Channel 0 carries 220 Hz and channel 1 carries 550 Hz, both with a
                            // weaker 3100 Hz tone. The amplitudes add up to at most 0.5, which
                            // leaves headroom against clipping.
                            const double t = static_cast<double>(i) / 44100.0;
                            return 0.4 * std::sin(2 * M_PI * (220.0 + 330.0 * ch) * t) +
                                   0.1 * std::sin(2 * M_PI * 3100.0 * t);
                          }));
  std::string input = wav;
  if (!c.encodeArgs.empty()) {
    input = dir.File(c.file);
    std::vector<std::string> args = {"-i", wav};
    // The case's arguments follow the first input, so they can also add a second input, as the
    // video case does, and map streams from both.
    args.insert(args.end(), c.encodeArgs.begin(), c.encodeArgs.end());
    args.push_back(input);
    ASSERT_EQ(testsupport::RunFFmpeg(args), 0);
  }
  auto in = openAudioFormatCtx(input);
  ASSERT_TRUE(in.has_value()) << in.error().Text();
  EXPECT_EQ(in->streamIndex, c.audioStream);
  const std::vector<double> want = testsupport::DecodeMonoF64(input);
  // Guards against an empty or very short reference, which would make the comparison below pass
  // without testing much.
  ASSERT_GE(want.size(), 10000u);

  auto r = open(input);
  ASSERT_TRUE(r);
  const std::vector<double> got = readAll(*r);
  // Every sample, the decoder's last ones included, arrives before the end.
  EXPECT_EQ(got.size(), want.size());
  // The size check above does not stop the test, so this keeps the loop from indexing past the end
  // of `got`.
  ASSERT_GE(got.size(), 10000u);
  // Values are compared for the first 10000 samples; the remainder is covered by the length check.
  for (size_t i = 0; i < 10000; ++i) {
    ASSERT_NEAR(got[i], want[i], 1e-6) << "sample " << i;
  }
}

// Each case name becomes part of a test name, so it may hold only letters, digits and underscores
// and must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Formats, IndependentDecodeTest,
    ::testing::Values(EncodedCase{"wav_mono", "", 1, {}},
                      EncodedCase{"wav_packed_stereo", "", 2, {}},
                      EncodedCase{"flac", "a.flac", 1, {"-c:a", "flac"}},
                      EncodedCase{
                          "mp3_planar_stereo", "a.mp3", 2, {"-c:a", "libmp3lame", "-b:a", "128k"}},
                      EncodedCase{"aac_planar_stereo", "a.m4a", 2, {"-c:a", "aac", "-b:a", "96k"}},
                      EncodedCase{"wma_with_decoder_delay", "a.wma", 2, {"-c:a", "wmav2"}},
                      EncodedCase{"opus", "a.opus", 2, {"-c:a", "libopus", "-ar", "48000"}},
                      // A video stream ahead of the audio one: its packets are skipped.
                      EncodedCase{"audio_after_video",
                                  "a.mkv",
                                  1,
                                  {"-f", "lavfi", "-i", "color=c=red:s=32x32:r=10:d=1", "-map",
                                   "1:v", "-map", "0:a", "-c:v", "mjpeg", "-c:a", "flac"},
                                  1}),
    [](const ::testing::TestParamInfo<EncodedCase>& p) { return std::string(p.param.name); });

// Two MP3 streams joined end to end, stereo then mono and the other way round: the decoder's
// channel count changes mid-stream and every frame must still be mixed by its own shape.
TEST(StreamingReaderTest, ChannelCountChangingMidStream) {
  TempDir dir;
  // Makes one mono and one stereo MP3, named 1.mp3 and 2.mp3 after their channel counts.
  for (int channels : {1, 2}) {
    const std::string wav = dir.File(std::to_string(channels) + ".wav");
    testsupport::WriteWav16(wav, 44100, channels,
                            testsupport::MakeSamples(30000, channels, [](int64_t i, int ch) {
                              // The second channel runs at twice the frequency of the first, so
                              // dropping a channel or mixing by the wrong shape changes the
                              // result.
                              return 0.5 * std::sin(0.03 * static_cast<double>(i) * (ch + 1));
                            }));
    // Without the Xing header and ID3v2 tag, the files hold little besides audio frames, so
    // joining their bytes gives one continuous stream.
    ASSERT_EQ(testsupport::RunFFmpeg({"-i", wav, "-c:a", "libmp3lame", "-write_xing", "0",
                                      "-id3v2_version", "0",
                                      dir.File(std::to_string(channels) + ".mp3")}),
              0);
  }
  auto bytes = [&](const std::string& name) {
    // Binary mode matters here: the bytes must be joined unchanged.
    std::ifstream f(dir.File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // The first element spells out std::tuple so that the list's element type can be deduced; the
  // second then converts to it.
  for (const auto& [name, first, second] : {std::tuple{"stereo_then_mono.mp3", "2.mp3", "1.mp3"},
                                            {"mono_then_stereo.mp3", "1.mp3", "2.mp3"}}) {
    SCOPED_TRACE(name);
    std::ofstream(dir.File(name), std::ios::binary) << bytes(first) << bytes(second);
    const std::vector<double> want = testsupport::DecodeMonoF64(dir.File(name));
    auto r = open(dir.File(name));
    ASSERT_TRUE(r);
    const std::vector<double> got = readAll(*r);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the length
    // of `got`.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-6) << "sample " << i;
  }
}

TEST(StreamingReaderTest, NameThatLooksLikeAProtocolIsAFile) {
  TempDir dir;
  const auto want = testsupport::WriteRampWav(dir.File("http:x.wav"), 4000);
  // A relative name, so that nothing but the protocol prefix stands in front of it.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  auto r = NewStreamingReader("http:x.wav");
  // Restored before the assertion, which may leave the test early. The file is already open by
  // now, so the reads that follow do not depend on the directory.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(readAll(**r), want);
}

// The rows fail at successive steps of opening: the open itself, the search for an audio stream,
// the search for a decoder, and opening the decoder. Both the message and the underlying FFmpeg
// code are compared.
TEST(StreamingReaderTest, OpenFailures) {
  TempDir dir;
  std::ofstream(dir.File("text.wav")) << "this is not audio at all, only some words\n";
  // A single PNG picture opens as valid media but has no audio stream.
  ASSERT_EQ(testsupport::RunFFmpeg({"-f", "lavfi", "-i", "color=c=blue:s=16x16:d=0.2", "-frames:v",
                                    "1", dir.File("picture.png")}),
            0);
  testsupport::RawWav unknown;
  // The test relies on FFmpeg having no codec for this tag: the file opens and has an audio
  // stream, but its codec ID is 0, which is AV_CODEC_ID_NONE.
  unknown.formatTag = 0x7777;
  unknown.data.assign(4000, 0);
  testsupport::WriteRawWav(dir.File("unknown.wav"), unknown);
  // IMA ADPCM has no 7-bit form: the decoder refuses to open.
  testsupport::RawWav badAdpcm = unknown;
  badAdpcm.formatTag = 0x11;
  badAdpcm.bitsPerSample = 7;
  badAdpcm.blockAlign = 256;
  badAdpcm.fmtExtra = {2, 0, 0xf9, 0x01};
  testsupport::WriteRawWav(dir.File("adpcm7.wav"), badAdpcm);
  struct Row {
    const char* name;
    std::string path;
    std::string want;
    // Empty for errors the reader makes itself, which have no FFmpeg code behind them.
    std::optional<int> code;
  };
  const Row rows[] = {
      {"missing", dir.File("missing.wav"),
       "failed to open audio file: averror -2: No such file or directory", AVERROR(ENOENT)},
      {"not audio", dir.File("text.wav"),
       "failed to open audio file: averror -1094995529: Invalid data found when processing input",
       AVERROR_INVALIDDATA},
      {"no audio stream", dir.File("picture.png"), "no audio stream found in file", std::nullopt},
      {"no decoder", dir.File("unknown.wav"), "audio decoder not found for codec ID 0",
       std::nullopt},
      {"decoder refuses to open", dir.File("adpcm7.wav"),
       "failed to open codec: averror -1094995529: Invalid data found when processing input",
       AVERROR_INVALIDDATA},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = NewStreamingReader(row.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), row.want);
    // The code must still be found after Wrap has put context in front of the message.
    EXPECT_EQ(binding::AVErrorCode(r.error()), row.code);
  }
}

// The first 2048 samples decode normally and the packet after them is refused. That must surface
// as an error, not as a short hop or the end of the input.
TEST(StreamingReaderTest, RefusedPacketEndsTheRead) {
  TempDir dir;
  testsupport::WriteWavWithStrayByte(dir.File("a.wav"), 2048);
  auto r = open(dir.File("a.wav"));
  ASSERT_TRUE(r);
  std::vector<double> window(2048);
  // Asks for exactly the good samples: ReadInto stops once it has them, so the bad packet is not
  // met until the hop below.
  ASSERT_EQ(FillFFTBuffer(*r, window).value_or(-1), 2048);
  std::vector<double> hop(1470);
  auto n = ReadNextFrame(*r, hop);
  ASSERT_FALSE(n.has_value());
  // Two layers of context are expected, the inner one from ReadInto and the outer one from
  // readIntoBuffer.
  EXPECT_EQ(n.error().Text(),
            "reading audio chunk: failed to send packet to decoder: averror -1094995529: "
            "Invalid data found when processing input");
  EXPECT_TRUE(base::Is(n.error(), binding::AVError(AVERROR_INVALIDDATA)));
  // If the failure matched EndOfStream, a damaged file would look like one that had simply
  // finished.
  EXPECT_FALSE(base::Is(n.error(), EndOfStream()));
  EXPECT_TRUE(r->Close().has_value());
  // The repeated call checks that closing a reader twice succeeds.
  EXPECT_TRUE(r->Close().has_value());
  // Reading a closed reader is harmless: it reports the end.
  auto after = r->ReadInto(hop);
  // The window used up the buffered samples, so this read has to go to the input, finds it closed
  // and gets the plain end value.
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), EndOfStream());
}

}  // namespace
}  // namespace audio
