/*
 * Drives the callback bridges both directly and through real FFmpeg calls. Custom I/O is checked
 * at its entry points, then by demuxing a WAV held in memory and by muxing an MP4 into a vector;
 * the remaining tests cover the buffer release hook, the get_format registry and the log callback.
 * The I/O and buffer lambdas capture locals by reference, so those locals are declared before the
 * holders that may call back into them. The log handler and FFmpeg's log level are process-wide,
 * so the log test resets both as its last steps.
 */
#include "binding/bridges.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace binding {
namespace {

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CustomIOTest, MissingFunctionsAndZeroReadsAnswerEndOfStream) {
  AVIOCallbacks none;
  uint8_t buf[4];
  EXPECT_EQ(AVIOReadPacket(&none, buf, 4), AVERROR_EOF);
  EXPECT_EQ(AVIOWritePacket(&none, buf, 4), AVERROR_EOF);
  EXPECT_EQ(AVIOSeek(&none, 0, SEEK_SET), AVERROR_EOF);
  // FFmpeg's read callback contract does not use 0 for end of stream, so the bridge has to turn a
  // 0 from `read` into AVERROR_EOF.
  AVIOCallbacks zero;
  zero.read = [](std::span<uint8_t>) { return 0; };
  EXPECT_EQ(AVIOReadPacket(&zero, buf, 4), AVERROR_EOF);
  AVIOCallbacks seek;
  int seenWhence = -1;
  seek.seek = [&](int64_t off, int whence) {
    seenWhence = whence;
    return off + 1;
  };
  // AVSEEK_SIZE asks for the stream's size instead of moving. It must reach the callback
  // unchanged, and the answer must come back unchanged: 41 + 1 = 42.
  EXPECT_EQ(AVIOSeek(&seek, 41, AVSEEK_SIZE), 42);
  EXPECT_EQ(seenWhence, AVSEEK_SIZE);
}

TEST(CustomIOTest, DemuxerReadsAWavThroughCallbacks) {
  testsupport::TempDir dir;
  const std::string path = dir.File("in.wav");
  testsupport::WriteWav16(path, 8000, 1, testsupport::Sine(8000, 0.5, 440));
  const std::vector<uint8_t> bytes = readAll(path);
  size_t pos = 0;
  AVIOCallbacks cb;
  cb.read = [&](std::span<uint8_t> out) {
    // `pos` grows by at most what is left, so the subtraction cannot wrap. Once all bytes are
    // delivered `n` is 0, which the bridge reports as end of stream.
    const size_t n = std::min(out.size(), bytes.size() - pos);
    std::memcpy(out.data(), bytes.data() + pos, n);
    pos += n;
    return static_cast<int>(n);
  };
  CustomIOPtr io = NewCustomIO(4096, false, &cb);
  ASSERT_NE(io, nullptr);
  InputFormatPtr input(avformat_alloc_context());
  // Set before the open: avformat_open_input reads from a pb that is already there instead of
  // opening a file by name.
  input->pb = io.get();
  ASSERT_TRUE(AVFormatOpenInput(input, ""));
  ASSERT_TRUE(AVFormatFindStreamInfo(input.get()));
  ASSERT_EQ(input->nb_streams, 1u);
  EXPECT_EQ(input->streams[0]->codecpar->sample_rate, 8000);
  PacketPtr pkt = AVPacketAlloc();
  int64_t bytesRead = 0;
  base::Result<int> r = 0;
  // The loop ends on any failed read, so the check after it tells a clean end of stream from a
  // real error.
  while ((r = AVReadFrame(input.get(), pkt.get()))) {
    bytesRead += pkt->size;
    AVPacketUnref(pkt.get());
  }
  EXPECT_TRUE(base::Is(r.error(), AVErrorEOF()));
  EXPECT_EQ(bytesRead, 8000);  // 4000 samples of 16 bits
  AVFormatCloseInput(input);   // leaves the custom pb to its own holder
}

