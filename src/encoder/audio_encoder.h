#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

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

// The rate the audio stream is written at for input at `inputRate`: the input's own when the
// encoder takes it (or names no list), else the lowest listed rate above it, else the highest.
int64_t fileSampleRate(std::span<const int> supported, int64_t inputRate);

// The AAC stream (stream 1): interleaved float chunks in, whole encoder frames out. Input at a
// rate AAC does not take is resampled to fileSampleRate's choice on the way into the FIFO, so the
// FIFO, the frames and the timestamps are all at the stream's rate.
//
// Once startEncodeThread has run, the codec calls and packet writes happen on an encode thread
// of the encoder's own: writeSamples only queues the samples (the FIFO is shared under a mutex)
// and the thread takes every whole frame off it. Before that, or without it, everything happens
// on the caller. While the thread runs the encoder must stay where it is.
class audioEncoder {
 public:
  audioEncoder() = default;
  ~audioEncoder() { close(); }
  audioEncoder(audioEncoder&&) = default;
  audioEncoder& operator=(audioEncoder&&) = default;

  // Starts the encode thread, which hands its packets to `writer` (from that thread). Call it
  // once the container's header is written.
  base::Status startEncodeThread(PacketWriter writer);

  // Queues the samples; whole frames are encoded at once, or by the encode thread when it runs.
  // A failure on the thread comes back from the next call (and every one after it: nothing is
  // queued after it).
  base::Status writeSamples(std::span<const float> samples, AVPacket* pkt,
                            const PacketWriter& writer);
  // Lets the encode thread take every whole frame and stops it, then encodes what is still
  // queued as one zero-padded frame and drains the encoder. A failure of the thread comes back
  // here instead, and nothing more is encoded.
  base::Status flush(AVPacket* pkt, const PacketWriter& writer);
  base::Status receiveAndWritePackets(AVPacket* pkt, const PacketWriter& writer);
  // Stops the encode thread; its failure when no call has reported it yet.
  base::Status stopEncodeThread();
  // Stops the encode thread and releases the codec, the frame and the FIFO; a second call does
  // nothing.
  void close();

  AVStream* stream() const { return stream_; }
  AVCodecContext* codec() const { return codec_.get(); }
  AVFrame* frame() const { return frame_.get(); }
  avAudioFIFO& fifo() { return fifo_; }
  int64_t nextPts() const { return nextPts_; }
  // The stream's rate, which may differ from the input's.
  int64_t sampleRate() const { return sampleRate_; }
  bool resamples() const { return resampler_ != nullptr; }

 private:
  friend base::Result<audioEncoder> newAudioEncoder(AVFormatContext* output, int64_t sampleRate,
                                                    int64_t channels);

  // Takes one whole frame off the FIFO and encodes it; on the encode thread, the FIFO read
  // holds the thread's mutex.
  base::Status encodeFrame(int64_t frameSize, AVPacket* pkt, const PacketWriter& writer,
                           std::mutex* fifoMu);
  void encodeLoop();
  // Converts interleaved samples to the stream's rate; the view points into resampled_ and
  // stays valid until the next call. With no input (nullptr) it takes out what the resampler
  // still holds back for its filter.
  base::Result<std::span<const float>> resample(const float* samples, int64_t count);

  AVStream* stream_ = nullptr;  // owned by the container
  binding::CodecContextPtr codec_;
  binding::FramePtr frame_;
  avAudioFIFO fifo_;
  int64_t outputChannels_ = 1;
  int64_t nextPts_ = 0;
  int64_t sampleRate_ = 0;
  // Only for input at a rate AAC does not take. The caller's: it resamples before queuing.
  binding::SwrPtr resampler_;
  std::vector<float> resampled_;  // grows to the largest chunk, never shrinks

  // The encode thread and what it shares with the caller. On the heap, so that the encoder stays
  // movable before the thread starts. The thread owns pkt and, while it runs, codec_ and frame_.
  struct encodeThread {
    std::thread thread;
    PacketWriter writer;
    binding::PacketPtr pkt;
    std::mutex mu;
    std::condition_variable frameQueued;  // the thread waits on it
    std::condition_variable frameTaken;   // the caller waits on it
    // Guarded by mu, with fifo_:
    bool stopping = false;
    std::optional<base::Error> failure;
    bool failureReported = false;
  };
  std::unique_ptr<encodeThread> thread_;
};

// Adds the AAC stream to `output` and opens its encoder (channels 1 or 2) for input at
// `sampleRate`.
base::Result<audioEncoder> newAudioEncoder(AVFormatContext* output, int64_t sampleRate,
                                           int64_t channels);

}  // namespace encoder
