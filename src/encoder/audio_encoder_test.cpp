#include "encoder/audio_encoder.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/common.h"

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

  base::Result<audioEncoder> make(int channels, int64_t rate = 44100) {
    binding::AVLogSetLevel(AV_LOG_QUIET);
    EXPECT_TRUE(binding::AVFormatAllocOutputContext2(output, "out.mp4").has_value());
    return newAudioEncoder(output.get(), rate, channels);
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
      {2048, 0, 2048},   {1470, 446, 3072}, {1470, 892, 4096},
      {1470, 314, 6144}, {0, 314, 6144},  // an empty chunk changes nothing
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
void encodeChunks(AudioFixture& fx, bool onThread, int64_t rate = 44100) {
  auto enc = fx.make(2, rate);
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
  if (rate == 44100) {
    EXPECT_EQ(enc->nextPts(), 18 * 1024);  // 18087 samples per channel, rounded up to frames
  }
}

// Also where the input is resampled first: the resampler runs on the caller either way.
TEST(AudioEncodeThread, GivesTheSamePacketsAsTheCaller) {
  for (const int64_t rate : {44100, 20000}) {
    SCOPED_TRACE(rate);
    AudioFixture here;
    AudioFixture threaded;
    encodeChunks(here, false, rate);
    encodeChunks(threaded, true, rate);
    ASSERT_FALSE(here.packetPts.empty());
    EXPECT_EQ(threaded.packetPts, here.packetPts);
    EXPECT_EQ(threaded.packetDurations, here.packetDurations);
    EXPECT_TRUE(threaded.packetData == here.packetData);
  }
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
                 })
                  .has_value());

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

// The thread's failure reaches the caller chunks later; it still names the video frame in
// whose time the packet that could not be written lies, at the stream's rate.
TEST(AudioEncodeThread, FailureNamesTheFrameOfTheFailedPacket) {
  for (const int64_t rate : {44100, 20000}) {
    SCOPED_TRACE(rate);
    AudioFixture fx;
    auto enc = fx.make(1, rate);
    ASSERT_TRUE(enc.has_value());
    const auto refused = base::Error::New("disk gone");
    int written = 0;
    int64_t failedPts = -1;
    ASSERT_TRUE(enc->startEncodeThread([&](AVPacket* p) {
                     const int64_t pts = p->pts;
                     binding::AVPacketUnref(p);
                     if (written < 40) {
                       ++written;
                       return base::Status();
                     }
                     failedPts = pts;
                     return base::Status(base::Fail(refused));
                   })
                    .has_value());
    std::optional<base::Error> reported;
    std::vector<float> chunk(static_cast<size_t>(rate / 30), 0.3f);
    for (int i = 0; i < 2000 && !reported; ++i) {
      if (auto st = enc->writeSamples(chunk, fx.pkt.get(), fx.writer); !st) reported = st.error();
    }
    if (!reported) {
      auto flushed = enc->flush(fx.pkt.get(), fx.writer);
      ASSERT_FALSE(flushed.has_value());
      reported = flushed.error();
    }
    ASSERT_GT(failedPts, 0);
    EXPECT_TRUE(base::Is(*reported, refused));
    EXPECT_EQ(FailedFrame(*reported, 30), failedPts * 30 / enc->sampleRate());
  }
}

// A failure no call has seen yet comes back from stopping the thread, once.
TEST(AudioEncodeThread, StopReportsAnUnseenFailureOnce) {
  AudioFixture fx;
  auto enc = fx.make(1);
  ASSERT_TRUE(enc.has_value());
  ASSERT_TRUE(enc->startEncodeThread([](AVPacket* p) {
                   binding::AVPacketUnref(p);
                   return base::Status(base::Fail(base::Error::New("disk gone")));
                 })
                  .has_value());
  // Enough for the encoder to hand out packets; the caller does not wait for them.
  std::vector<float> samples(16 * 1024, 0.3f);
  ASSERT_TRUE(enc->writeSamples(samples, fx.pkt.get(), fx.writer).has_value());
  auto stopped = enc->stopEncodeThread();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().Text(), "disk gone");
  EXPECT_TRUE(enc->stopEncodeThread().has_value());
}