TEST(CustomIOTest, Mp4MuxerWritesAndSeeksBackThroughCallbacks) {
  std::vector<uint8_t> file;
  int64_t pos = 0;
  int seeks = 0;
  AVIOCallbacks cb;
  cb.write = [&](std::span<const uint8_t> in) {
    // After a seek back, a write may land inside bytes already stored. The vector grows only when
    // the write passes its end: 4 bytes at offset 40 of a 1000-byte file leave the size at 1000.
    if (static_cast<size_t>(pos) + in.size() > file.size()) file.resize(pos + in.size());
    std::memcpy(file.data() + pos, in.data(), in.size());
    pos += static_cast<int64_t>(in.size());
    return static_cast<int>(in.size());
  };
  cb.seek = [&](int64_t off, int whence) -> int64_t {
    ++seeks;
    // A size query is answered without touching `pos`, or the next write would land in the wrong
    // place.
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(file.size());
    if (whence == SEEK_SET) pos = off;
    else if (whence == SEEK_CUR) pos += off;
    else if (whence == SEEK_END) pos = static_cast<int64_t>(file.size()) + off;
    return pos;
  };
  CustomIOPtr io = NewCustomIO(4096, true, &cb);
  OutputFormatPtr out;
  // The name only selects the muxer by its extension; the output goes to the `pb` set next.
  ASSERT_TRUE(AVFormatAllocOutputContext2(out, "x.mp4"));
  out->pb = io.get();
  const AVCodec* aac = AVCodecFindEncoder(AV_CODEC_ID_AAC);
  CodecContextPtr enc = AVCodecAllocContext3(aac);
  enc->sample_rate = 8000;
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc->time_base = AVMakeQ(1, 8000);
  AVChannelLayoutDefault(&enc->ch_layout, 1);
  ASSERT_TRUE(AVCodecOpen2(enc.get(), aac));
  AVStream* st = AVFormatNewStream(out.get());
  // Copied after the open, because the encoder settles values such as its frame size there.
  ASSERT_TRUE(AVCodecParametersFromContext(st->codecpar, enc.get()));
  st->time_base = enc->time_base;
  ASSERT_TRUE(AVFormatWriteHeader(out.get()));
  FramePtr frame = AVFrameAlloc();
  // Sample count, format and channel layout must all be set before AVFrameGetBuffer, which sizes
  // the planes from them.
  frame->nb_samples = enc->frame_size;
  frame->format = enc->sample_fmt;
  av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
  ASSERT_TRUE(AVFrameGetBuffer(frame.get()));
  PacketPtr pkt = AVPacketAlloc();
  // Passes 0 to 3 send a frame; pass 4 sends null, which flushes the encoder so the inner loop can
  // collect its last packets.
  for (int i = 0; i <= 4; ++i) {
    AVFrame* f = nullptr;
    if (i < 4) {
      std::memset(frame->data[0], 0, sizeof(float) * enc->frame_size);
      // Counted in samples, matching the 1/8000 time base: AAC frames of 1024 samples get 0, 1024,
      // 2048 and 3072.
      frame->pts = static_cast<int64_t>(i) * enc->frame_size;
      f = frame.get();
    }
    ASSERT_TRUE(AVCodecSendFrame(enc.get(), f));
    while (AVCodecReceivePacket(enc.get(), pkt.get())) {
      // The muxer may replace the stream's time base while writing the header, so timestamps are
      // converted from the encoder's.
      AVPacketRescaleTs(pkt.get(), enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      ASSERT_TRUE(AVInterleavedWriteFrame(out.get(), pkt.get()));
    }
  }
  ASSERT_TRUE(AVWriteTrailer(out.get()));
  // Pushes bytes still in the I/O buffer to `write` before the vector is inspected.
  avio_flush(io.get());
  EXPECT_GT(seeks, 0);  // the mp4 muxer goes back to fill in sizes
  ASSERT_GT(file.size(), 16u);
  // An MP4 box starts with a 4-byte size followed by its 4-character type.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 4), 4), "ftyp");
  out->pb = nullptr;
}

TEST(BufferHookTest, ReleaseRunsOnceWhenTheLastReferenceGoes) {
  static uint8_t storage[64];
  int calls = 0;
  void* seenOpaque = nullptr;
  uint8_t* seenData = nullptr;
  int token = 0;
  BufferRefPtr a = AVBufferCreate(
      storage, sizeof storage,
      [&](void* opaque, uint8_t* data) {
        ++calls;
        seenOpaque = opaque;
        seenData = data;
      },
      &token);
  ASSERT_NE(a, nullptr);
  BufferRefPtr b = AVBufferRef_(a.get());
  AVBufferUnref(a);
  EXPECT_EQ(calls, 0);
  AVBufferUnref(b);
  // The holder is already empty here, so this call must not run the hook a second time.
  AVBufferUnref(b);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenOpaque, &token);
  EXPECT_EQ(seenData, storage);
}

