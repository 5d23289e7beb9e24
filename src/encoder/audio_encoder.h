#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "binding/binding.h"
#include "encoder/config.h"

namespace encoder {

// A FIFO of packed 32-bit float samples between the chunks pass 2 hands over and the whole
// frames the AAC encoder takes. Every transfer goes through one reusable scratch buffer.
class avAudioFIFO {
 public:
  avAudioFIFO() = default;

  // Queues interleaved samples; their count must be a whole number of sample frames.
  base::Status write(std::span<const float> samples);
  // Samples per channel queued.
  base::Result<int64_t> size();
  // Takes up to n samples per channel off the queue. The view points into the scratch buffer and
  // stays valid until the next write, read or growth.
  base::Result<std::span<const float>> read(int64_t n);
  // Makes the scratch buffer hold at least n floats; it never shrinks.
  base::Status growScratch(int64_t n);
  std::span<float> scratchSlice(int64_t n) { return {scratch_.get(), static_cast<size_t>(n)}; }
  void free();

  int64_t channels() const { return channels_; }
  int64_t scratchCap() const { return scratchCap_; }

 private:
  friend base::Result<avAudioFIFO> newAVAudioFIFO(int64_t channels, int64_t n);

  binding::AudioFifoPtr fifo_;
  int64_t channels_ = 0;
  binding::AVMemPtr<float> scratch_;
  int64_t scratchCap_ = 0;
};

// A FIFO for `channels` channels with room for n samples per channel to begin with.
base::Result<avAudioFIFO> newAVAudioFIFO(int64_t channels, int64_t n);

// Copy samples into a planar float frame: mono into plane 0; stereo de-interleaved into planes
// 0 (left) and 1 (right).
base::Status writeMonoFloats(AVFrame* frame, std::span<const float> samples);
base::Status writeStereoFloats(AVFrame* frame, std::span<const float> samples);

// The AAC stream (stream 1): interleaved float chunks in, whole encoder frames out.
class audioEncoder {
 public:
  audioEncoder() = default;
  ~audioEncoder() { close(); }
  audioEncoder(audioEncoder&&) = default;
  audioEncoder& operator=(audioEncoder&&) = default;

  // Queues the samples and encodes every whole frame then queued.
  base::Status writeSamples(std::span<const float> samples, AVPacket* pkt,
                            const PacketWriter& writer);
  // Encodes what is still queued as one zero-padded frame and drains the encoder.
  base::Status flush(AVPacket* pkt, const PacketWriter& writer);
  base::Status receiveAndWritePackets(AVPacket* pkt, const PacketWriter& writer);
  // Releases the codec, the frame and the FIFO; a second call does nothing.
  void close();

  AVStream* stream() const { return stream_; }
  AVCodecContext* codec() const { return codec_.get(); }
  AVFrame* frame() const { return frame_.get(); }
  avAudioFIFO& fifo() { return fifo_; }
  int64_t nextPts() const { return nextPts_; }

 private:
  friend base::Result<audioEncoder> newAudioEncoder(AVFormatContext* output, int64_t sampleRate,
                                                    int64_t channels);

  AVStream* stream_ = nullptr;  // owned by the container
  binding::CodecContextPtr codec_;
  binding::FramePtr frame_;
  avAudioFIFO fifo_;
  int64_t outputChannels_ = 1;
  int64_t nextPts_ = 0;
};

// Adds the AAC stream to `output` and opens its encoder (channels 1 or 2).
base::Result<audioEncoder> newAudioEncoder(AVFormatContext* output, int64_t sampleRate,
                                           int64_t channels);

}  // namespace encoder