// The stream is written at the input's rate where AAC takes it, else at the nearest rate it
// takes: the lowest above the input's, else the highest.
TEST(FileSampleRate, NearestRateTheEncoderTakes) {
  const auto aac =
      binding::AVCodecSupportedSampleRates(binding::AVCodecFindEncoder(AV_CODEC_ID_AAC));
  ASSERT_FALSE(aac.empty());
  struct Row {
    const char* name;
    int64_t input;
    int64_t file;
  };
  const Row rows[] = {
      {"lowest AAC rate", 7350, 7350},
      {"8 kHz", 8000, 8000},
      {"between 8 and 11.025 kHz", 10000, 11025},
      {"16 kHz", 16000, 16000},
      {"20 kHz", 20000, 22050},
      {"44.1 kHz", 44100, 44100},
      {"just above 44.1 kHz", 44101, 48000},
      {"48 kHz", 48000, 48000},
      {"66.15 kHz", 66150, 88200},
      {"96 kHz", 96000, 96000},
      {"192 kHz", 192000, 96000},
      {"384 kHz", 384000, 96000},
      {"below every rate", 4000, 7350},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(fileSampleRate(aac, r.input), r.file);
  }
  // An encoder that names no rates takes any; a list in no order still gives the nearest above.
  EXPECT_EQ(fileSampleRate({}, 12345), 12345);
  const int unordered[] = {32000, 8000, 16000};
  EXPECT_EQ(fileSampleRate(unordered, 9000), 16000);
  EXPECT_EQ(fileSampleRate(unordered, 40000), 32000);
}

// Input at a rate AAC does not take is resampled: the stream is as long as the input within one
// AAC frame, at the stream's rate. Input AAC takes goes straight in.
TEST(AudioEncoder, ResampledStreamIsAsLongAsTheInput) {
  struct Row {
    const char* name;
    int64_t rate;
    int channels;
    int64_t samples;  // per channel
    int64_t fileRate;
    bool resamples;
  };
  // Each resampled length ends a few samples into a new AAC frame, so losing the samples the
  // resampler holds back at the end would lose that frame.
  const Row rows[] = {
      {"20 kHz mono", 20000, 1, 55731, 22050, true},       // 61443.4 at 22.05 kHz
      {"66.15 kHz stereo", 66150, 2, 46083, 88200, true},  // 61444 at 88.2 kHz
      {"192 kHz mono", 192000, 1, 81926, 96000, true},     // 40963 at 96 kHz
      {"shorter than a chunk", 20000, 2, 300, 22050, true},
      {"44.1 kHz as it is", 44100, 1, 44100 * 2 + 5, 44100, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    AudioFixture fx;
    auto enc = fx.make(r.channels, r.rate);
    ASSERT_TRUE(enc.has_value()) << enc.error().Text();
    EXPECT_EQ(enc->sampleRate(), r.fileRate);
    EXPECT_EQ(enc->codec()->sample_rate, r.fileRate);
    EXPECT_EQ(enc->resamples(), r.resamples);
    ASSERT_TRUE(enc->startEncodeThread(fx.writer).has_value());

    // Pass 2's chunks: the first window, then one frame's worth at a time.
    const auto hop = r.rate / 30;
    std::vector<float> chunk;
    int64_t given = 0;
    while (given < r.samples) {
      const int64_t n = std::min(given == 0 ? int64_t{2048} : hop, r.samples - given);
      chunk.assign(static_cast<size_t>(n * r.channels), 0.25f);
      ASSERT_TRUE(enc->writeSamples(chunk, fx.pkt.get(), fx.writer).has_value());
      given += n;
    }
    ASSERT_TRUE(enc->flush(fx.pkt.get(), fx.writer).has_value());
    const double expected = static_cast<double>(r.samples) * static_cast<double>(r.fileRate) /
                            static_cast<double>(r.rate);
    // Whole frames: the stream ends within the frame that holds the input's last sample.
    EXPECT_EQ(enc->nextPts() % 1024, 0);
    EXPECT_GE(static_cast<double>(enc->nextPts()), expected);
    EXPECT_LE(static_cast<double>(enc->nextPts()), expected + 1024);
    EXPECT_EQ(fx.packetPts.size(), static_cast<size_t>(enc->nextPts() / 1024 + 1))
        << "every frame and the encoder's priming frame come out";
  }
}

TEST(AudioEncoder, ResampledChunkOfOddLengthIsRefused) {
  AudioFixture fx;
  auto enc = fx.make(2, 20000);
  ASSERT_TRUE(enc.has_value());
  std::vector<float> chunk(1333, 0.1f);
  auto st = enc->writeSamples(chunk, fx.pkt.get(), fx.writer);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "audio FIFO sample length 1333 is not divisible by channel count 2");
  EXPECT_EQ(queued(*enc), 0);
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
