/*
 * Encodes interleaved float samples as AAC and hands the packets to a writer. Samples go through a
 * resampler if the encoder runs at another rate, then into a FIFO, from which encodeFrame takes
 * one codec frame at a time. This happens inside writeSamples or, after startEncodeThread, on a
 * thread of its own; then a mutex guards the FIFO and the recorded failure, while the codec, the
 * frame and nextPts_ belong to the thread until it is joined. A stream ends with flush, then
 * close.
 */
#include "encoder/audio_encoder.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "encoder/common.h"

namespace encoder {

// `n` counts samples per channel and is only the starting size: FFmpeg's audio FIFO grows when a
// write needs more room. The channel count is kept because write and read convert between floats
// and samples per channel.
base::Result<avAudioFIFO> newAVAudioFIFO(int64_t channels, int64_t n) {
  avAudioFIFO f;
  f.fifo_ =
      binding::AVAudioFifoAlloc(AV_SAMPLE_FMT_FLT, static_cast<int>(channels), static_cast<int>(n));
  if (!f.fifo_) return base::Fail(base::Error::New("failed to allocate AVAudioFifo"));
  f.channels_ = channels;
  return f;
}

// `n` counts floats, not bytes. A larger request replaces the buffer without copying, so the old
// contents are lost and spans into it become invalid.
base::Status avAudioFIFO::growScratch(int64_t n) {
  if (n <= 0) return base::Fail(base::Errorf("growScratch: non-positive element count {}", n));
  if (scratch_ && scratchCap_ >= n) return base::Ok();
  // The capacity goes to zero together with the old buffer, so a failed allocation leaves no stale
  // size that a later call would accept.
  scratch_.reset();
  scratchCap_ = 0;
  scratch_.reset(static_cast<float*>(binding::AVMalloc(static_cast<size_t>(n) * sizeof(float))));
  if (!scratch_) return base::Fail(base::Error::New("failed to allocate audio FIFO scratch"));
  scratchCap_ = n;
  return base::Ok();
}

// The span counts floats over all channels while FFmpeg counts samples per channel: 2048 stereo
// floats are written as 1024. Interleaved audio has a single plane, hence the one-element array.
// Writing nothing succeeds at once, before growScratch could refuse a zero count.
base::Status avAudioFIFO::write(std::span<const float> samples) {
  const auto n = static_cast<int64_t>(samples.size());
  if (n == 0) return base::Ok();
  if (channels_ <= 0) {
    return base::Fail(base::Errorf("invalid audio FIFO channel count: {}", channels_));
  }
  if (n % channels_ != 0) {
    return base::Fail(base::Errorf(
        "audio FIFO sample length {} is not divisible by channel count {}", n, channels_));
  }
  if (auto st = growScratch(n); !st) return st;
  // The plane pointers are to mutable bytes, so the const input is copied into the scratch instead
  // of being passed directly.
  std::memcpy(scratch_.get(), samples.data(), samples.size_bytes());
  uint8_t* const planes[] = {reinterpret_cast<uint8_t*>(scratch_.get())};
  const int64_t want = n / channels_;
  auto wrote = binding::AVAudioFifoWrite(fifo_.get(), planes, static_cast<int>(want),
                                         static_cast<int>(channels_), AV_SAMPLE_FMT_FLT);
  if (!wrote) return base::Fail(base::Wrap("write audio FIFO: {}", wrote.error()));
  if (*wrote != want) {
    return base::Fail(base::Errorf("write audio FIFO: wrote {} of {} samples", *wrote, want));
  }
  return base::Ok();
}

base::Result<int64_t> avAudioFIFO::size() {
  auto n = binding::AVAudioFifoSize(fifo_.get());
  if (auto st = checkFFmpeg(n, "query audio FIFO size"); !st) return base::Fail(st.error());
  return *n;
}

// The span points into the scratch buffer, so it holds only until the next write, read or free. It
// is as long as what the FIFO delivered, which may be less than `n` samples per channel. An `n` of
// zero is an error from growScratch.
base::Result<std::span<const float>> avAudioFIFO::read(int64_t n) {
  if (auto st = growScratch(n * channels_); !st) return base::Fail(st.error());
  uint8_t* const planes[] = {reinterpret_cast<uint8_t*>(scratch_.get())};
  auto got = binding::AVAudioFifoRead(fifo_.get(), planes, static_cast<int>(n),
                                      static_cast<int>(channels_), AV_SAMPLE_FMT_FLT);
  if (!got) return base::Fail(base::Wrap("read audio FIFO: {}", got.error()));
  return std::span<const float>(scratchSlice(int64_t{*got} * channels_));
}

void avAudioFIFO::free() {
  fifo_.reset();
  scratch_.reset();
  scratchCap_ = 0;
}

// The caller makes sure that the frame has room for all the samples; with one channel, planar and
// interleaved layouts are the same, so a plain copy will do.
base::Status writeMonoFloats(AVFrame* frame, std::span<const float> samples) {
  if (frame->data[0] == nullptr) {
    return base::Fail(base::Error::New("frame data pointer not allocated"));
  }
  std::memcpy(frame->data[0], samples.data(), samples.size_bytes());
  return base::Ok();
}

// Splits pairs into the two planes: {1, 2, 3, 4} puts 1, 3 in the left and 2, 4 in the right.
base::Status writeStereoFloats(AVFrame* frame, std::span<const float> samples) {
  if (frame->data[0] == nullptr || frame->data[1] == nullptr) {
    return base::Fail(base::Error::New("frame data pointers not allocated"));
  }
  auto* left = reinterpret_cast<float*>(frame->data[0]);
  auto* right = reinterpret_cast<float*>(frame->data[1]);
  const size_t frames = samples.size() / 2;
  for (size_t i = 0; i < frames; ++i) {
    left[i] = samples[2 * i];
    right[i] = samples[2 * i + 1];
  }
  return base::Ok();
}

// Picks the input rate itself if supported, else the nearest rate above it, else the highest there
// is. With {48000, 44100, 22050}, an input of 20000 gives 22050 and one of 192000 gives 48000.
int64_t fileSampleRate(std::span<const int> supported, int64_t inputRate) {
  if (supported.empty()) return inputRate;
  // The list need not be sorted (FFmpeg's AAC list runs from high to low).
  std::optional<int64_t> above;
  int64_t highest = 0;
  for (const int rate : supported) {
    if (rate == inputRate) return inputRate;
    if (rate > inputRate && (!above || rate < *above)) above = rate;
    highest = std::max<int64_t>(highest, rate);
  }
  return above.value_or(highest);
}

base::Result<audioEncoder> newAudioEncoder(AVFormatContext* output, int64_t sampleRate,
                                           int64_t channels) {
  const AVCodec* codec = binding::AVCodecFindEncoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return base::Fail(base::Error::New("AAC encoder not found"));

  // Anything made below is released by `enc`'s destructor on the way out of a failure.
  audioEncoder enc;
  enc.outputChannels_ = channels;

  // The output context owns the stream; the encoder only keeps a pointer, so `output` must outlive
  // its use.
  enc.stream_ = binding::AVFormatNewStream(output);
  if (enc.stream_ == nullptr) return base::Fail(base::Error::New("failed to create audio stream"));
  enc.stream_->id = 1;

  enc.codec_ = binding::AVCodecAllocContext3(codec);
  if (!enc.codec_) {
    return base::Fail(base::Error::New("failed to allocate audio encoder context"));
  }
  AVCodecContext* ctx = enc.codec_.get();
  enc.sampleRate_ = fileSampleRate(binding::AVCodecSupportedSampleRates(codec), sampleRate);
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = static_cast<int>(enc.sampleRate_);
  binding::AVChannelLayoutDefault(&ctx->ch_layout, static_cast<int>(channels));
  ctx->bit_rate = 192000;
  enc.stream_->time_base = binding::AVMakeQ(1, ctx->sample_rate);
  // Such containers keep the codec's setup data in their header and not in the packets. The flag
  // has to be set before the codec is opened.
  if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  if (auto st = checkFFmpeg(binding::AVCodecOpen2(ctx, codec), "open audio encoder"); !st) {
    return base::Fail(st.error());
  }
  // Done after opening, because only then does the context hold the encoder's final parameters and
  // setup data. The frame size used further down is likewise known only from here on.
  if (auto st = checkFFmpeg(binding::AVCodecParametersFromContext(enc.stream_->codecpar, ctx),
                            "copy audio encoder parameters");
      !st) {
    return base::Fail(st.error());
  }

  enc.frame_ = binding::AVFrameAlloc();
  if (!enc.frame_) return base::Fail(base::Error::New("failed to allocate audio encoder frame"));

  if (enc.sampleRate_ != sampleRate) {
    // Interleaved in, interleaved out: only the rate changes on the way into the FIFO.
    AVChannelLayout layout{};
    binding::AVChannelLayoutDefault(&layout, static_cast<int>(channels));
    // The output side comes first in the arguments, then the input side: the encoder's rate is the
    // target and the caller's rate the source.
    if (auto st = checkFFmpeg(
            binding::SwrAllocSetOpts2(enc.resampler_, &layout, AV_SAMPLE_FMT_FLT, ctx->sample_rate,
                                      &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(sampleRate)),
            "allocate audio resampler");
        !st) {
      return base::Fail(st.error());
    }
    if (auto st = checkFFmpeg(binding::SwrInit(enc.resampler_.get()), "initialise audio resampler");
        !st) {
      return base::Fail(st.error());
    }
  }

  auto fifo = newAVAudioFIFO(channels, ctx->frame_size);
  if (!fifo) return base::Fail(fifo.error());
  enc.fifo_ = std::move(*fifo);

  AVFrame* frame = enc.frame_.get();
  frame->nb_samples = ctx->frame_size;
  frame->format = AV_SAMPLE_FMT_FLTP;
  binding::AVChannelLayoutDefault(&frame->ch_layout, static_cast<int>(channels));
  frame->sample_rate = ctx->sample_rate;
  // The buffer's size follows from the sample count, format and channel layout, so these must be
  // set first.
  if (auto st = checkFFmpeg(binding::AVFrameGetBuffer(frame), "allocate encoder frame buffer");
      !st) {
    return base::Fail(st.error());
  }
  return enc;
}

namespace {

// How far the caller may run ahead of the encode thread before it waits: eight whole frames, or
// three seconds of audio if that is more. AAC costs more on music than on speech, at times as
// much as x264 does on the frames; a caller held up by it holds up x264 too, while with seconds
// of slack AAC falls behind there and catches up later. Three seconds stay well inside
// the muxer's interleaving window, so packets are written in the same order.
constexpr int64_t kMaxQueuedFrames = 8;
constexpr int64_t kMaxQueuedSeconds = 3;

}  // namespace

// The thread works through `this`, so the encoder must stay at its address until the thread is
// joined. A thread whose loop has ended still counts as running until then. Starting anew after a
// join discards the earlier failure.
base::Status audioEncoder::startEncodeThread(PacketWriter writer) {
  if (!codec_) return base::Fail(base::Error::New("audio encoder is not open"));
  if (thread_ && thread_->thread.joinable()) {
    return base::Fail(base::Error::New("audio encode thread already running"));
  }
  if (!writer) return base::Fail(base::Error::New("audio encode thread needs a packet writer"));
  auto t = std::make_unique<encodeThread>();
  t->pkt = binding::AVPacketAlloc();
  if (!t->pkt) return base::Fail(base::Error::New("failed to allocate reusable packet"));
  t->writer = std::move(writer);
  // Set before the start, because encodeLoop reads the packet, the writer and the mutex through
  // thread_ right away. If the start fails it is cleared, and writeSamples goes on encoding in the
  // caller.
  thread_ = std::move(t);
  auto st = startThread(thread_->thread, "audio encode thread", [this] { encodeLoop(); });
  if (!st) thread_.reset();
  return st;
}

// A null `samples` with a count of zero drains what the resampler still holds. The span points
// into resampled_ and lasts until the next call. That buffer only grows, so chunks of a steady
// size stop allocating after the first few.
base::Result<std::span<const float>> audioEncoder::resample(const float* samples, int64_t count) {
  auto room = binding::SwrGetOutSamples(resampler_.get(), static_cast<int>(count));
  if (!room) return base::Fail(base::Wrap("size resampled audio: {}", room.error()));
  const auto need = static_cast<size_t>(*room * outputChannels_);
  if (resampled_.size() < need) resampled_.resize(need);
  uint8_t* const out[] = {reinterpret_cast<uint8_t*>(resampled_.data())};
  const uint8_t* const in[] = {reinterpret_cast<const uint8_t*>(samples)};
  auto got = binding::SwrConvert(resampler_.get(), out, *room,
                                 samples == nullptr ? binding::ConstPlaneList{} : in,
                                 static_cast<int>(count));
  if (!got) return base::Fail(base::Wrap("resample audio: {}", got.error()));
  return std::span<const float>(resampled_.data(), static_cast<size_t>(*got * outputChannels_));
}

// Takes any number of whole interleaved samples; what does not fill a codec frame waits in the
// FIFO. `pkt` and `writer` serve only when no thread is running, as the thread has its own pair.
base::Status audioEncoder::writeSamples(std::span<const float> samples, AVPacket* pkt,
                                        const PacketWriter& writer) {
  const int64_t frameSize = codec_->frame_size;
  // An empty span may have a null pointer, which resample would take as the request to drain.
  if (resampler_ && !samples.empty()) {
    if (samples.size() % static_cast<size_t>(outputChannels_) != 0) {
      return base::Fail(
          base::Errorf("audio FIFO sample length {} is not divisible by channel count {}",
                       samples.size(), outputChannels_));
    }
    auto converted =
        resample(samples.data(), static_cast<int64_t>(samples.size()) / outputChannels_);
    if (!converted) return base::Fail(converted.error());
    samples = *converted;
  }
  if (thread_) {
    encodeThread& t = *thread_;
    std::unique_lock lock(t.mu);
    // After stopEncodeThread the thread_ object remains but is no longer joinable; samples are
    // then encoded in this call, unless a failure is on record.
    const bool running = t.thread.joinable();
    if (running) {
      // At 44100 Hz with frames of 1024, eight frames are 8192 samples and three seconds are
      // 132300, so the seconds decide.
      const int64_t maxQueued =
          std::max(kMaxQueuedFrames * frameSize, kMaxQueuedSeconds * sampleRate_);
      base::Result<int64_t> queued = 0;
      // A failure ends the wait too, since a thread that has given up will never make room. The
      // limit is tested before the write, so the queue may pass it by one call's samples.
      t.frameTaken.wait(lock, [&] {
        if (t.failure) return true;
        queued = fifo_.size();
        return !queued || *queued < maxQueued;
      });
      if (!t.failure && !queued) return base::Fail(queued.error());
    }
    if (t.failure) {
      t.failureReported = true;
      return base::Fail(*t.failure);
    }
    if (running) {
      if (auto st = fifo_.write(samples); !st) return st;
      auto queued = fifo_.size();
      if (!queued) return base::Fail(queued.error());
      // Unlocking first keeps the woken thread from running straight into a held mutex. With less
      // than a whole frame queued it would only go back to sleep, so it is not woken.
      lock.unlock();
      if (*queued >= frameSize) t.frameQueued.notify_one();
      return base::Ok();
    }
  }
  if (auto st = fifo_.write(samples); !st) return st;
  // Encodes each whole frame: 2500 queued samples with frames of 1024 make two frames and leave
  // 452.
  for (;;) {
    auto queued = fifo_.size();
    if (!queued) return base::Fail(queued.error());
    if (*queued < frameSize) return base::Ok();
    if (auto st = encodeFrame(frameSize, pkt, writer, nullptr); !st) return st;
  }
}

// `fifoMu` is null when nobody else touches the FIFO; the encode thread passes its mutex. The lock
// covers only the copy out of the FIFO, so the caller can queue more while the codec works.
base::Status audioEncoder::encodeFrame(int64_t frameSize, AVPacket* pkt, const PacketWriter& writer,
                                       std::mutex* fifoMu) {
  // The codec may still hold a reference to the buffer of the frame sent before; this gives the
  // frame a buffer of its own before new samples overwrite it.
  if (auto st =
          checkFFmpeg(binding::AVFrameMakeWritable(frame_.get()), "make audio frame writable");
      !st) {
    return st;
  }
  {
    // The FIFO's scratch buffer is shared with the caller's writes: copy out before unlocking.
    std::unique_lock<std::mutex> lock;
    if (fifoMu != nullptr) lock = std::unique_lock(*fifoMu);
    auto floats = fifo_.read(frameSize);
    if (!floats) return base::Fail(floats.error());
    const bool stereo = outputChannels_ == 2;
    auto put =
        stereo ? writeStereoFloats(frame_.get(), *floats) : writeMonoFloats(frame_.get(), *floats);
    if (!put) {
      return base::Fail(
          base::Wrap("failed to write {} samples: {}", stereo ? "stereo" : "mono", put.error()));
    }
  }
  if (fifoMu != nullptr) thread_->frameTaken.notify_one();
  // Timestamps count samples per channel: with frames of 1024 they run 0, 1024, 2048.
  frame_->pts = nextPts_;
  nextPts_ += frameSize;
  if (auto st = checkFFmpeg(binding::AVCodecSendFrame(codec_.get(), frame_.get()),
                            "send audio frame to encoder");
      !st) {
    return base::Fail(markFailedAt(st.error(), frame_->pts, codec_->time_base));
  }
  return receiveAndWritePackets(pkt, writer);
}

void audioEncoder::encodeLoop() {
  encodeThread& t = *thread_;
  const int64_t frameSize = codec_->frame_size;
  // Stores the error under the lock, then wakes a writer that may be waiting for room.
  const auto fail = [&t](const base::Error& err) {
    {
      std::lock_guard lock(t.mu);
      t.failure = err;
    }
    t.frameTaken.notify_all();
  };
  for (;;) {
    base::Result<int64_t> queued = 0;
    {
      std::unique_lock lock(t.mu);
      // The predicate leaves its last count in `queued`, which is read after the lock is gone. A
      // stop request does not cut the work short: with 2500 samples queued, two frames of 1024 are
      // still encoded before the loop returns.
      t.frameQueued.wait(lock, [&] {
        queued = fifo_.size();
        return t.stopping || !queued || *queued >= frameSize;
      });
    }
    if (!queued) return fail(queued.error());
    // Stopping, and every whole frame is taken: the remainder is the flush's.
    if (*queued < frameSize) return;
    // Only this thread takes from the FIFO, so the whole frame seen above is still there.
    if (auto st = encodeFrame(frameSize, t.pkt.get(), t.writer, &t.mu); !st) {
      return fail(st.error());
    }
  }
}

// May be called again: a joined thread is not joined twice. thread_ is kept so that flush and
// writeSamples can still see its failure.
base::Status audioEncoder::stopEncodeThread() {
  if (!thread_) return base::Ok();
  if (thread_->thread.joinable()) {
    {
      // Without the lock, the flag could change between the thread's test and its sleep; the
      // notification would be lost and the join would wait forever.
      std::lock_guard lock(thread_->mu);
      thread_->stopping = true;
    }
    thread_->frameQueued.notify_one();
    thread_->thread.join();
  }
  return withUnreportedFailure(thread_->failure, thread_->failureReported, base::Ok());
}

base::Status audioEncoder::flush(AVPacket* pkt, const PacketWriter& writer) {
  // The codec is the caller's again once the thread is joined; after a failure there the stream
  // has lost a frame, so nothing more is encoded.
  (void)stopEncodeThread();
  if (thread_ && thread_->failure) {
    thread_->failureReported = true;
    return base::Fail(*thread_->failure);
  }
  const int64_t frameSize = codec_->frame_size;
  if (resampler_) {
    // The resampler holds the input's last samples back for its filter: they belong to the end
    // of the stream too.
    for (;;) {
      auto rest = resample(nullptr, 0);
      if (!rest) return base::Fail(rest.error());
      if (rest->empty()) break;
      if (auto st = fifo_.write(*rest); !st) return st;
    }
    // The drained samples can complete further frames, and the padding below has room for one
    // frame only.
    for (;;) {
      auto queued = fifo_.size();
      if (!queued) return base::Fail(queued.error());
      if (*queued < frameSize) break;
      if (auto st = encodeFrame(frameSize, pkt, writer, nullptr); !st) return st;
    }
  }
  auto queued = fifo_.size();
  if (!queued) return base::Fail(queued.error());
  if (*queued > 0) {
    // The last frame is always whole: what is queued, then silence.
    std::vector<float> last(static_cast<size_t>(frameSize * outputChannels_), 0.0f);
    auto floats = fifo_.read(*queued);
    if (!floats) return base::Fail(floats.error());
    // With 452 stereo samples left and frames of 1024, 904 floats are copied and the other 1144
    // stay zero.
    const size_t n = std::min(floats->size(), last.size());
    std::copy_n(floats->begin(), n, last.begin());
    if (auto st = checkFFmpeg(binding::AVFrameMakeWritable(frame_.get()),
                              "make final audio frame writable");
        !st) {
      return st;
    }
    auto put = outputChannels_ == 2 ? writeStereoFloats(frame_.get(), last)
                                    : writeMonoFloats(frame_.get(), last);
    if (!put) return base::Fail(base::Wrap("failed to write final samples: {}", put.error()));
    frame_->pts = nextPts_;
    nextPts_ += frameSize;
    if (auto st = checkFFmpeg(binding::AVCodecSendFrame(codec_.get(), frame_.get()),
                              "send final audio frame");
        !st) {
      return st;
    }
  }
  // A null frame tells the codec that the input is over, so it gives out the packets it held back.
  // It takes no more frames afterwards, which makes flush the last encoding step.
  if (auto st =
          checkFFmpeg(binding::AVCodecSendFrame(codec_.get(), nullptr), "drain audio encoder");
      !st) {
    return st;
  }
  return receiveAndWritePackets(pkt, writer);
}

base::Status audioEncoder::receiveAndWritePackets(AVPacket* pkt, const PacketWriter& writer) {
  // The namespace is spelled out because this method hides the free function of the same name.
  return encoder::receiveAndWritePackets(codec_.get(), pkt, writer,
                                         "receive audio packet from encoder");
}

// The thread is joined before anything is released, since it uses the codec, the frame and the
// FIFO. Its failure is dropped here; a caller who wants it calls flush or stopEncodeThread first.
void audioEncoder::close() {
  (void)stopEncodeThread();
  thread_.reset();
  binding::AVCodecFreeContext(codec_);
  binding::AVFrameFree(frame_);
  fifo_.free();
  binding::SwrFree(resampler_);
}

}  // namespace encoder
