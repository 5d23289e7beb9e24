#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "binding/binding.h"

namespace audio {

// The one end-of-input value ("EOF") of the reader; recognise it with base::Is, also when wrapped.
const base::Error& EndOfStream();

// Decodes the first audio stream of a file into mono 64-bit samples at the decoder's own rate,
// handed out in whatever counts the caller asks for. Reads forward once; never seeks.
class StreamingReader {
 public:
  ~StreamingReader();
  StreamingReader(const StreamingReader&) = delete;
  StreamingReader& operator=(const StreamingReader&) = delete;

  int SampleRate() const { return sampleRate_; }

  // Fills `dst` from its start: dst.size() samples while they last, then once the short rest,
  // then EndOfStream on every later call. An empty `dst` gives 0 and reads nothing.
  base::Result<int> ReadInto(std::span<double> dst);

  // Releases everything; a second call does nothing.
  base::Status Close();

 private:
  friend base::Result<std::unique_ptr<StreamingReader>> NewStreamingReader(const std::string& path);
  StreamingReader();

  base::Status initResampler();
  base::Status configureResampler(const AVChannelLayout* inLayout, AVSampleFormat inFmt);
  base::Status growOutputBuffer(int samples);
  base::Status extractSamples();
  std::span<const uint8_t* const> framePlanes();
  base::Result<int> convertAndAppend(std::span<const uint8_t* const> in, int inCount, int outCount);
  base::Status flushDecoder();
  base::Status drainResampler();
  std::span<double> growSampleBuffer(size_t samples);
  void compactSampleBufferBeforeAppend(size_t samples);
  void consumeSamples(size_t samples);
  void resetSampleBuffer();
  size_t unreadSamples() const { return sampleBuffer_.size() - sampleOffset_; }
  int takeBuffered(std::span<double> dst);

  binding::InputFormatPtr formatCtx_;
  binding::CodecContextPtr codecCtx_;
  int streamIndex_ = -1;
  binding::PacketPtr packet_;
  binding::FramePtr frame_;
  int sampleRate_ = 0;
  binding::SwrPtr swr_;
  int swrInChannels_ = 0;  // the input shape the resampler is set up for
  AVSampleFormat swrInFormat_ = AV_SAMPLE_FMT_NONE;
  // Holds only the mono layout the resampler is configured with; never carries samples.
  binding::FramePtr outLayoutFrame_;
  std::vector<uint8_t*> outPlanes_;  // one packed AV_SAMPLE_FMT_DBL plane
  int outCap_ = 0;
  std::vector<const uint8_t*> inPlanes_;  // borrowed from the current frame; grows only
  bool drained_ = false;
  // Decoded samples; those before sampleOffset_ are handed out and dead. size() is the length.
  std::vector<double> sampleBuffer_;
  size_t sampleOffset_ = 0;
};

// Opens `path` (always as a local file, never as a URL) and makes a ready reader.
base::Result<std::unique_ptr<StreamingReader>> NewStreamingReader(const std::string& path);

// Fills as much of `window` as the input allows; reaching the end is not an error, so the count
// may be short or 0. Positions from the count on are left as they were.
base::Result<int> FillFFTBuffer(StreamingReader& reader, std::span<double> window);

// Reads one hop: a full hop, or the short last one, or EndOfStream when nothing is left.
base::Result<int> ReadNextFrame(StreamingReader& reader, std::span<double> hop);

// Opens the input and finds its first audio stream; shared with the metadata probe.
struct AudioInput {
  binding::InputFormatPtr formatCtx;
  int streamIndex = -1;
};
base::Result<AudioInput> openAudioFormatCtx(const std::string& path);

}  // namespace audio
