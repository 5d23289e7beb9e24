#include "encoder/audio_encoder.h"

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace encoder {
namespace {

// An AAC encoder on a container that is never written; the writer only records packets.
struct AudioFixture {
  binding::OutputFormatPtr output;
  binding::PacketPtr pkt = binding::AVPacketAlloc();
  std::vector<int64_t> packetPts;
  std::vector<int64_t> packetDurations;
  std::vector<std::vector<uint8_t>> packetData;
  PacketWriter writer = [this](AVPacket* p) {
    packetPts.push_back(p->pts);
    packetDurations.push_back(p->duration);
    packetData.emplace_back(p->data, p->data + p->size);
    binding::AVPacketUnref(p);
    return base::Ok();
  };

  base::Result<audioEncoder> make(int channels) {
    binding::AVLogSetLevel(AV_LOG_QUIET);
    EXPECT_TRUE(binding::AVFormatAllocOutputContext2(output, "out.mp4").has_value());
    return newAudioEncoder(output.get(), 44100, channels);
  }
};

int64_t queued(audioEncoder& enc) {
  auto n = enc.fifo().size();
  EXPECT_TRUE(n.has_value());
  return n.value_or(-1);
}

TEST(AudioEncoder, FifoCarriesTheRemainderBetweenVideoSizedChunks) {
  AudioFixture fx;
  auto enc = fx.make(1);
  ASSERT_TRUE(enc.has_value()) << enc.error().Text();
  ASSERT_EQ(enc->codec()->frame_size, 1024);

  struct Step {
    size_t chunk;
    int64_t queuedAfter;
    int64_t nextPtsAfter;
  };
  const Step steps[] = {
      {2048, 0, 2048}, {1470, 446, 3072}, {1470, 892, 4096}, {1470, 314, 6144},
      {0, 314, 6144},  // an empty chunk changes nothing
  };
  for (const auto& s : steps) {
    std::vector<float> chunk(s.chunk, 0.25f);
    ASSERT_TRUE(enc->writeSamples(chunk, fx.pkt.get(), fx.writer).has_value());
    EXPECT_EQ(queued(*enc), s.queuedAfter) << "after a chunk of " << s.chunk;
    EXPECT_EQ(enc->nextPts(), s.nextPtsAfter) << "after a chunk of " << s.chunk;
  }

  // The 314 left over go out as one whole frame, padded with silence.
  ASSERT_TRUE(enc->flush(fx.pkt.get(), fx.writer).has_value());
  EXPECT_EQ(queued(*enc), 0);
  EXPECT_EQ(enc->nextPts(), 7168);
  // Seven frames in; the encoder's packets follow each other without gaps.
  ASSERT_GE(fx.packetPts.size(), 7u);
  for (size_t i = 1; i < fx.packetPts.size(); ++i) {
    EXPECT_EQ(fx.packetPts[i] - fx.packetPts[i - 1], 1024) << "packet " << i;
  }
}

TEST(AudioEncoder, FlushPadsTheLastFrameWithSilence) {
  AudioFixture fx;
  auto enc = fx.make(1);
  ASSERT_TRUE(enc.has_value());
  std::vector<float> chunk(1124, 0.5f);
  ASSERT_TRUE(enc->writeSamples(chunk, fx.pkt.get(), fx.writer).has_value());
  ASSERT_EQ(queued(*enc), 100);

  ASSERT_TRUE(enc->flush(fx.pkt.get(), fx.writer).has_value());
  // The final frame (pts 1024) holds the 100 samples, then zeros.
  EXPECT_EQ(enc->frame()->pts, 1024);
  const auto* plane = reinterpret_cast<const float*>(enc->frame()->data[0]);
  EXPECT_EQ(plane[0], 0.5f);
  EXPECT_EQ(plane[99], 0.5f);
  EXPECT_EQ(plane[100], 0.0f);
  EXPECT_EQ(plane[1023], 0.0f);
  EXPECT_EQ(enc->nextPts(), 2048);
}

TEST(AudioEncoder, FlushOfAnEmptyFifoOnlyDrains) {
  AudioFixture fx;
  auto enc = fx.make(2);
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->flush(fx.pkt.get(), fx.writer).has_value());
  EXPECT_EQ(enc->nextPts(), 0);
  EXPECT_TRUE(fx.packetPts.empty());
}

TEST(AudioEncoder, StereoChunkOfOddLengthIsRefusedWithNothingQueued) {
  AudioFixture fx;
  auto enc = fx.make(2);
  ASSERT_TRUE(enc.has_value());
  std::vector<float> chunk(2941, 0.1f);
  auto st = enc->writeSamples(chunk, fx.pkt.get(), fx.writer);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "audio FIFO sample length 2941 is not divisible by channel count 2");
  EXPECT_EQ(queued(*enc), 0);
  EXPECT_EQ(enc->nextPts(), 0);
}

TEST(AudioEncoder, CloseTwiceReleasesOnce) {
  AudioFixture fx;
  auto enc = fx.make(1);
  ASSERT_TRUE(enc.has_value());
  enc->close();
  EXPECT_EQ(enc->codec(), nullptr);
  EXPECT_EQ(enc->frame(), nullptr);
  enc->close();
}

