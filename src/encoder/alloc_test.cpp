// Shows that queuing audio allocates nothing per chunk, also where it is resampled first: every
// operator new of this test program is counted.

#include <vector>

#include <gtest/gtest.h>

#include "encoder/audio_encoder.h"
#include "tests/support/allocation_counter.h"

namespace encoder {
namespace {

TEST(AllocationTest, QueuingAudioAllocatesNothingPerChunk) {
  for (const int64_t rate : {44100, 20000, 192000}) {
    SCOPED_TRACE(rate);
    binding::AVLogSetLevel(AV_LOG_QUIET);
    binding::OutputFormatPtr output;
    ASSERT_TRUE(binding::AVFormatAllocOutputContext2(output, "out.mp4").has_value());
    auto enc = newAudioEncoder(output.get(), rate, 2);
    ASSERT_TRUE(enc.has_value()) << enc.error().Text();
    binding::PacketPtr pkt = binding::AVPacketAlloc();
    int64_t packets = 0;
    const PacketWriter writer = [&packets](AVPacket* p) {
      ++packets;
      binding::AVPacketUnref(p);
      return base::Ok();
    };
    // Frames of a rate 30 does not divide alternate between two lengths.
    const auto hop = static_cast<size_t>(rate / 30);
    std::vector<float> chunk(2 * (hop + 1), 0.2f);
    const auto write = [&](int frames) {
      for (int f = 0; f < frames; ++f) {
        const size_t n = f % 3 == 0 ? hop + 1 : hop;
        ASSERT_TRUE(enc->writeSamples(std::span<const float>(chunk).first(2 * n), pkt.get(), writer)
                        .has_value());
      }
    };
    write(30);  // the buffers reach their size
    const long before = testsupport::Allocations();
    write(300);
    EXPECT_EQ(testsupport::Allocations() - before, 0);
    EXPECT_GT(packets, 100);
  }
}

}  // namespace
}  // namespace encoder
