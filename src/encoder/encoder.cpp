#include "encoder/encoder.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "base/video_format.h"
#include "binding/bridges.h"
#include "encoder/common.h"

namespace encoder {
namespace {

// Stores one packet under the container's mutex; the packet is left empty.
base::Status writePacket(std::mutex& mu, AVFormatContext* output, AVPacket* pkt,
                         AVCodecContext* codec, AVStream* stream, std::string_view operation) {
  pkt->stream_index = stream->index;
  binding::AVPacketRescaleTs(pkt, codec->time_base, stream->time_base);
  base::Result<int> wrote = [&] {
    std::lock_guard lock(mu);
    return binding::AVInterleavedWriteFrame(output, pkt);
  }();
  binding::AVPacketUnref(pkt);
  return checkFFmpeg(wrote, operation);
}

// A sink that takes every byte and keeps only its position, so that a muxer that wants to seek
// back (to patch a header) sees what it would see in a file.
struct discardingSink {
  int64_t pos = 0;
  int64_t size = 0;
  binding::AVIOCallbacks callbacks{.read = nullptr,
                                   .write =
                                       [this](std::span<const uint8_t> bytes) {
                                         pos += static_cast<int64_t>(bytes.size());
                                         size = std::max(size, pos);
                                         return static_cast<int>(bytes.size());
                                       },
                                   .seek = [this](int64_t offset, int whence) -> int64_t {
                                     switch (whence & ~AVSEEK_FORCE) {
                                       case AVSEEK_SIZE:
                                         return size;
                                       case SEEK_SET:
                                         pos = offset;
                                         return pos;
                                       case SEEK_CUR:
                                         pos += offset;
                                         return pos;
                                       case SEEK_END:
                                         pos = size + offset;
                                         return pos;
                                       default:
                                         return AVERROR(EINVAL);
                                     }
                                   }};
};

// Gives `par` a copy of `bytes` as its extradata, padded as FFmpeg requires; the parameters own
// it from then on.
bool setExtradata(AVCodecParameters* par, std::span<const uint8_t> bytes) {
  const size_t size = bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE;
  par->extradata = static_cast<uint8_t*>(binding::AVMalloc(size));
  if (par->extradata == nullptr) return false;
  std::memset(par->extradata, 0, size);
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
  return true;
}

// Sets up the muxer with the run's two streams and writes its header, as Initialize would, but
// to nowhere: the muxer's own set-up is what refuses a codec it cannot store. The parameters are
// those the encoders hand over: H.264 with no extradata unless the container keeps headers apart,
// AAC always with its AudioSpecificConfig.
bool muxerAcceptsStreams(const AVOutputFormat* format) {
  // A muxer that opens files of its own (segments, image sequences) cannot be asked without
  // writing them; none of them answers "unknown", and one that did is not trusted.
  if ((format->flags & AVFMT_NOFILE) != 0) return false;
  // Declared before the muxer's context, so that they outlive it on every way out.
  discardingSink sink;
  const binding::CustomIOPtr io = binding::NewCustomIO(4096, true, &sink.callbacks);
  if (!io) return false;
  binding::OutputFormatPtr output;
  if (!binding::AVFormatAllocOutputContext2(output, "", format)) return false;
  output->pb = io.get();
  const bool globalHeader = (format->flags & AVFMT_GLOBALHEADER) != 0;

  AVStream* video = binding::AVFormatNewStream(output.get());
  if (video == nullptr) return false;
  video->time_base = binding::AVMakeQ(1, base::kVideoFPS);
  AVCodecParameters* v = video->codecpar;
  v->codec_type = AVMEDIA_TYPE_VIDEO;
  v->codec_id = AV_CODEC_ID_H264;
  v->format = AV_PIX_FMT_YUV420P;
  v->width = base::kVideoWidth;
  v->height = base::kVideoHeight;
  v->sample_aspect_ratio = binding::AVMakeQ(1, 1);
  if (globalHeader) {
    // A minimal avcC record (baseline profile, no parameter sets).
    constexpr uint8_t kAvcC[] = {1, 66, 0, 31, 0xFF, 0xE0, 0};
    if (!setExtradata(v, kAvcC)) return false;
  }

  AVStream* audio = binding::AVFormatNewStream(output.get());
  if (audio == nullptr) return false;
  constexpr int kRate = 48000;
  audio->time_base = binding::AVMakeQ(1, kRate);
  AVCodecParameters* a = audio->codecpar;
  a->codec_type = AVMEDIA_TYPE_AUDIO;
  a->codec_id = AV_CODEC_ID_AAC;
  a->format = AV_SAMPLE_FMT_FLTP;
  a->sample_rate = kRate;
  a->frame_size = 1024;
  a->bit_rate = 192000;
  binding::AVChannelLayoutDefault(&a->ch_layout, 1);
  // AAC LC, 48 kHz, one channel.
  constexpr uint8_t kAudioSpecificConfig[] = {0x11, 0x88};
  if (!setExtradata(a, kAudioSpecificConfig)) return false;

  const int saved = binding::AVLogGetLevel();
  binding::AVLogSetLevel(AV_LOG_QUIET);
  // Some muxers check their streams only in the header write, so the header is written too.
  const base::Result<int> rc = binding::AVFormatWriteHeader(output.get());
  binding::AVLogSetLevel(saved);
  // Freeing the context undoes the muxer's set-up.
  return rc.has_value();
}

}  // namespace

base::Status CheckOutputCodecs(const AVOutputFormat* format) {
  const int h264 = binding::AVFormatQueryCodec(format, AV_CODEC_ID_H264);
  const int aac = binding::AVFormatQueryCodec(format, AV_CODEC_ID_AAC);
  // A muxer that keeps no list answers "unknown" (negative): it is then asked by setting it up.
  const bool accepted =
      h264 != 0 && aac != 0 && ((h264 > 0 && aac > 0) || muxerAcceptsStreams(format));
  if (accepted) return base::Ok();
  return base::Fail(
      base::Errorf("the {} container cannot hold H.264 video and AAC audio", format->name));
}

base::Result<const AVOutputFormat*> GuessOutputFormat(const std::string& outputPath) {
  const AVOutputFormat* format = binding::AVGuessFormat(outputPath);
  // What avformat_alloc_output_context2 answers for such a name.
  if (format == nullptr) {
    return base::Fail(
        checkFFmpeg(AVERROR(EINVAL), std::nullopt, "allocate output context").error());
  }
  return format;
}

base::Result<Encoder> New(const Config& config) {
  if (config.Width <= 0 || config.Height <= 0) {
    return base::Fail(base::Errorf("invalid dimensions: {}x{}", config.Width, config.Height));
  }
  if (config.Framerate <= 0) {
    return base::Fail(base::Errorf("invalid framerate: {}", config.Framerate));
  }
  if (config.OutputPath.empty()) {
    return base::Fail(base::Error::New("output path cannot be empty"));
  }
  if (config.AudioChannels != 0 && config.AudioChannels != 1 && config.AudioChannels != 2) {
    return base::Fail(base::Errorf("invalid audio channel count: {}", config.AudioChannels));
  }
  Encoder enc;
  enc.config_ = config;
  return enc;
}

base::Status Encoder::Initialize() {
  if (!muxMutex_) muxMutex_ = std::make_unique<std::mutex>();
  auto st = [&]() -> base::Status {
    // Process-wide and for good: FFmpeg prints nothing for the rest of the run.
    binding::AVLogSetLevel(AV_LOG_QUIET);

    // The muxer is picked from the plain name; the file itself is opened through the file
    // protocol, so a name like "pipe:1" or "rtmp://..." is only ever a file name.
    auto format = GuessOutputFormat(config_.OutputPath);
    if (!format) return base::Fail(format.error());
    if (auto r = checkFFmpeg(
            binding::AVFormatAllocOutputContext2(formatCtx_, config_.OutputPath, *format),
            "allocate output context");
        !r) {
      return r;
    }
    pkt_ = binding::AVPacketAlloc();
    if (!pkt_) return base::Fail(base::Error::New("failed to allocate reusable packet"));

    auto video = newVideoEncoder(formatCtx_.get(), config_);
    if (!video) return base::Fail(video.error());
    video_ = std::move(*video);

    if (auto r =
            checkFFmpeg(binding::AVIOOpen(formatCtx_->pb, binding::FileURL(config_.OutputPath)),
                        "open output file");
        !r) {
      return r;
    }

    if (config_.SampleRate > 0) {
      auto audio = newAudioEncoder(formatCtx_.get(), config_.SampleRate, outputChannels());
      if (!audio) {
        return base::Fail(base::Wrap("failed to initialize audio encoder: {}", audio.error()));
      }
      audio_ = std::make_unique<audioEncoder>(std::move(*audio));
      audioSampleRate_ = audio_->sampleRate();
    }

    if (auto r = checkFFmpeg(binding::AVFormatWriteHeader(formatCtx_.get()), "write header"); !r) {
      return r;
    }
    // Only now, so that the header is written with no other thread about. The writer holds no
    // pointer into this object, which may move.
    std::mutex* mu = muxMutex_.get();
    AVFormatContext* output = formatCtx_.get();
    videoEncoder* videoEnc = video_.get();
    if (auto r = video_->startEncodeThread([mu, output, videoEnc](AVPacket* p) {
          return writePacket(*mu, output, p, videoEnc->codec(), videoEnc->stream(),
                             "write video packet");
        });
        !r) {
      return r;
    }
    if (!audio_) return base::Ok();
    audioEncoder* audioEnc = audio_.get();
    return audio_->startEncodeThread([mu, output, audioEnc](AVPacket* p) {
      return writePacket(*mu, output, p, audioEnc->codec(), audioEnc->stream(),
                         "write audio packet");
    });
  }();
  if (!st) {
    freeResources();
    audioSampleRate_ = 0;
  }
  return st;
}

base::Status Encoder::writeVideoPacket(AVPacket* pkt) {
  return writePacket(*muxMutex_, formatCtx_.get(), pkt, video_->codec(), video_->stream(),
                     "write video packet");
}

base::Status Encoder::writeAudioPacket(AVPacket* pkt) {
  return writePacket(*muxMutex_, formatCtx_.get(), pkt, audio_->codec(), audio_->stream(),
                     "write audio packet");
}

base::Status Encoder::WriteFrameRGBA(std::span<const uint8_t> rgba) {
  return writeFrame(rgba, std::nullopt);
}

base::Status Encoder::WriteFrameRGBA(std::span<const uint8_t> rgba,
                                     std::span<const base::Rect> changed) {
  return writeFrame(rgba, changed);
}

base::Status Encoder::writeFrame(std::span<const uint8_t> rgba,
                                 std::optional<std::span<const base::Rect>> changed) {
  // Before Initialize or after Close there is nothing to encode into. An open video encoder
  // checks the size itself.
  if (!video_ || video_->codec() == nullptr) {
    const int64_t expected = config_.Width * config_.Height * 4;
    if (static_cast<int64_t>(rgba.size()) != expected) {
      return base::Fail(
          base::Errorf("invalid RGBA frame size: got {}, expected {}", rgba.size(), expected));
    }
    return base::Fail(base::Error::New("encoder is not open"));
  }
  // A lambda holding only `this` fits std::function's inline storage: no allocation per frame.
  const PacketWriter writer = [this](AVPacket* p) { return writeVideoPacket(p); };
  return video_->writeFrameRGBA(rgba, pkt_.get(), writer, changed);
}

base::Status Encoder::WriteAudioSamples(std::span<const float> samples) {
  if (!audio_) return base::Ok();
  const PacketWriter writer = [this](AVPacket* p) { return writeAudioPacket(p); };
  return audio_->writeSamples(samples, pkt_.get(), writer);
}

base::Status Encoder::FlushAudioEncoder() {
  if (!audio_) return base::Ok();
  const PacketWriter writer = [this](AVPacket* p) { return writeAudioPacket(p); };
  return audio_->flush(pkt_.get(), writer);
}

base::Status Encoder::closeOutputFile() {
  if (!formatCtx_ || formatCtx_->pb == nullptr) return base::Ok();
  auto closed = binding::AVIOClose(formatCtx_->pb);
  formatCtx_->pb = nullptr;
  return checkFFmpeg(closed, "close output file");
}

void Encoder::freeResources() {
  audio_.reset();  // its destructor closes it
  if (video_) video_->close();
  if (formatCtx_) {
    (void)closeOutputFile();
    binding::AVFormatFreeContext(formatCtx_);
  }
  binding::AVPacketFree(pkt_);
}

base::Status Encoder::Close() {
  std::vector<base::Error> errs;
  // The audio thread writes packets too: it is done before the trailer, and a failure of it
  // that nothing has reported yet is kept.
  if (audio_) {
    if (auto st = audio_->stopEncodeThread(); !st) errs.push_back(st.error());
  }
  if (video_) {
    const PacketWriter writer = [this](AVPacket* p) { return writeVideoPacket(p); };
    if (auto st = video_->flush(pkt_.get(), writer); !st) errs.push_back(st.error());
  }
  if (formatCtx_) {
    // Also after a failed flush, so what was written stays a readable file.
    if (auto st = checkFFmpeg(binding::AVWriteTrailer(formatCtx_.get()), "write trailer"); !st) {
      errs.push_back(st.error());
    }
    if (auto st = closeOutputFile(); !st) errs.push_back(st.error());
  }
  freeResources();
  if (errs.empty()) return base::Ok();
  if (errs.size() == 1) return base::Fail(errs.front());
  return base::Fail(base::Error::Join(std::move(errs)));
}

std::string Encoder::EncoderName() const {
  return video_ ? video_->encoderName() : std::string("libx264");
}

bool Encoder::IsHardware() const { return video_ && video_->isHardware(); }

}  // namespace encoder
