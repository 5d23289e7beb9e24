#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/rect.h"
#include "binding/binding.h"
#include "encoder/audio_encoder.h"
#include "encoder/config.h"
#include "encoder/video_encoder.h"

namespace encoder {

// The output file: H.264 video as stream 0 and, with a sample rate, AAC audio as stream 1, in the
// container the output name selects. Used from one thread: New, Initialize, then frames and
// samples in any interleaving, FlushAudioEncoder once, Close once. Software video and the audio
// are encoded on their encoders' own threads, so packets reach the container from both (and from
// the caller while flushing): every packet write holds one mutex.
class Encoder {
 public:
  Encoder() = default;
  ~Encoder() { (void)Close(); }
  Encoder(Encoder&&) = default;

  // Sets up the container, both encoders and the file. On failure nothing is left open.
  base::Status Initialize();
  // Encodes one RGBA frame of exactly Width x Height x 4 bytes.
  base::Status WriteFrameRGBA(std::span<const uint8_t> rgba);
  // The same for a frame that differs from the one of the call before only inside `changed`:
  // the rest is not converted again. The first frame, and one after a frame refused for its
  // size, are converted whole whatever they name.
  base::Status WriteFrameRGBA(std::span<const uint8_t> rgba, std::span<const base::Rect> changed);
  // Queues interleaved float samples for the audio stream; nothing without one.
  base::Status WriteAudioSamples(std::span<const float> samples);
  // Encodes the queued remainder as a last, zero-padded frame; nothing without audio.
  base::Status FlushAudioEncoder();
  // Flushes the video, writes the trailer, closes the file and releases everything. Every
  // failure is kept; a second Close does nothing.
  base::Status Close();

  // The hardware encoder's FFmpeg name, else "libx264"; still answers after Close.
  std::string EncoderName() const;
  // The rate the audio stream is written at, which may differ from the input's; 0 without an
  // audio stream. Set by Initialize; still answers after Close.
  int64_t AudioSampleRate() const { return audioSampleRate_; }
  bool IsHardware() const;

  const Config& config() const { return config_; }

 private:
  friend base::Result<Encoder> New(const Config& config);

  int64_t outputChannels() const { return config_.AudioChannels == 0 ? 1 : config_.AudioChannels; }
  base::Status writeFrame(std::span<const uint8_t> rgba,
                          std::optional<std::span<const base::Rect>> changed);
  base::Status writeVideoPacket(AVPacket* pkt);
  base::Status writeAudioPacket(AVPacket* pkt);
  base::Status closeOutputFile();
  void freeResources();

  Config config_;
  binding::OutputFormatPtr formatCtx_;
  // On the heap, so that the encode thread's writer keeps pointing at it when the Encoder moves.
  std::unique_ptr<std::mutex> muxMutex_ = std::make_unique<std::mutex>();
  binding::PacketPtr pkt_;
  std::unique_ptr<videoEncoder> video_;
  std::unique_ptr<audioEncoder> audio_;  // on the heap for its encode thread, like video_
  int64_t audioSampleRate_ = 0;
};

// Checks the configuration and keeps a copy of it; touches no FFmpeg object.
base::Result<Encoder> New(const Config& config);

// The container FFmpeg picks from the output name alone, as Initialize picks it; a name that
// maps to none fails with Initialize's own error, "allocate output context: ...". Touches no
// file, so the name can be checked before anything is written.
base::Result<const AVOutputFormat*> GuessOutputFormat(const std::string& outputPath);

// Passes when `format` can store the run's H.264 video and AAC audio; else fails with "the NAME
// container cannot hold H.264 video and AAC audio". Touches no file.
base::Status CheckOutputCodecs(const AVOutputFormat* format);

}  // namespace encoder
