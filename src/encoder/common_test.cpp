/*
 * Checks the text and cause of a failed call's error, the video frame computed from a marked
 * timestamp, and the mark that the packet loop puts on a failed write. The first two work on
 * errors made by hand. The last drives a real AAC encoder until the writer refuses a packet, then
 * compares the frame named by the error with one computed from the timestamp the writer saw.
 */
#include "encoder/common.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "binding/av_error.h"
#include "binding/binding.h"

namespace encoder {
namespace {

TEST(CheckFFmpeg, NamesTheOperationAndKeepsTheCause) {
  EXPECT_TRUE(checkFFmpeg(0, std::nullopt, "open codec").has_value());
  // A positive result is a success too, not just zero.
  EXPECT_TRUE(checkFFmpeg(base::Result<int>(3), "open codec").has_value());

  // On Linux -11 is AVERROR(EAGAIN), which is why the cause can be compared with AVErrorEAgain
  // below.
  const auto negative = checkFFmpeg(-11, std::nullopt, "send frame to encoder");
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().Text(), "send frame to encoder: " + binding::AVError(-11).Text());
  EXPECT_TRUE(base::Is(negative.error(), binding::AVErrorEAgain()));

  // A present error wins over the result, whatever it is.
  const auto sentinel = base::Error::New("boom");
  const auto wrapped = checkFFmpeg(0, sentinel, "write header");
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(wrapped.error().Text(), "write header: boom");
  EXPECT_TRUE(base::Is(wrapped.error(), sentinel));

  const auto fromResult = checkFFmpeg(binding::WrapErr(AVERROR_EOF), "drain audio encoder");
  ASSERT_FALSE(fromResult.has_value());
  EXPECT_TRUE(base::Is(fromResult.error(), binding::AVErrorEOF()));
  EXPECT_EQ(fromResult.error().Text(), "drain audio encoder: " + binding::AVErrorEOF().Text());
}

// A marked failure keeps its text and its cause, and names the video frame in whose time it
// lies, through any wrapping; an unmarked one names none.
TEST(FailedFrame, FrameOfTheMarkedTimestamp) {
  const auto cause = base::Error::New("disk full");
  struct Row {
    const char* name;
    int64_t pts;
    AVRational timeBase;
    int64_t frame;
  };
  // At 30 frames a second a frame lasts 44100 / 30 = 1470 samples, so 3 * 1470 + 1469 is the last
  // sample of frame 3 and one more starts frame 4.
  const Row rows[] = {
      {"video frame", 57, {1, 30}, 57},
      {"audio inside a frame", 3 * 1470 + 1469, {1, 44100}, 3},
      {"audio on a frame's start", 4 * 1470, {1, 44100}, 4},
      {"resampled audio", 22050, {1, 22050}, 30},
      {"AAC priming before time zero", -1024, {1, 48000}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const base::Error marked = markFailedAt(cause, r.pts, r.timeBase);
    EXPECT_EQ(marked.Text(), "disk full");
    EXPECT_TRUE(base::Is(marked, cause));
    EXPECT_EQ(FailedFrame(marked, 30), r.frame);
    // A prefix or a join must not hide the mark, since callers add both on the way up.
    EXPECT_EQ(FailedFrame(base::Wrap("write: {}", marked), 30), r.frame);
    EXPECT_EQ(FailedFrame(base::Error::Join({marked, base::Error::New("close: x")}), 30), r.frame);
  }
  EXPECT_EQ(FailedFrame(cause, 30), std::nullopt);
  EXPECT_EQ(FailedFrame(base::Wrap("write: {}", cause), 30), std::nullopt);
}

// The writer's failure is marked with the timestamp of the packet it was given.
TEST(ReceiveAndWritePackets, FailedWriteIsMarkedWithItsPacket) {
  const AVCodec* aac = binding::AVCodecFindEncoder(AV_CODEC_ID_AAC);
  ASSERT_NE(aac, nullptr);
  binding::CodecContextPtr ctx = binding::AVCodecAllocContext3(aac);
  ctx->sample_rate = 48000;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  binding::AVChannelLayoutDefault(&ctx->ch_layout, 1);
  ASSERT_TRUE(binding::AVCodecOpen2(ctx.get(), aac).has_value());
  // Timestamps count samples, and the frame arithmetic at the end of the test relies on it.
  ASSERT_EQ(ctx->time_base.num, 1);
  ASSERT_EQ(ctx->time_base.den, 48000);

  binding::FramePtr frame = binding::AVFrameAlloc();
  frame->nb_samples = ctx->frame_size;
  frame->format = AV_SAMPLE_FMT_FLTP;
  binding::AVChannelLayoutDefault(&frame->ch_layout, 1);
  ASSERT_TRUE(binding::AVFrameGetBuffer(frame.get()).has_value());
  binding::PacketPtr pkt = binding::AVPacketAlloc();
  const auto refused = base::Error::New("disk full");
  std::vector<int64_t> written;
  int64_t failedPts = AV_NOPTS_VALUE;
  const PacketWriter writer = [&](AVPacket* p) -> base::Status {
    // Read first, because unreferencing the packet resets its timestamp.
    const int64_t pts = p->pts;
    binding::AVPacketUnref(p);
    // Twenty packets pass before the refusal, to get well beyond the priming. If the first is at
    // -1024 and each holds 1024 samples, the refused one is at 19456, which is video frame 12.
    if (written.size() < 20) {
      written.push_back(pts);
      return base::Ok();
    }
    failedPts = pts;
    return base::Fail(refused);
  };
  base::Status st;
  for (int64_t i = 0; i < 40 && st; ++i) {
    // The encoder may still hold a reference to the buffer sent last time, so it must be made
    // writable before new samples go in.
    ASSERT_TRUE(binding::AVFrameMakeWritable(frame.get()).has_value());
    std::fill_n(reinterpret_cast<float*>(frame->data[0]), frame->nb_samples, 0.1f);
    frame->pts = i * ctx->frame_size;
    ASSERT_TRUE(binding::AVCodecSendFrame(ctx.get(), frame.get()).has_value());
    st = receiveAndWritePackets(ctx.get(), pkt.get(), writer, "receive audio packet");
  }
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "disk full");
  EXPECT_TRUE(base::Is(st.error(), refused));
  ASSERT_NE(failedPts, AV_NOPTS_VALUE);
  // For a positive timestamp the integer division drops the fraction, as AV_ROUND_DOWN does.
  EXPECT_EQ(FailedFrame(st.error(), 30), failedPts * 30 / 48000);
  // Rules out the 0 that FailedFrame gives for a timestamp at or before zero, which would match
  // without any rescaling.
  EXPECT_GT(failedPts * 30 / 48000, 0);
}

}  // namespace
}  // namespace encoder
