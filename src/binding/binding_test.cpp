/*
 * Runs the wrappers against the real FFmpeg and checks what callers lean on: error codes and
 * texts, holders left empty by failed opens and releases, refusals of bad arguments, and the
 * numbers that come out of the resampler and the FFT. The format tests write small WAV or playlist
 * files into a temporary directory and open them through FileURL. Releases are often called twice
 * in a row, because the second call must find an empty holder and do nothing. ASSERT guards the
 * steps whose result the following lines dereference.
 */
#include "binding/binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace binding {
namespace {

TEST(AVErrorTest, TextFromFFmpegDescription) {
  struct Case {
    const char* name;
    int64_t code;
    std::string want;
  };
  // Each text is the code followed by FFmpeg's description. AVERROR_EOF is the negated tag
  // 'E','O','F',' ', that is 0x20464F45 = 541478725. The EAGAIN row holds Linux's errno number and
  // wording, and a code FFmpeg does not know gets its generic sentence.
  const Case cases[] = {
      {"eof", AVERROR_EOF, "averror -541478725: End of file"},
      {"refusal", kAVErrorUnknown, "averror -1313558101: Unknown error occurred"},
      {"eagain", AVERROR(EAGAIN), "averror -11: Resource temporarily unavailable"},
      {"unknown code", -123456789, "averror -123456789: Error number -123456789 occurred"},
  };
  for (const auto& c : cases) EXPECT_EQ(AVError(c.code).Text(), c.want) << c.name;
}

TEST(AVErrorTest, EqualityIsByCodeOnly) {
  EXPECT_TRUE(base::Is(AVError(-11), AVErrorEAgain()));
  EXPECT_TRUE(base::Is(AVError(-541478725), AVErrorEOF()));
  // -12 is right next to EAGAIN's -11, so this fails if codes are matched by anything looser than
  // equality.
  EXPECT_FALSE(base::Is(AVError(-12), AVErrorEAgain()));
  EXPECT_FALSE(base::Is(AVErrorEOF(), AVErrorEAgain()));
  // Same text, different kind: not an AVError.
  EXPECT_FALSE(base::Is(base::Error::New(AVErrorEOF().Text()), AVErrorEOF()));
  // Recognised through several layers of context.
  base::Error wrapped = base::Wrap("a: {}", base::Wrap("b {}: {}", 3, AVError(AVERROR_EOF)));
  EXPECT_TRUE(base::Is(wrapped, AVErrorEOF()));
  EXPECT_EQ(AVErrorCode(wrapped), AVERROR_EOF);
  // An error without an AVError inside yields no code at all, instead of a number that could be
  // taken for one.
  EXPECT_EQ(AVErrorCode(base::Error::New("plain")), std::nullopt);
}

TEST(WrapErrTest, RoutineAnswersAreTheSharedValues) {
  EXPECT_EQ(WrapErr(AVERROR(EAGAIN)).error(), AVErrorEAgain());
  EXPECT_EQ(WrapErr(AVERROR_EOF).error(), AVErrorEOF());
}

TEST(WrapErrTest, NegativeBecomesErrorOthersPassThrough) {
  // Zero belongs to the success side, because many FFmpeg calls return 0 when they succeed.
  EXPECT_EQ(*WrapErr(0), 0);
  EXPECT_EQ(*WrapErr(42), 42);
  auto r = WrapErr(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(AVErrorCode(r.error()), -1);
}

TEST(FormatTest, FailedOpenLeavesHolderEmpty) {
  InputFormatPtr input;
  auto r = AVFormatOpenInput(input, FileURL("/nonexistent/dir/file.wav"));
  ASSERT_FALSE(r);
  // ENOENT comes from the file lookup itself, which also shows that the "file" protocol got past
  // the whitelist.
  EXPECT_TRUE(base::Is(r.error(), AVError(AVERROR(ENOENT))));
  EXPECT_EQ(input, nullptr);
}

TEST(FormatTest, FileURLNeverTakesANameAsAProtocol) {
  testsupport::TempDir dir;
  // A file literally named like a protocol URL, inside the temp dir.
  const std::string name = dir.File("http:clip.wav");
  testsupport::WriteWav16(name, 8000, 1, testsupport::Sine(8000, 0.1, 440));
  InputFormatPtr input;
  ASSERT_TRUE(AVFormatOpenInput(input, FileURL(name)));
  EXPECT_NE(input, nullptr);
}

TEST(FormatTest, InputCannotMakeTheProgramFetchAURL) {
  // A listening socket on loopback stands in for a server the playlist points at.
  const int srv = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the kernel picks a free one; getsockname reads it back for the
  // playlist.
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Once the socket listens, the kernel completes connections by itself and queues them, so an
  // attempt made during the open or the reads is still there for the accept below.
  ASSERT_EQ(listen(srv, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  testsupport::TempDir dir;
  const std::string playlist = dir.File("episode.m3u8");
  // The end tag marks the playlist as complete, so the demuxer has no reason to wait for it to
  // grow.
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:"
                          << port << "/seg.wav\n#EXT-X-ENDLIST\n";
  InputFormatPtr input;
  auto r = AVFormatOpenInput(input, FileURL(playlist));
  // Both outcomes are fine: the open may fail, or it may succeed and give no packets. Reading to
  // the end gives the demuxer its chance to fetch the segment.
  if (r) {
    PacketPtr pkt = AVPacketAlloc();
    while (AVReadFrame(input.get(), pkt.get())) AVPacketUnref(pkt.get());
  }
  input.reset();
  // The socket is non-blocking, so with nothing queued accept returns -1 at once instead of
  // hanging the test.
  const int conn = accept(srv, nullptr, nullptr);
  EXPECT_LT(conn, 0) << "the input made the program connect to a URL";
  if (conn >= 0) close(conn);
  close(srv);
}

TEST(FormatTest, ReadFrameEndsWithEOFAndReleasesAreIdempotent) {
  testsupport::TempDir dir;
  const std::string path = dir.File("a.wav");
  testsupport::WriteWav16(path, 8000, 1, testsupport::Sine(8000, 0.2, 440));
  InputFormatPtr input;
  ASSERT_TRUE(AVFormatOpenInput(input, FileURL(path)));
  ASSERT_TRUE(AVFormatFindStreamInfo(input.get()));
  PacketPtr packet = AVPacketAlloc();
  int packets = 0;
  base::Result<int> r = 0;
  // The condition asks whether r holds a value, not what the value is: a successful read returns 0
  // and must keep the loop going.
  while ((r = AVReadFrame(input.get(), packet.get()))) {
    ++packets;
    // The packet is reused, so the data reference from this read has to be dropped before the next
    // one.
    AVPacketUnref(packet.get());
  }
  EXPECT_GT(packets, 0);
  // A read error would also end the loop; only this check tells it from a normal end of file.
  EXPECT_TRUE(base::Is(r.error(), AVErrorEOF()));
  EXPECT_EQ(r.error().Text(), "averror -541478725: End of file");

  AVFormatCloseInput(input);
  EXPECT_EQ(input, nullptr);
  AVFormatCloseInput(input);
  AVPacketFree(packet);
  AVPacketFree(packet);
  EXPECT_EQ(packet, nullptr);

  FramePtr frame = AVFrameAlloc();
  AVFrameFree(frame);
  AVFrameFree(frame);
  EXPECT_EQ(frame, nullptr);
  DictPtr dict;
  ASSERT_TRUE(AVDictSet(dict, "k", "v"));
  EXPECT_NE(dict, nullptr);
  AVDictFree(dict);
  AVDictFree(dict);
  EXPECT_EQ(dict, nullptr);
}

TEST(CodecTest, LookupsAndOpenLeaveOnlyUntakenOptions) {
  EXPECT_EQ(AVCodecFindEncoderByName("no_such_encoder_here"), nullptr);
  const AVCodec* aac = AVCodecFindEncoder(AV_CODEC_ID_AAC);
  ASSERT_NE(aac, nullptr);
  CodecContextPtr ctx = AVCodecAllocContext3(aac);
  ASSERT_NE(ctx, nullptr);
  // The encoder needs rate, sample format and channel layout before it is opened.
  ctx->sample_rate = 44100;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  AVChannelLayoutDefault(&ctx->ch_layout, 1);
  ctx->bit_rate = 128000;
  DictPtr opts;
  ASSERT_TRUE(AVDictSet(opts, "aac_coder", "fast"));
  ASSERT_TRUE(AVDictSet(opts, "not_an_option", "1"));
  ASSERT_TRUE(AVCodecOpen2(ctx.get(), aac, &opts));
  ASSERT_NE(opts, nullptr);
  // Of the two entries the encoder took "aac_coder", so one is left.
  EXPECT_EQ(av_dict_count(opts.get()), 1);
  EXPECT_NE(av_dict_get(opts.get(), "not_an_option", nullptr, 0), nullptr);

  // With every option taken the dictionary comes back empty.
  CodecContextPtr ctx2 = AVCodecAllocContext3(aac);
  ctx2->sample_rate = 44100;
  ctx2->sample_fmt = AV_SAMPLE_FMT_FLTP;
  AVChannelLayoutDefault(&ctx2->ch_layout, 1);
  DictPtr taken;
  ASSERT_TRUE(AVDictSet(taken, "aac_coder", "fast"));
  ASSERT_TRUE(AVCodecOpen2(ctx2.get(), aac, &taken));
  EXPECT_EQ(taken, nullptr);

  // An encoder with no input yet asks for more; flushed and drained it reports end of stream.
  PacketPtr pkt = AVPacketAlloc();
  auto r = AVCodecReceivePacket(ctx.get(), pkt.get());
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), AVErrorEAgain()));
  // A NULL frame starts draining. From then on the encoder answers with packets or end of stream,
  // not EAGAIN, so the loop below ends with EOF.
  ASSERT_TRUE(AVCodecSendFrame(ctx.get(), nullptr));
  while ((r = AVCodecReceivePacket(ctx.get(), pkt.get()))) AVPacketUnref(pkt.get());
  EXPECT_TRUE(base::Is(r.error(), AVErrorEOF()));

  AVCodecFreeContext(ctx);
  AVCodecFreeContext(ctx);
  EXPECT_EQ(ctx, nullptr);
}

// AAC names the thirteen MPEG-4 rates; an encoder with no list (PCM) takes any.
TEST(CodecTest, SupportedSampleRates) {
  const auto aac = AVCodecSupportedSampleRates(AVCodecFindEncoder(AV_CODEC_ID_AAC));
  std::vector<int> rates(aac.begin(), aac.end());
  // The wrapper keeps the codec's own order, which the test does not depend on; the copy is needed
  // because the span is read-only.
  std::sort(rates.begin(), rates.end());
  EXPECT_EQ(rates, (std::vector<int>{7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100,
                                     48000, 64000, 88200, 96000}));
  EXPECT_TRUE(AVCodecSupportedSampleRates(AVCodecFindEncoder(AV_CODEC_ID_PCM_S16LE)).empty());
  EXPECT_TRUE(AVCodecSupportedSampleRates(nullptr).empty());
}

TEST(SampleFormatTest, Planarity) {
  EXPECT_EQ(AVSampleFmtIsPlanar(AV_SAMPLE_FMT_FLTP), 1);
  EXPECT_EQ(AVSampleFmtIsPlanar(AV_SAMPLE_FMT_FLT), 0);
  EXPECT_EQ(AVSampleFmtIsPlanar(AV_SAMPLE_FMT_DBL), 0);
  // Two channels need two planes when planar, but share a single interleaved one when packed.
  EXPECT_EQ(SamplePlaneCount(2, AV_SAMPLE_FMT_FLTP), 2);
  EXPECT_EQ(SamplePlaneCount(2, AV_SAMPLE_FMT_FLT), 1);
}

TEST(FifoTest, PlaneCountGuardRefusesWithoutCallingFFmpeg) {
  AudioFifoPtr fifo = AVAudioFifoAlloc(AV_SAMPLE_FMT_FLTP, 2, 64);
  ASSERT_NE(fifo, nullptr);
  float a[16] = {};
  // One plane where planar stereo needs two. If the call reached FFmpeg, it would read a second
  // pointer beyond the end of this array.
  uint8_t* one[] = {reinterpret_cast<uint8_t*>(a)};
  auto r = AVAudioFifoWrite(fifo.get(), one, 16, 2, AV_SAMPLE_FMT_FLTP);
  ASSERT_FALSE(r);
  EXPECT_EQ(AVErrorCode(r.error()), kAVErrorUnknown);
  // A size of 0 shows that the refused write stored nothing.
  EXPECT_EQ(*AVAudioFifoSize(fifo.get()), 0);
  r = AVAudioFifoRead(fifo.get(), one, 16, 2, AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(AVErrorCode(r.error()), kAVErrorUnknown);
}

TEST(FifoTest, PackedTakesOnePlaneAndExtraPlanesAreAccepted) {
  AudioFifoPtr fifo = AVAudioFifoAlloc(AV_SAMPLE_FMT_FLT, 2, 64);
  // 32 floats are 16 samples for each of 2 interleaved channels; the FIFO counts samples per
  // channel.
  float in[32];
  for (int i = 0; i < 32; ++i) in[i] = static_cast<float>(i);
  float spare[32] = {};
  uint8_t* planes[] = {reinterpret_cast<uint8_t*>(in), reinterpret_cast<uint8_t*>(spare)};
  EXPECT_EQ(*AVAudioFifoWrite(fifo.get(), std::span(planes, 1), 16, 2, AV_SAMPLE_FMT_FLT), 16);
  // The format is packed, so FFmpeg uses only the first plane and the spare one is ignored. The
  // FIFO then holds 16 + 16 = 32 samples per channel.
  EXPECT_EQ(*AVAudioFifoWrite(fifo.get(), planes, 16, 2, AV_SAMPLE_FMT_FLT), 16);
  EXPECT_EQ(*AVAudioFifoSize(fifo.get()), 32);
  float out[32] = {};
  uint8_t* outPlanes[] = {reinterpret_cast<uint8_t*>(out)};
  EXPECT_EQ(*AVAudioFifoRead(fifo.get(), outPlanes, 16, 2, AV_SAMPLE_FMT_FLT), 16);
  // The 16 samples read are those of the first write, and they span all 32 floats.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], in[i]);
  AVAudioFifoFree(fifo);
  AVAudioFifoFree(fifo);
}

TEST(ResamplerTest, EmptyResamplerIsRefusedAndEmptyInputDrains) {
  double out[64];
  uint8_t* outPlanes[] = {reinterpret_cast<uint8_t*>(out)};
  auto r = SwrConvert(nullptr, outPlanes, 64, {}, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(AVErrorCode(r.error()), kAVErrorUnknown);
  EXPECT_EQ(r.error().Text(), "averror -1313558101: Unknown error occurred");

  AVChannelLayout stereo{}, mono{};
  av_channel_layout_default(&stereo, 2);
  av_channel_layout_default(&mono, 1);
  SwrPtr swr;
  ASSERT_TRUE(
      SwrAllocSetOpts2(swr, &mono, AV_SAMPLE_FMT_DBL, 48000, &stereo, AV_SAMPLE_FMT_FLTP, 44100));
  ASSERT_NE(swr, nullptr);
  ASSERT_TRUE(SwrInit(swr.get()));
  // 441 samples at 44100 Hz last 10 ms, which is 480 samples at 48000 Hz.
  float left[441], right[441];
  for (int i = 0; i < 441; ++i) left[i] = right[i] = 0.25f;
  const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(left),
                         reinterpret_cast<const uint8_t*>(right)};
  std::vector<double> big(2048);
  uint8_t* bigPlanes[] = {reinterpret_cast<uint8_t*>(big.data())};
  int got = *SwrConvert(swr.get(), bigPlanes, 2048, in, 441);
  // The resampler's filter holds back some samples after the first call, so only the sum with the
  // drained ones comes near 480. The margin of 2 allows for rounding at the ends.
  int drained = 0, n = 0;
  while ((n = *SwrConvert(swr.get(), bigPlanes, 2048, {}, 0)) > 0) drained += n;
  EXPECT_NEAR(got + drained, 480, 2);
  SwrFree(swr);
  SwrFree(swr);
  EXPECT_EQ(swr, nullptr);
}

TEST(SamplesAllocTest, PlaneListsForPackedAndPlanar) {
  SamplesAlloc packed = AVSamplesAlloc(2, 100, AV_SAMPLE_FMT_FLT, 0);
  ASSERT_TRUE(packed.result);
  ASSERT_EQ(packed.planes.size(), 1u);
  EXPECT_NE(packed.planes[0], nullptr);
  AVSamplesFreePlanes(packed.planes);
  EXPECT_TRUE(packed.planes.empty());
  // The list is already empty, so this second call must not free anything.
  AVSamplesFreePlanes(packed.planes);

  SamplesAlloc planar = AVSamplesAlloc(2, 100, AV_SAMPLE_FMT_DBLP, 0);
  ASSERT_TRUE(planar.result);
  ASSERT_EQ(planar.planes.size(), 2u);
  // Both planes lie in one allocation, the second starting lineSize bytes after the first.
  EXPECT_EQ(planar.planes[1], planar.planes[0] + planar.lineSize);
  // 100 doubles of 8 bytes take 800 bytes; alignment padding may make the line longer, never
  // shorter.
  EXPECT_GE(planar.lineSize, 800);
  AVSamplesFreePlanes(planar.planes);
}

TEST(TxTest, RealFFTOfCosineLandsInItsBin) {
  constexpr int kN = 2048;
  constexpr int kBin = 37;
  TxPtr tx;
  av_tx_fn fn = nullptr;
  const float scale = 1.0f;
  ASSERT_TRUE(AVTxInit(tx, &fn, AV_TX_FLOAT_RDFT, 0, kN, &scale, 0));
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(fn, nullptr);
  // The transform is set up with flags 0, so FFmpeg may assume aligned buffers, which its own
  // allocator provides. A real transform of 2048 samples yields 2048 / 2 + 1 = 1025 bins.
  AVMemPtr<float> in(static_cast<float*>(AVMalloc(kN * sizeof(float))));
  // FFmpeg 5.1 leaves the Nyquist bin's imaginary part unwritten, so start from zeros.
  AVMemPtr<AVComplexFloat> out(
      static_cast<AVComplexFloat*>(av_mallocz((kN / 2 + 1) * sizeof(AVComplexFloat))));
  for (int i = 0; i < kN; ++i)
    in.get()[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * kBin * i / kN));
  // The stride of one float says that the input samples lie next to each other.
  AVTxCall(fn, tx.get(), out.get(), in.get(), sizeof(float));
  int best = 0;
  double bestMag = 0;
  for (int k = 0; k <= kN / 2; ++k) {
    const double mag = std::hypot(out.get()[k].re, out.get()[k].im);
    if (mag > bestMag) {
      bestMag = mag;
      best = k;
    }
  }
  // Exactly 37 cycles fit into the 2048 samples, so the energy falls into bin 37 without leaking
  // into its neighbours.
  EXPECT_EQ(best, kBin);
  // A cosine of amplitude 1 splits evenly between the positive and negative frequency, leaving
  // 2048 / 2 = 1024 in this bin. The margin covers float rounding.
  EXPECT_NEAR(bestMag, kN / 2.0, 1.0);
  AVTxUninit(tx);
  AVTxUninit(tx);
  EXPECT_EQ(tx, nullptr);
}

TEST(HWTest, ToFramesContextOfEmptyReference) {
  // Without a reference there is no data field to read, so the helper answers with nullptr.
  EXPECT_EQ(ToAVHWFramesContext(nullptr), nullptr);
  BufferRefPtr device;
  // No such device path: the open fails and the holder stays empty.
  auto r = AVHWDeviceCtxCreate(device, AV_HWDEVICE_TYPE_VAAPI, "/nonexistent/renderD999");
  EXPECT_FALSE(r);
  EXPECT_EQ(device, nullptr);
}

}  // namespace
}  // namespace binding
