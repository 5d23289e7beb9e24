#include "cmd/pass2.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "encoder/common.h"

namespace cmd {
namespace {

ui::FrameView frameView(const renderer::Image& image) {
  return ui::FrameView{image.Pixels(), image.Width(), image.Height(), image.Stride()};
}

}  // namespace

base::Error encoderSetupError(const base::Error& cause) {
  return base::Wrap("initialising encoder: {}", cause);
}

// The rate is rounded to one decimal, so 22050 gives 22.05 and prints as 22.1. A channel count
// other than 2 reads as mono.
std::string audioCodecLabel(int sampleRate, int channels) {
  return fmt::format("AAC {:.1f}㎑ {}", static_cast<double>(sampleRate) / 1000.0,
                     channels == 2 ? "stereo" : "mono");
}

base::Status convertAndWriteAudio(const AudioWriteFunc& write, std::span<const double> samples,
                                  size_t count, bool stereo, std::span<float> monoBuffer,
                                  std::span<float> stereoBuffer) {
  // The count is cut to what the samples and the chosen buffer hold, so neither is overrun. A
  // count of zero still calls write, with an empty span.
  count = std::min(count, samples.size());
  if (stereo) {
    // A stereo buffer holds half as many samples as values: 4096 floats take 2048 samples, each
    // copied to places 2j and 2j + 1.
    count = std::min(count, stereoBuffer.size() / 2);
    for (size_t j = 0; j < count; ++j) {
      const auto v = static_cast<float>(samples[j]);
      stereoBuffer[2 * j] = v;
      stereoBuffer[2 * j + 1] = v;
    }
    return write(stereoBuffer.first(2 * count));
  }
  count = std::min(count, monoBuffer.size());
  for (size_t j = 0; j < count; ++j) monoBuffer[j] = static_cast<float>(samples[j]);
  return write(monoBuffer.first(count));
}

// The runner is local to this call, so everything it owns is gone by the time the caller has the
// result.
std::optional<base::Error> runPass2(pass2Args args) {
  pass2Runner runner(std::move(args));
  return runner.run();
}

// args has been moved from by the time totalFrames_ is set, so the count is read through args_,
// which is declared first and so initialised first. The profile must not be null.
pass2Runner::pass2Runner(pass2Args args)
    : args_(std::move(args)), totalFrames_(args_.profile->NumFrames) {}

// An empty post function counts as a view that has gone: the message is dropped and the answer is
// false.
bool pass2Runner::post(tui::Msg msg) const { return args_.post && args_.post(std::move(msg)); }

// Releases run in the reverse order of acquisition: processor, encoder (with the completion
// after a successful run), reader.
std::optional<base::Error> pass2Runner::run() {
  // On failure here there is nothing to close yet: reader_ is set only when the open succeeded.
  if (auto st = setupReader(); !st) {
    fail(st.error());
    return undelivered_;
  }
  runWithReader();
  (void)reader_->Close();
  return undelivered_;
}

// By the time this returns, the one RenderComplete has been sent or dropped, so the result of
// closing the reader afterwards has no message to travel in.
void pass2Runner::runWithReader() {
  if (auto st = setupEncoder(); !st) return fail(st.error());
  const bool succeeded = runWithEncoder();
  // Runs after a failed loop as well, so the encoder is closed on both paths. When setupEncoder
  // fails it is skipped, since enc_ is then empty.
  runEncoderCloser(succeeded);
}

bool pass2Runner::runWithEncoder() {
  // Must come before setupProcessorAndFrame, which hands the frame pointers to the picture and the
  // font stored here.
  loadAssets();
  if (auto st = setupProcessorAndFrame(); !st) {
    fail(st.error());
    return false;
  }
  // The pictures decoded for the thumbnail and the background were freed on threads of their
  // own, and the allocator keeps such memory in their arenas, where the frame loop does not
  // reuse it: it goes back to the system before the loop, so that it does not add to the peak.
  malloc_trim(0);
  const bool succeeded = runFrames();
  processor_->Close();
  return succeeded;
}

bool pass2Runner::runFrames() {
  // The order of these calls counts: prefillFFT needs the buffers and the stereo_ flag from
  // setupAudioBuffers, and the loop needs the window that prefillFFT fills.
  setupTimingAndDisplay();
  setupRenderState();
  setupAudioBuffers();
  if (auto st = prefillFFT(); !st) {
    fail(st.error());
    return false;
  }
  // The counter moves in the middle of the body: the steps before it take the index of the current
  // frame, processNextAudioFrame the number of frames rendered. In the first turn frame 0 is drawn
  // and written, i becomes 1, and the hop after frame 0 is read.
  for (int64_t i = 0; i < totalFrames_;) {
    const renderer::Image& image = renderFrame();
    if (auto st = writeVideoFrame(i, image); !st) {
      fail(st.error());
      return false;
    }
    sendProgressIfDue(i, &image, kProgressInterval);
    ++i;
    auto more = processNextAudioFrame(i);
    if (!more) {
      fail(more.error());
      return false;
    }
    // Audio that ends before the profile's count is a normal end: the flush below still runs and
    // the run succeeds with fewer frames.
    if (!*more) break;
  }
  // Comes after the last audio write and before closeEncoder, and is reached only when no frame or
  // audio write failed.
  if (auto st = enc_->FlushAudioEncoder(); !st) {
    fail(base::Wrap("flushing audio: {}", st.error()));
    return false;
  }
  return true;
}

// The completion is sent only after the close, so that the size it reports is that of the finished
// file. A close that fails turns a successful loop into a failed run.
void pass2Runner::runEncoderCloser(bool succeeded) {
  auto closed = closeEncoder();
  if (!succeeded) return;  // the failure went out already; a close error now is dropped
  if (!closed) return fail(closed.error());
  sendComplete();
}

// No failure ends this early: each of the three results keeps its own error. Pass 2 later treats a
// reader error as fatal and a picture or font error as a warning.
pass2Inputs preparePass2Inputs(const std::string& inputFile, const config::RuntimeConfig& rc) {
  return pass2Inputs{audio::NewStreamingReader(inputFile), renderer::LoadBackgroundImage(rc),
                     renderer::LoadFont(48.0)};
}

base::Status pass2Runner::setupReader() {
  inputs_.emplace(args_.prepared ? args_.prepared->get()
                                 : preparePass2Inputs(args_.inputFile, *args_.runtimeConfig));
  auto reader = std::move(inputs_->reader);
  if (!reader) return base::Fail(base::Wrap("opening audio stream: {}", reader.error()));
  reader_ = std::move(*reader);
  return base::Ok();
}

// Needs the open reader for the sample rate. The encoder moves into enc_ only once it is
// initialised, so a filled enc_ means one that can take frames and must be closed.
base::Status pass2Runner::setupEncoder() {
  encoder::Config cfg;
  cfg.OutputPath = args_.outputFile;
  cfg.Width = base::kVideoWidth;
  cfg.Height = base::kVideoHeight;
  cfg.Framerate = base::kVideoFPS;
  cfg.SampleRate = reader_->SampleRate();
  cfg.AudioChannels = args_.channels;
  cfg.HWAccel = args_.hwAccel;
  auto enc = encoder::New(cfg);
  if (!enc) return base::Fail(base::Wrap("creating encoder: {}", enc.error()));
  if (auto st = enc->Initialize(); !st) {
    return base::Fail(encoderSetupError(st.error()));
  }
  enc_.emplace(std::move(*enc));
  encoderName_ = enc_->EncoderName();
  // The lambda looks enc_ up through this at each call. That holds because the runner can be
  // neither copied nor moved.
  audioWriter_ = [this](std::span<const float> samples) {
    return enc_->WriteAudioSamples(samples);
  };
  return base::Ok();
}

// Takes the picture and the font out of inputs_, so it can run only once and after setupReader. A
// missing one costs a warning, which goes out with the completion, and leaves its optional empty.
void pass2Runner::loadAssets() {
  const config::RuntimeConfig& rc = *args_.runtimeConfig;
  if (auto& bg = inputs_->background; bg) {
    background_.emplace(std::move(*bg));
  } else if (!rc.BackgroundImagePath.empty()) {
    assetWarnings_.push_back(fmt::format(
        "could not load background image, rendering without it: {}", bg.error().Text()));
  } else {
    assetWarnings_.push_back(fmt::format(
        "could not load embedded default background, rendering without it: {}", bg.error().Text()));
  }
  if (auto& face = inputs_->font; face) {
    fontFace_.emplace(std::move(*face));
  } else {
    assetWarnings_.push_back(fmt::format(
        "could not load embedded font, rendering without centre text: {}", face.error().Text()));
  }
  // Nothing reads the inputs after this point, so what remains of the three results is freed
  // before the frame loop.
  inputs_.reset();
}

base::Status pass2Runner::setupProcessorAndFrame() {
  auto processor = audio::NewProcessor();
  if (!processor) return base::Fail(base::Wrap("creating FFT processor: {}", processor.error()));
  processor_ = std::move(*processor);
  // A missing picture or font is passed as a null pointer. The others point at members declared
  // before videoFrame_, which are therefore destroyed after it.
  videoFrame_.emplace(renderer::NewFrame(background_ ? &*background_ : nullptr,
                                         fontFace_ ? &*fontFace_ : nullptr, args_.title,
                                         args_.episode, *args_.runtimeConfig));
  return base::Ok();
}

void pass2Runner::setupTimingAndDisplay() {
  // One reading starts all three clocks, so the first progress message comes no sooner than 30 ms
  // into the loop and the first preview no sooner than 100 ms.
  const base::MonoTime now = base::Now();
  pass2Start_ = now;
  lastProgress_ = now;
  lastPreview_ = now;
  // The rate in the file, which is not the input's where AAC does not take that one.
  audioCodecLabel_ = audioCodecLabel(static_cast<int>(enc_->AudioSampleRate()), args_.channels);
}

void pass2Runner::setupRenderState() { bars_ = std::make_unique<audio::BarState>(); }

void pass2Runner::setupAudioBuffers() {
  const size_t maxHop = audio::MaxHopSamples(reader_->SampleRate());
  // The same buffers carry the prefill, up to a whole window, and then each hop, so they take the
  // longer of the two. With a window of 2048 samples and hops of 1470, room for a hop alone would
  // make convertAndWriteAudio cut the prefill short.
  const size_t convLen = std::max(maxHop, audio::kFFTSize);
  fftWindow_.assign(audio::kFFTSize, 0.0);
  audioChunk_.assign(maxHop, 0.0);
  monoBuffer_.assign(convLen, 0.0f);
  stereo_ = args_.channels == 2;
  if (stereo_) stereoBuffer_.assign(2 * convLen, 0.0f);
}

// Fills the window for the first frame and writes the same samples to the audio track, so that
// later only the new hops are written. Only the n samples read are written: an input of 1000
// samples gives 1000, not a whole window.
base::Status pass2Runner::prefillFFT() {
  auto n = audio::FillFFTBuffer(*reader_, fftWindow_);
  if (!n) return base::Fail(base::Wrap("reading initial audio chunk: {}", n.error()));
  if (*n == 0) return base::Fail(base::Error::New("no audio data available"));
  if (auto st = convertAndWriteAudio(audioWriter_, fftWindow_, static_cast<size_t>(*n), stereo_,
                                     monoBuffer_, stereoBuffer_);
      !st) {
    return base::Fail(base::Wrap("writing initial audio: {}", st.error()));
  }
  return base::Ok();
}

// The reference is to the frame's own image, which the next call draws over, so the loop must
// finish with it before then.
const renderer::Image& pass2Runner::renderFrame() {
  const base::MonoTime start = base::Now();
  bars_->processBars(*processor_, std::span<const double>(fftWindow_).first(audio::kFFTSize),
                     args_.profile->OptimalBaseScale);
  videoFrame_->Draw(bars_->displayBars);
  visTime_ += base::Since(start);
  return videoFrame_->GetImage();
}

base::Status pass2Runner::writeVideoFrame(int64_t i, const renderer::Image& image) {
  const base::MonoTime start = base::Now();
  // The frame was drawn over the previous one: only what changed needs converting again.
  if (auto st = enc_->WriteFrameRGBA(image.Pixels(), videoFrame_->Changed()); !st) {
    // The encode thread's failure shows a frame or more after the frame it hit: name that one.
    const int64_t failed = encoder::FailedFrame(st.error(), base::kVideoFPS).value_or(i);
    return base::Fail(base::Wrap("encoding frame {}: {}", failed, st.error()));
  }
  encodeTime_ += base::Since(start);
  return base::Ok();
}

// The interval counts from the last message sent, so a slow frame is not followed by a burst:
// after one at 50 ms the next waits until 80 ms. Whether the view took the message is ignored, and
// rendering goes on without one.
void pass2Runner::sendProgressIfDue(int64_t i, const renderer::Image* image,
                                    base::Duration interval) {
  const base::MonoTime now = base::Now();
  if (now - lastProgress_ < interval) return;
  lastProgress_ = now;
  const base::Duration elapsed = std::chrono::duration_cast<base::Duration>(now - pass2Start_);
  auto [preview, previewFrame] = previewPayloadIfDue(i, image, now);
  const int64_t size = currentOutputFileSize();
  post(renderProgressMessage(i, std::move(preview), previewFrame, elapsed, size));
}

std::pair<std::string, int64_t> pass2Runner::previewPayloadIfDue(int64_t i,
                                                                 const renderer::Image* image,
                                                                 base::MonoTime now) {
  // This runs only when a progress message is due, so previews wait for one: with messages at 30,
  // 60, 90 and 120 ms, the first preview goes with the one at 120.
  if (args_.noPreview || image == nullptr || now - lastPreview_ < kPreviewInterval) {
    return {std::string(), 0};
  }
  ui::DownsampleFrame(frameView(*image), kPreviewColumns, kPreviewRows, previewGrid_);
  lastPreview_ = now;
  return {ui::RenderPreview(previewGrid_), i + 1};
}

// Turns the loop's index into a frame number counted from 1 and copies the bar heights, which the
// next frame changes.
ui::RenderProgress pass2Runner::renderProgressMessage(int64_t i, std::string preview,
                                                      int64_t previewFrame, base::Duration elapsed,
                                                      int64_t fileSize) const {
  ui::RenderProgress msg;
  msg.Frame = i + 1;
  msg.TotalFrames = totalFrames_;
  msg.Elapsed = elapsed;
  msg.BarHeights.assign(bars_->displayBars.begin(), bars_->displayBars.end());
  msg.FileSize = fileSize;
  msg.Preview = std::move(preview);
  msg.PreviewFrame = msg.Preview.empty() ? 0 : previewFrame;
  msg.VideoCodec = fmt::format("H.264 {}×{}", base::kVideoWidth, base::kVideoHeight);
  msg.AudioCodec = audioCodecLabel_;
  msg.EncoderName = encoderName_;
  return msg;
}

// Gives 0 when the file cannot be examined, so a progress message never fails because of it.
int64_t pass2Runner::currentOutputFileSize() const {
  struct stat st {};
  if (::stat(args_.outputFile.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

base::Result<bool> pass2Runner::processNextAudioFrame(int64_t framesRendered) {
  const base::MonoTime start = base::Now();
  // The hop from the frame just rendered to the next, as pass 1 stepped.
  const std::span<double> chunk =
      std::span<double>(audioChunk_)
          .first(audio::HopSamples(framesRendered - 1, reader_->SampleRate()));
  auto k = audio::ReadNextFrame(*reader_, chunk);
  if (!k) {
    // The end of the input is an answer, not an error: false stops the loop, and the time spent
    // finding it still counts.
    if (base::Is(k.error(), audio::EndOfStream())) {
      audioTime_ += base::Since(start);
      return false;
    }
    return base::Fail(base::Wrap("reading audio: {}", k.error()));
  }
  // The last hop can be short, and only count samples are then written and slid into the window.
  // With 2049 samples and a window of 2048 the second hop holds one.
  const auto count = static_cast<size_t>(*k);
  // The error already names its frame, so it is passed on without another prefix.
  if (auto st = writeAudioSamples(framesRendered, count); !st) return base::Fail(st.error());
  audio::SlideFFTWindow(fftWindow_, chunk, count);
  audioTime_ += base::Since(start);
  return true;
}

base::Status pass2Runner::writeAudioSamples(int64_t framesRendered, size_t count) {
  if (auto st = convertAndWriteAudio(audioWriter_, audioChunk_, count, stereo_, monoBuffer_,
                                     stereoBuffer_);
      !st) {
    const int64_t failed =
        encoder::FailedFrame(st.error(), base::kVideoFPS).value_or(framesRendered);
    return base::Fail(base::Wrap("writing audio at frame {}: {}", failed, st.error()));
  }
  return base::Ok();
}

base::Status pass2Runner::closeEncoder() {
  if (auto st = enc_->Close(); !st) {
    return base::Fail(base::Wrap("closing encoder: {}", st.error()));
  }
  return base::Ok();
}

// Called only after a successful close, while enc_ still exists to be asked for its name and kind.
// The result of post is ignored, so a success that no view took is not returned.
void pass2Runner::sendComplete() {
  const audio::Profile& profile = *args_.profile;
  ui::RenderComplete msg;
  msg.OutputFile = args_.outputFile;
  msg.FileSize = currentOutputFileSize();
  msg.TotalFrames = totalFrames_;
  msg.VisTime = visTime_;
  msg.EncodeTime = encodeTime_;
  msg.AudioTime = audioTime_;
  msg.TotalTime = base::Since(args_.runStart);
  msg.ThumbnailTime = args_.thumbnailTime;
  // Worked out from the profile, not counted in the loop, and in whole seconds: 5.7 s at 44100
  // gives 5 × 44100 = 220500.
  msg.SamplesProcessed =
      static_cast<int64_t>(profile.SampleRate) * static_cast<int64_t>(std::trunc(profile.Duration));
  msg.EncoderName = enc_->EncoderName();
  msg.EncoderIsHW = enc_->IsHardware();
  msg.AssetWarnings = assetWarnings_;
  post(std::move(msg));
}

// Sends only the error and the warnings gathered so far; the other fields keep their defaults. The
// error is kept for the caller only when the view did not take it.
void pass2Runner::fail(const base::Error& err) {
  ui::RenderComplete msg;
  msg.AssetWarnings = assetWarnings_;
  msg.Err = err;
  if (!post(std::move(msg))) undelivered_ = err;
}

}  // namespace cmd
