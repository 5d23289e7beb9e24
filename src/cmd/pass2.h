#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/analysis.h"
#include "audio/bars.h"
#include "audio/spectrum.h"
#include "audio/streaming_reader.h"
#include "base/clock.h"
#include "base/error.h"
#include "config/runtime_config.h"
#include "encoder/encoder.h"
#include "encoder/hw_registry.h"
#include "platform/tui/message.h"
#include "renderer/frame.h"
#include "renderer/image.h"
#include "renderer/text.h"
#include "ui/messages.h"
#include "ui/preview.h"

namespace cmd {

// Hands one message to the live view: waits until the view takes it (true), or drops it once
// the view has ended (false). Never blocks after the view is gone.
using PostFunc = std::function<bool(tui::Msg)>;

// What pass 2 reads before it writes anything: its own reader of the input, the background
// picture and the font. The run has them made beside pass 1 (preparePass2Inputs); pass 2 meets
// each failure where it would have met it making them itself.
struct pass2Inputs {
  base::Result<std::unique_ptr<audio::StreamingReader>> reader;
  base::Result<renderer::Image> background;
  base::Result<renderer::Face> font;
};
pass2Inputs preparePass2Inputs(const std::string& inputFile, const config::RuntimeConfig& rc);

// Everything pass 2 is given by the run.
struct pass2Args {
  PostFunc post;
  const audio::Profile* profile = nullptr;
  std::string inputFile;
  std::string outputFile;
  int channels = 1;
  bool noPreview = false;
  encoder::HWAccelType hwAccel = "auto";
  const config::RuntimeConfig* runtimeConfig = nullptr;
  std::string title;
  std::optional<int64_t> episode;
  base::Duration thumbnailTime{0};
  base::MonoTime runStart;
  // Made beside pass 1, or empty: pass 2 then makes them itself.
  std::shared_ptr<std::future<pass2Inputs>> prepared;
};

inline constexpr int kPreviewColumns = 72;
inline constexpr int kPreviewRows = 20;
inline constexpr base::Duration kProgressInterval = std::chrono::milliseconds(30);
inline constexpr base::Duration kPreviewInterval = std::chrono::milliseconds(100);

// Pass 2: decodes the input again and renders, encodes and reports every frame that pass 1
// counted. Every outcome goes to the view as exactly one RenderComplete. A failure whose
// RenderComplete no view took (the view had already ended) is returned, so that it is not lost.
std::optional<base::Error> runPass2(pass2Args args);

// Writes `count` samples as 32-bit floats: each twice in a row when `stereo`, else once. The
// buffers are made once by the caller and must hold count (mono) or 2 × count (stereo) values.
using AudioWriteFunc = std::function<base::Status(std::span<const float>)>;
base::Status convertAndWriteAudio(const AudioWriteFunc& write, std::span<const double> samples,
                                  size_t count, bool stereo, std::span<float> monoBuffer,
                                  std::span<float> stereoBuffer);

// A failure to set the encoder up, as pass 2 reports it and as validation reports a failure it
// can foresee.
base::Error encoderSetupError(const base::Error& cause);

// "AAC 44.1㎑ mono", "AAC 48.0㎑ stereo".
std::string audioCodecLabel(int sampleRate, int channels);

// The state of one pass 2; lives only inside runPass2, on the worker thread.
class pass2Runner {
 public:
  explicit pass2Runner(pass2Args args);
  pass2Runner(const pass2Runner&) = delete;
  pass2Runner& operator=(const pass2Runner&) = delete;

  // Set-up, the frame loop, the flush and the releases, in that order. Returns the failure
  // that the view did not take, if any.
  std::optional<base::Error> run();

 private:
  // Each returns whether the run still counts as successful; a failure has been posted.
  void runWithReader();
  bool runWithEncoder();
  bool runFrames();
  void runEncoderCloser(bool succeeded);

  base::Status setupReader();
  base::Status setupEncoder();
  void loadAssets();
  base::Status setupProcessorAndFrame();
  void setupTimingAndDisplay();
  void setupRenderState();
  void setupAudioBuffers();
  base::Status prefillFFT();

  const renderer::Image& renderFrame();
  base::Status writeVideoFrame(int64_t i, const renderer::Image& image);
  void sendProgressIfDue(int64_t i, const renderer::Image* image, base::Duration interval);
  std::pair<std::string, int64_t> previewPayloadIfDue(int64_t i, const renderer::Image* image,
                                                      base::MonoTime now);
  ui::RenderProgress renderProgressMessage(int64_t i, std::string preview, int64_t previewFrame,
                                           base::Duration elapsed, int64_t fileSize) const;
  int64_t currentOutputFileSize() const;
  // Whether the loop goes on: false once the input has ended.
  base::Result<bool> processNextAudioFrame(int64_t framesRendered);
  base::Status writeAudioSamples(int64_t framesRendered, size_t count);
  base::Status closeEncoder();
  void sendComplete();
  void fail(const base::Error& err);
  bool post(tui::Msg msg) const;

  pass2Args args_;
  std::optional<pass2Inputs> inputs_;  // from set-up until the assets are taken
  std::vector<std::string> assetWarnings_;
  std::unique_ptr<audio::StreamingReader> reader_;
  std::optional<encoder::Encoder> enc_;
  std::optional<renderer::Image> background_;
  std::optional<renderer::Face> fontFace_;
  std::unique_ptr<audio::Processor> processor_;
  std::optional<renderer::Frame> videoFrame_;
  int64_t totalFrames_ = 0;
  base::Duration visTime_{0};
  base::Duration encodeTime_{0};
  base::Duration audioTime_{0};
  base::MonoTime pass2Start_;
  base::MonoTime lastProgress_;
  std::string audioCodecLabel_;
  std::unique_ptr<audio::BarState> bars_;  // sensitivity, springs and the five bar arrays
  base::MonoTime lastPreview_;
  std::vector<double> fftWindow_;
  std::vector<double> audioChunk_;  // room for the longest hop
  std::vector<float> monoBuffer_;
  bool stereo_ = false;
  std::vector<float> stereoBuffer_;
  std::string encoderName_;
  AudioWriteFunc audioWriter_;
  ui::CellGrid previewGrid_;  // reused by every preview
  std::optional<base::Error> undelivered_;
};

}  // namespace cmd