TEST(GetFormatTest, AnswersFromTheRegistryOrTheFirstOffer) {
  CodecContextPtr ctx = AVCodecAllocContext3(nullptr);
  const AVPixelFormat offered[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE};
  const AVPixelFormat empty[] = {AV_PIX_FMT_NONE};
  EXPECT_EQ(GetFormat(ctx.get(), offered), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(GetFormat(ctx.get(), empty), AV_PIX_FMT_NONE);
  size_t seen = 0;
  RegisterGetFormat(ctx.get(), [&](AVCodecContext*, std::span<const AVPixelFormat> f) {
    // The span leaves out the AV_PIX_FMT_NONE terminator: three array entries give a size of 2,
    // and back() is NV12.
    seen = f.size();
    return f.back();
  });
  SetGetFormat(ctx.get());
  EXPECT_EQ(ctx->get_format(ctx.get(), offered), AV_PIX_FMT_NV12);
  EXPECT_EQ(seen, 2u);
  UnregisterGetFormat(ctx.get());
  // Unregistering leaves the hook installed on the context, so it now falls back to the first
  // offer.
  EXPECT_EQ(ctx->get_format(ctx.get(), offered), AV_PIX_FMT_YUV420P);
  ClearGetFormat(ctx.get());
  EXPECT_EQ(ctx->get_format, nullptr);
}

// Packs variadic arguments into the va_list that LogCallback takes, as av_log does for its
// callback.
void logVia(void* ctx, int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  LogCallback(ctx, level, fmt, args);
  va_end(args);
}

TEST(LogBridgeTest, LevelRuleFormattingAndEmptyHandler) {
  const int saved = av_log_get_level();
  av_log_set_level(AV_LOG_INFO);
  std::vector<std::pair<int, std::string>> got;
  SetLogHandler(
      [&](void*, int level, std::string_view msg) { got.emplace_back(level, std::string(msg)); });
  logVia(nullptr, AV_LOG_ERROR, "frame %d: %s\n", 7, "bad");
  logVia(nullptr, AV_LOG_DEBUG, "too quiet\n");
  // AV_LOG_WARNING is 24, so the value passed is 280. Compared with AV_LOG_INFO (32) before the
  // flag bits are removed, the line would be dropped.
  logVia(nullptr, AV_LOG_WARNING | 0x100, "flag bits dropped\n");  // AV_LOG_C-style flag bits
  // AV_LOG_QUIET is -8. Masking it to its low byte would give 248, above the current level, so
  // negative levels must skip the mask.
  logVia(nullptr, AV_LOG_QUIET, "negative kept\n");
  std::string longText(10000, 'x');
  logVia(nullptr, AV_LOG_INFO, "%s", longText.c_str());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<int, std::string>{AV_LOG_ERROR, "frame 7: bad\n"}));
  EXPECT_EQ(got[1].first, AV_LOG_WARNING);
  EXPECT_EQ(got[2].first, AV_LOG_QUIET);
  EXPECT_EQ(got[3].second.size(), 10000u);
  // The handler captures `got` by reference, so it must be cleared before the test returns.
  SetLogHandler(nullptr);
  logVia(nullptr, AV_LOG_ERROR, "nobody listens\n");
  EXPECT_EQ(got.size(), 4u);
  av_log_set_level(saved);
}

}  // namespace
}  // namespace binding