// Encodes a varying stereo signal in chunks the size pass 2 hands over, on the caller or on the
// encoder's own thread.
void encodeChunks(AudioFixture& fx, bool onThread) {
  auto enc = fx.make(2);
  ASSERT_TRUE(enc.has_value()) << enc.error().Text();
  if (onThread) {
    ASSERT_TRUE(enc->startEncodeThread(fx.writer).has_value());
  }
  float phase = 0.f;
  for (size_t chunk : {2940u, 2940u, 0u, 2u, 2942u, 20000u, 2940u, 2940u, 1470u}) {
    std::vector<float> samples(chunk);
    for (auto& v : samples) v = std::sin(phase += 0.01f);
    ASSERT_TRUE(enc->writeSamples(samples, fx.pkt.get(), fx.writer).has_value());
  }
  ASSERT_TRUE(enc->flush(fx.pkt.get(), fx.writer).has_value());
  EXPECT_EQ(enc->nextPts(), 18 * 1024);  // 18087 samples per channel, rounded up to frames
}

TEST(AudioEncodeThread, GivesTheSamePacketsAsTheCaller) {
  AudioFixture here;
  AudioFixture threaded;
  encodeChunks(here, false);
  encodeChunks(threaded, true);
  ASSERT_FALSE(here.packetPts.empty());
  EXPECT_EQ(threaded.packetPts, here.packetPts);
  EXPECT_EQ(threaded.packetDurations, here.packetDurations);
  EXPECT_TRUE(threaded.packetData == here.packetData);
}

// The packet writer fails on the thread: the failure reaches the caller by a later write or, at
// the latest, by the flush; it is never taken for success, and nothing is encoded after it.
TEST(AudioEncodeThread, WriterFailureComesBackFromALaterCall) {
  AudioFixture fx;
  auto enc = fx.make(1);
  ASSERT_TRUE(enc.has_value());
  int calls = 0;
  ASSERT_TRUE(enc->startEncodeThread([&calls](AVPacket* p) {
                   ++calls;
                   binding::AVPacketUnref(p);
                   return base::Status(base::Fail(base::Error::New("disk gone")));
                 }).has_value());

  std::optional<base::Error> reported;
  std::vector<float> chunk(1470, 0.3f);
  for (int i = 0; i < 200 && !reported; ++i) {
    if (auto st = enc->writeSamples(chunk, fx.pkt.get(), fx.writer); !st) reported = st.error();
  }
  auto flushed = enc->flush(fx.pkt.get(), fx.writer);
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().Text(), "disk gone");
  if (reported) {
    EXPECT_EQ(reported->Text(), "disk gone");
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fx.packetPts.empty());
  enc->close();
  enc->close();
}

// A failure no call has seen yet comes back from stopping the thread, once.
TEST(AudioEncodeThread, StopReportsAnUnseenFailureOnce) {
  AudioFixture fx;
  auto enc = fx.make(1);
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->startEncodeThread([](AVPacket* p) {
                   binding::AVPacketUnref(p);
                   return base::Status(base::Fail(base::Error::New("disk gone")));
                 }).has_value());
  // Enough for the encoder to hand out packets; the caller does not wait for them.
  std::vector<float> samples(16 * 1024, 0.3f);
  ASSERT_TRUE(enc->writeSamples(samples, fx.pkt.get(), fx.writer).has_value());
  auto stopped = enc->stopEncodeThread();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().Text(), "disk gone");
  EXPECT_TRUE(enc->stopEncodeThread().has_value());
}

TEST(PlaneWriters, StereoIsDeinterleavedMonoCopied) {
  binding::FramePtr frame = binding::AVFrameAlloc();
  frame->nb_samples = 4;
  frame->format = AV_SAMPLE_FMT_FLTP;
  binding::AVChannelLayoutDefault(&frame->ch_layout, 2);
  ASSERT_TRUE(binding::AVFrameGetBuffer(frame.get()).has_value());

  const std::vector<float> lr = {1, -1, 2, -2, 3, -3, 4, -4};
  ASSERT_TRUE(writeStereoFloats(frame.get(), lr).has_value());
  const auto* left = reinterpret_cast<const float*>(frame->data[0]);
  const auto* right = reinterpret_cast<const float*>(frame->data[1]);
  EXPECT_EQ(std::vector<float>(left, left + 4), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<float>(right, right + 4), (std::vector<float>{-1, -2, -3, -4}));

  ASSERT_TRUE(writeMonoFloats(frame.get(), std::vector<float>{7, 8}).has_value());
  EXPECT_EQ(left[0], 7);
  EXPECT_EQ(left[1], 8);

  AVFrame empty{};
  EXPECT_EQ(writeMonoFloats(&empty, lr).error().Text(), "frame data pointer not allocated");
  EXPECT_EQ(writeStereoFloats(&empty, lr).error().Text(), "frame data pointers not allocated");
}

TEST(AudioFifo, ScratchGrowsToTheLargestRequestAndRefusesNonPositive) {
  auto fifo = newAVAudioFIFO(2, 1024);
  ASSERT_TRUE(fifo.has_value());
  EXPECT_EQ(fifo->growScratch(0).error().Text(), "growScratch: non-positive element count 0");
  ASSERT_TRUE(fifo->growScratch(100).has_value());
  EXPECT_EQ(fifo->scratchCap(), 100);
  ASSERT_TRUE(fifo->growScratch(50).has_value());
  EXPECT_EQ(fifo->scratchCap(), 100);

  const std::vector<float> in = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(fifo->write(in).has_value());
  EXPECT_EQ(fifo->size().value(), 3);
  auto out = fifo->read(2);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::vector<float>(out->begin(), out->end()), (std::vector<float>{1, 2, 3, 4}));
  // A read asks for more than is queued: only what is there comes back.
  out = fifo->read(5);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::vector<float>(out->begin(), out->end()), (std::vector<float>{5, 6}));
  fifo->free();
  fifo->free();
  EXPECT_EQ(fifo->scratchCap(), 0);
}

}  // namespace
}  // namespace encoder
