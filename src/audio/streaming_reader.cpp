/*
 * Turns an audio file into mono doubles through FFmpeg: packets are read, decoded into frames,
 * converted by the resampler and appended to a sample buffer from which callers take any count
 * they like. ReadInto drives this path and pulls packets just until the buffer can satisfy the
 * request. When the packets run out, the decoder is flushed and then the resampler drained, once
 * per reader. The free functions at the end wrap ReadInto for whole windows and hops and differ in
 * how they report the end.
 */
#include "audio/streaming_reader.h"

#include <algorithm>
#include <cstring>

namespace audio {

using base::Fail;
using base::Ok;
using base::Result;
using base::Status;
using base::Wrap;

namespace {

// Starting sizes, counted in samples; growSampleBuffer and growOutputBuffer enlarge the buffers
// when a frame needs more.
constexpr size_t kInitialSampleCapacity = 8192;
constexpr int kInitialOutputCapacity = 8192;

// Neither code is a failure: EAGAIN means the decoder wants another packet, EOF that a flushed
// decoder has given its last frame.
bool endsReceiveLoop(const base::Error& err) {
  return base::Is(err, binding::AVErrorEAgain()) || base::Is(err, binding::AVErrorEOF());
}

// What readIntoBuffer got before it stopped, and why it stopped early (if it did).
struct BufferRead {
  // Kept beside the error so that samples already written before the end still count.
  int total = 0;
  std::optional<base::Error> err;
};

// Repeats ReadInto until `dst` is full or a read fails. With 500 samples left and a `dst` of 1470,
// the first call gives 500 and the second EndOfStream, so total is 500 and err is set. The loop
// makes progress because ReadInto gives at least one sample for a non-empty span or fails.
BufferRead readIntoBuffer(StreamingReader& reader, std::span<double> dst) {
  BufferRead out;
  while (static_cast<size_t>(out.total) < dst.size()) {
    auto n = reader.ReadInto(dst.subspan(static_cast<size_t>(out.total)));
    if (!n) {
      if (base::Is(n.error(), EndOfStream())) {
        out.err = n.error();
      } else {
        out.err = Wrap("reading audio chunk: {}", n.error());
      }
      return out;
    }
    out.total += *n;
  }
  return out;
}

}  // namespace

const base::Error& EndOfStream() {
  // Built on first use and shared afterwards, so it does not depend on the initialisation order of
  // other globals.
  static const base::Error e = base::Error::New("EOF");
  return e;
}

// On success the caller owns the open context; on a failure after opening, it is closed here
// first.
Result<AudioInput> openAudioFormatCtx(const std::string& path) {
  AudioInput in;
  if (auto r = binding::AVFormatOpenInput(in.formatCtx, binding::FileURL(path)); !r) {
    return Fail(Wrap("failed to open audio file: {}", r.error()));
  }
  if (auto r = binding::AVFormatFindStreamInfo(in.formatCtx.get()); !r) {
    binding::AVFormatCloseInput(in.formatCtx);
    return Fail(Wrap("failed to find stream info: {}", r.error()));
  }
  // The first audio stream wins. Its index need not be 0, since a video stream may come before it.
  for (unsigned i = 0; i < in.formatCtx->nb_streams; ++i) {
    if (in.formatCtx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      in.streamIndex = static_cast<int>(i);
      return in;
    }
  }
  binding::AVFormatCloseInput(in.formatCtx);
  return Fail(base::Error::New("no audio stream found in file"));
}

StreamingReader::StreamingReader() { sampleBuffer_.reserve(kInitialSampleCapacity); }

StreamingReader::~StreamingReader() { (void)Close(); }

// Sets the reader up in dependency order: input, decoder, packet and frame, then the resampler,
// which needs the opened decoder's layout, format and rate.
Result<std::unique_ptr<StreamingReader>> NewStreamingReader(const std::string& path) {
  std::unique_ptr<StreamingReader> r(new StreamingReader());
  auto in = openAudioFormatCtx(path);
  if (!in) return Fail(in.error());
  r->formatCtx_ = std::move(in->formatCtx);
  r->streamIndex_ = in->streamIndex;

  // From here every failure releases what was made so far.
  auto fail = [&r](base::Error err) -> Result<std::unique_ptr<StreamingReader>> {
    (void)r->Close();
    return Fail(std::move(err));
  };
  const AVCodecParameters* par = r->formatCtx_->streams[r->streamIndex_]->codecpar;
  const AVCodec* decoder = binding::AVCodecFindDecoder(par->codec_id);
  if (decoder == nullptr) {
    return fail(
        base::Errorf("audio decoder not found for codec ID {}", static_cast<int>(par->codec_id)));
  }
  r->codecCtx_ = binding::AVCodecAllocContext3(decoder);
  if (!r->codecCtx_) return fail(base::Error::New("failed to allocate codec context"));
  if (auto rc = binding::AVCodecParametersToContext(r->codecCtx_.get(), par); !rc) {
    return fail(Wrap("failed to copy codec parameters: {}", rc.error()));
  }
  if (auto rc = binding::AVCodecOpen2(r->codecCtx_.get(), decoder); !rc) {
    return fail(Wrap("failed to open codec: {}", rc.error()));
  }
  // Must be set before initResampler, which configures both sides of the resampler with this rate.
  r->sampleRate_ = r->codecCtx_->sample_rate;
  r->packet_ = binding::AVPacketAlloc();
  if (!r->packet_) return fail(base::Error::New("failed to allocate packet"));
  r->frame_ = binding::AVFrameAlloc();
  if (!r->frame_) return fail(base::Error::New("failed to allocate frame"));
  if (auto s = r->initResampler(); !s) return fail(s.error());
  return r;
}

// The mono layout has to exist before configureResampler, which reads it as the output layout. The
// resampler is set up here from the decoder's declared shape; extractSamples redoes it if a frame
// differs.
Status StreamingReader::initResampler() {
  outLayoutFrame_ = binding::AVFrameAlloc();
  if (!outLayoutFrame_) return Fail(base::Error::New("failed to allocate output layout frame"));
  binding::AVChannelLayoutDefault(&outLayoutFrame_->ch_layout, 1);
  if (auto s = configureResampler(&codecCtx_->ch_layout, codecCtx_->sample_fmt); !s) return s;
  return growOutputBuffer(kInitialOutputCapacity);
}

Status StreamingReader::configureResampler(const AVChannelLayout* inLayout, AVSampleFormat inFmt) {
  binding::SwrFree(swr_);
  // Same rate in and out: the resampler only converts the format and mixes down to mono.
  auto rc = binding::SwrAllocSetOpts2(swr_, &outLayoutFrame_->ch_layout, AV_SAMPLE_FMT_DBL,
                                      sampleRate_, inLayout, inFmt, sampleRate_);
  if (!rc) return Fail(Wrap("failed to configure resampler: {}", rc.error()));
  if (!swr_) return Fail(base::Error::New("failed to configure resampler: swr context is nil"));
  if (auto s = binding::SwrInit(swr_.get()); !s) {
    return Fail(Wrap("failed to initialise resampler: {}", s.error()));
  }
  // Recorded after initialisation succeeds, since extractSamples compares frames with these to
  // decide whether to reconfigure.
  swrInChannels_ = inLayout->nb_channels;
  swrInFormat_ = inFmt;
  return Ok();
}

// Ensures room for `samples` mono doubles and never shrinks. With a capacity of 8192, a request
// for 1152 returns at once, while 10000 replaces the plane. Old contents are not carried over,
// which is fine because convertAndAppend copies its result out before returning.
Status StreamingReader::growOutputBuffer(int samples) {
  if (outCap_ >= samples && !outPlanes_.empty() && outPlanes_[0] != nullptr) return Ok();
  binding::AVSamplesFreePlanes(outPlanes_);
  // Cleared before allocating, so that a failed allocation does not leave a capacity for a plane
  // already freed.
  outCap_ = 0;
  auto alloc = binding::AVSamplesAlloc(1, samples, AV_SAMPLE_FMT_DBL, 0);
  if (!alloc.result) {
    return Fail(Wrap("failed to allocate resampler output buffer: {}", alloc.result.error()));
  }
  outPlanes_ = std::move(alloc.planes);
  outCap_ = samples;
  return Ok();
}

// Planar formats have one plane per channel, packed ones a single interleaved plane: planar stereo
// gives two pointers, packed stereo one. The span points into inPlanes_ and the frame's data, so
// it must be used before the frame is unreferenced.
std::span<const uint8_t* const> StreamingReader::framePlanes() {
  const int count = binding::AVSampleFmtIsPlanar(static_cast<AVSampleFormat>(frame_->format)) > 0
                        ? frame_->ch_layout.nb_channels
                        : 1;
  inPlanes_.resize(static_cast<size_t>(std::max(count, 0)));
  // extended_data covers all channels, whereas a frame's data array has a fixed number of entries.
  for (size_t i = 0; i < inPlanes_.size(); ++i) inPlanes_[i] = frame_->extended_data[i];
  return inPlanes_;
}

// Converts into outPlanes_ and copies the result to the end of sampleBuffer_. `outCount` is the
// room available; the converter may return fewer, even 0 when it holds the input back, and just
// the returned count is appended. The caller must have grown the output buffer to `outCount`
// first.
Result<int> StreamingReader::convertAndAppend(std::span<const uint8_t* const> in, int inCount,
                                              int outCount) {
  auto c = binding::SwrConvert(swr_.get(), outPlanes_, outCount, in, inCount);
  if (!c) return Fail(Wrap("failed to resample frame: {}", c.error()));
  if (*c == 0) return 0;
  std::span<double> room = growSampleBuffer(static_cast<size_t>(*c));
  std::memcpy(room.data(), outPlanes_[0], room.size_bytes());
  return *c;
}

Status StreamingReader::extractSamples() {
  const int n = frame_->nb_samples;
  if (n <= 0) return Ok();
  // A stream may change its channel count or sample format part-way (joined MP3s do): the
  // resampler must never read planes by the old shape.
  const auto fmt = static_cast<AVSampleFormat>(frame_->format);
  if (frame_->ch_layout.nb_channels != swrInChannels_ || fmt != swrInFormat_) {
    if (auto s = configureResampler(&frame_->ch_layout, fmt); !s) return s;
  }
  // An upper bound that includes samples the resampler still holds, so it can exceed `n`.
  auto m = binding::SwrGetOutSamples(swr_.get(), n);
  if (!m) return Fail(Wrap("failed to size resampler output: {}", m.error()));
  if (auto s = growOutputBuffer(*m); !s) return s;
  if (auto c = convertAndAppend(framePlanes(), n, *m); !c) return Fail(c.error());
  return Ok();
}

// A null packet switches the decoder to draining, after which it hands out its delayed frames
// until EOF.
Status StreamingReader::flushDecoder() {
  if (auto s = binding::AVCodecSendPacket(codecCtx_.get(), nullptr); !s) {
    return Fail(Wrap("failed to flush decoder: {}", s.error()));
  }
  for (;;) {
    auto r = binding::AVCodecReceiveFrame(codecCtx_.get(), frame_.get());
    if (!r) {
      if (endsReceiveLoop(r.error())) return Ok();
      return Fail(Wrap("failed to receive frame: {}", r.error()));
    }
    auto s = extractSamples();
    // Unreferenced before the status is checked, so the frame is released on failure too.
    binding::AVFrameUnref(frame_.get());
    if (!s) return Fail(Wrap("failed to extract samples: {}", s.error()));
  }
}

// Converting with no input pushes out what the resampler holds back.
Status StreamingReader::drainResampler() {
  for (;;) {
    auto m = binding::SwrGetOutSamples(swr_.get(), 0);
    if (!m) return Fail(Wrap("failed to size resampler drain: {}", m.error()));
    if (*m <= 0) return Ok();
    if (auto s = growOutputBuffer(*m); !s) return s;
    auto c = convertAndAppend({}, 0, *m);
    if (!c) return Fail(c.error());
    // The size query is an upper bound and may stay above 0 with nothing left, so an empty
    // conversion must end the loop as well.
    if (*c == 0) return Ok();
  }
}

// Decodes until `want` samples are unread, then hands them out. With `want` 1470 and frames of
// 1152, two frames give 2304 and 834 stay for the next call. On a decoding error the samples
// already buffered are not handed out by that call.
Result<int> StreamingReader::ReadInto(std::span<double> dst) {
  const size_t want = dst.size();
  if (want == 0) return 0;
  while (unreadSamples() < want) {
    // A closed reader has nothing more to give.
    if (!formatCtx_) return Fail(EndOfStream());
    auto rd = binding::AVReadFrame(formatCtx_.get(), packet_.get());
    if (!rd) {
      if (!base::Is(rd.error(), binding::AVErrorEOF())) {
        return Fail(Wrap("failed to read packet: {}", rd.error()));
      }
      // The first end of the packets: what the decoder and resampler still hold comes out now.
      if (!drained_) {
        // Set before the work, so a failed flush is not attempted again by a later call.
        drained_ = true;
        // The decoder goes first, because its last frames still pass through the resampler.
        if (auto s = flushDecoder(); !s) return Fail(s.error());
        if (auto s = drainResampler(); !s) return Fail(s.error());
      }
      // With 500 samples left and 1470 wanted, this call returns 500 and the next one reports the
      // end. The minimum matters because flushing can also lift the buffer above `want`.
      if (unreadSamples() == 0) return Fail(EndOfStream());
      return takeBuffered(dst.first(std::min(unreadSamples(), want)));
    }
    if (packet_->stream_index != streamIndex_) {
      binding::AVPacketUnref(packet_.get());
      continue;
    }
    auto sent = binding::AVCodecSendPacket(codecCtx_.get(), packet_.get());
    binding::AVPacketUnref(packet_.get());
    // An undecodable packet ends the read: no sample is skipped over or invented.
    if (!sent) return Fail(Wrap("failed to send packet to decoder: {}", sent.error()));
    // One packet may yield no frame, one or several, so frames are taken until the decoder asks
    // for more input.
    for (;;) {
      auto r = binding::AVCodecReceiveFrame(codecCtx_.get(), frame_.get());
      if (!r) {
        if (endsReceiveLoop(r.error())) break;
        return Fail(Wrap("failed to receive frame: {}", r.error()));
      }
      auto s = extractSamples();
      binding::AVFrameUnref(frame_.get());
      if (!s) return Fail(Wrap("failed to extract samples: {}", s.error()));
    }
  }
  return takeBuffered(dst);
}

// Requires dst.size() <= unreadSamples(); both callers ensure it.
int StreamingReader::takeBuffered(std::span<double> dst) {
  std::copy_n(sampleBuffer_.begin() + static_cast<std::ptrdiff_t>(sampleOffset_), dst.size(),
              dst.begin());
  consumeSamples(dst.size());
  return static_cast<int>(dst.size());
}

void StreamingReader::consumeSamples(size_t samples) {
  sampleOffset_ += samples;
  if (sampleOffset_ >= sampleBuffer_.size()) resetSampleBuffer();
}

void StreamingReader::resetSampleBuffer() {
  sampleBuffer_.clear();
  sampleOffset_ = 0;
}

// Moves unread samples to the front when the new ones would not fit otherwise. With capacity 8192,
// size 8000, offset 7000 and 1152 to add, 9152 is too many, so the 1000 unread samples move down
// and 2152 then fit without reallocating.
void StreamingReader::compactSampleBufferBeforeAppend(size_t samples) {
  if (sampleOffset_ == 0) return;
  if (sampleOffset_ >= sampleBuffer_.size()) {
    resetSampleBuffer();
    return;
  }
  // Dead samples stay where they are while the new ones still fit.
  if (sampleBuffer_.size() + samples <= sampleBuffer_.capacity()) return;
  const auto first = sampleBuffer_.begin() + static_cast<std::ptrdiff_t>(sampleOffset_);
  // The ranges may overlap; a forward copy is correct because the destination starts before the
  // source.
  std::copy(first, sampleBuffer_.end(), sampleBuffer_.begin());
  sampleBuffer_.resize(sampleBuffer_.size() - sampleOffset_);
  sampleOffset_ = 0;
}

// Returns the new tail for the caller to fill. The length is taken after compaction, which may
// shorten the buffer. The span is good until the buffer is next changed.
std::span<double> StreamingReader::growSampleBuffer(size_t samples) {
  compactSampleBufferBeforeAppend(samples);
  const size_t oldLen = sampleBuffer_.size();
  const size_t need = oldLen + samples;
  if (need > sampleBuffer_.capacity()) {
    // At least doubling keeps repeated small appends from reallocating each time.
    sampleBuffer_.reserve(std::max(need, sampleBuffer_.capacity() * 2));
  }
  sampleBuffer_.resize(need);
  return std::span<double>(sampleBuffer_).subspan(oldLen);
}

Status StreamingReader::Close() {
  binding::AVSamplesFreePlanes(outPlanes_);
  outCap_ = 0;
  binding::SwrFree(swr_);
  binding::AVFrameFree(outLayoutFrame_);
  binding::AVFrameFree(frame_);
  binding::AVPacketFree(packet_);
  binding::AVCodecFreeContext(codecCtx_);
  // A null formatCtx_ is what ReadInto recognises as a closed reader.
  binding::AVFormatCloseInput(formatCtx_);
  return Ok();
}

// The end is reported through the count: a 1000-sample file gives 1000, and a later call gives 0.
Result<int> FillFFTBuffer(StreamingReader& reader, std::span<double> window) {
  BufferRead got = readIntoBuffer(reader, window);
  if (got.err && !base::Is(*got.err, EndOfStream())) return Fail(*got.err);
  return got.total;
}

// Unlike FillFFTBuffer, an end with nothing read is an error here. A short last hop returns its
// count first, and the end comes with the next call.
Result<int> ReadNextFrame(StreamingReader& reader, std::span<double> hop) {
  BufferRead got = readIntoBuffer(reader, hop);
  if (got.err) {
    if (!base::Is(*got.err, EndOfStream())) return Fail(*got.err);
    if (got.total == 0) return Fail(EndOfStream());
  }
  return got.total;
}

}  // namespace audio
