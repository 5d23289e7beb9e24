#include "audio/analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/streaming_reader.h"
#include "base/processors.h"
#include "base/video_format.h"

namespace audio {

using base::Fail;
using base::Wrap;

const base::Error& errNoUsableDuration() {
  static const base::Error e = base::Error::New("stream has no usable duration");
  return e;
}

int64_t FrameStartSample(int64_t frame, int sampleRate) {
  // Whole seconds apart first, so that no product can overflow.
  const int64_t rate = sampleRate;
  return frame / base::kVideoFPS * rate + frame % base::kVideoFPS * rate / base::kVideoFPS;
}

size_t HopSamples(int64_t frame, int sampleRate) {
  return static_cast<size_t>(FrameStartSample(frame + 1, sampleRate) -
                             FrameStartSample(frame, sampleRate));
}

size_t MaxHopSamples(int sampleRate) {
  return static_cast<size_t>((sampleRate + base::kVideoFPS - 1) / base::kVideoFPS);
}

int64_t WholeHops(int64_t samples, int sampleRate) {
  // The inverse of FrameStartSample, split the same way: floor(samples × 30 ÷ rate).
  const int64_t rate = sampleRate;
  return samples / rate * base::kVideoFPS + samples % rate * base::kVideoFPS / rate;
}

base::Status CheckSampleRate(int sampleRate) {
  if (sampleRate < base::kVideoFPS) {
    return Fail(
        base::Errorf("input sample rate too low for {} FPS: {} Hz", base::kVideoFPS, sampleRate));
  }
  if (sampleRate > kMaxSampleRate) {
    return Fail(base::Errorf("input sample rate too high (above {} Hz): {} Hz", kMaxSampleRate,
                             sampleRate));
  }
  return base::Ok();
}

FrameLevels analyzeFrame(const Spectrum& spectrum, std::span<const double> window,
                         std::span<double> bars) {
  Bars scratch;
  std::span<double, kNumBars> out =
      bars.size() >= kNumBars ? bars.first<kNumBars>() : std::span<double, kNumBars>(scratch);
  FrameLevels levels;
  // The level of the samples as they stand, not Hann-windowed; zeros of a short read count.
  double sumSquares = 0.0;
  const size_t n = std::min(window.size(), kFFTSize);
  for (size_t i = 0; i < n; ++i) sumSquares += window[i] * window[i];
  levels.rms = std::sqrt(sumSquares / static_cast<double>(kFFTSize));
  binRawMagnitudes(spectrum, out);
  for (double v : out) levels.peak = std::max(levels.peak, v);
  return levels;
}

namespace {

// Threads pass 1 keeps busy at most: the reader, the caller and two analysers. Decoding is the
// slower half, so more analysers would only wait for it.
constexpr int kMaxAnalysisThreads = 4;
// A block of hops is handed from thread to thread whole; its samples stay near this many so that
// high rates do not make the blocks large.
constexpr size_t kBlockSamples = 65536;
constexpr size_t kMaxBlockFrames = 32;

// The frames counted so far in frame order: the running peak, the RMS sum (added in the same
// order on every path, so that the mean comes out the same) and the progress calls.
class frameTally {
 public:
  frameTally(const AnalysisProgressFunc& progress, base::MonoTime start)
      : progress_(progress), start_(start) {}

  void add(const FrameLevels& levels, std::span<const double> bars) {
    peakMax_ = std::max(peakMax_, levels.peak);
    sumRMS_ += levels.rms;
    ++frames_;
    last_ = levels;
    if (progress_ && frames_ % 3 == 0) {
      progress_(frames_, bars, base::Since(start_), levels.rms, levels.peak);
    }
  }
  // The final report names the last frame's bands.
  void finish(std::span<const double> bars) const {
    if (progress_) progress_(frames_, bars, base::Since(start_), last_.rms, last_.peak);
  }

  int frames() const { return frames_; }
  double peakMax() const { return peakMax_; }
  double sumRMS() const { return sumRMS_; }

 private:
  const AnalysisProgressFunc& progress_;
  base::MonoTime start_;
  int frames_ = 0;
  double peakMax_ = 0.0;
  double sumRMS_ = 0.0;
  FrameLevels last_;
};

base::Error readError(int frames, const base::Error& cause) {
  return Wrap("error reading audio at frame {}: {}", frames, cause);
}

// Every frame after the first, one hop at a time on the calling thread.
base::Status analyzeSerially(StreamingReader& r, Processor& fft, std::span<double> window,
                             int sampleRate, frameTally& tally, Bars& bars) {
  std::vector<double> hopBuf(MaxHopSamples(sampleRate), 0.0);
  for (;;) {
    // The hop from the frame just measured to the next.
    const std::span<double> hop =
        std::span<double>(hopBuf).first(HopSamples(tally.frames() - 1, sampleRate));
    auto n = ReadNextFrame(r, hop);
    if (!n) {
      if (!base::Is(n.error(), EndOfStream())) return Fail(readError(tally.frames(), n.error()));
      tally.finish(bars);
      return base::Ok();
    }
    // A short last hop is a frame of its own; its missing samples are silence.
    SlideFFTWindow(window, hop, static_cast<size_t>(*n));
    const Spectrum& spectrum = fft.ProcessChunk(window);
    tally.add(analyzeFrame(spectrum, window, bars), bars);
  }
}

// Consecutive hops read by the reader thread, measured by any thread, counted by the caller.
struct hopBlock {
  enum class End { kNone, kEndOfStream, kFailed, kThrew };

  int64_t first = 0;  // the frame the first hop leads to
  int frames = 0;     // hops read, one frame each
  // The window of the frame before `first`, then the hops back to back. Left uninitialised: its
  // pages are first touched by the reader thread.
  std::unique_ptr<double[]> samples;
  size_t size = 0;
  std::array<int, kMaxBlockFrames> counts{};  // samples read of each hop; short only at the end
  End end = End::kNone;                       // why reading stopped after this block
  std::optional<base::Error> err;
  std::exception_ptr thrown;
  bool analysed = false;
  std::array<FrameLevels, kMaxBlockFrames> levels{};
  std::array<Bars, kMaxBlockFrames> bars{};
  std::array<double, kFFTSize> slid{};  // the window rebuilt hop by hop after a short hop
};

// Measures a block's frames. While every hop is whole, each window is the last 2048 samples of
// the window before and the hops since, so it is read in place; from a short hop on it is slid
// as the serial loop slides it. Either way the same samples reach the same functions.
void analyseBlock(hopBlock& b, Processor& fft, int sampleRate) {
  const std::span<const double> samples(b.samples.get(), b.size);
  size_t windowAt = 0;
  size_t hopAt = kFFTSize;
  bool sliding = false;
  for (int i = 0; i < b.frames; ++i) {
    const auto at = static_cast<size_t>(i);
    const size_t hop = HopSamples(b.first + i - 1, sampleRate);
    const auto count = static_cast<size_t>(b.counts[at]);
    std::span<const double> window;
    if (!sliding && count == hop) {
      windowAt += hop;
      window = samples.subspan(windowAt, kFFTSize);
    } else {
      if (!sliding) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(windowAt), kFFTSize,
                    b.slid.begin());
        sliding = true;
      }
      SlideFFTWindow(b.slid, samples.subspan(hopAt, hop), count);
      window = b.slid;
    }
    hopAt += hop;
    b.levels[at] = analyzeFrame(fft.ProcessChunk(window), window, b.bars[at]);
  }
}

// Pass 1 on threads: one reads blocks of hops ahead, analysers and the caller measure them, and
// the caller counts them in frame order. A fixed pool of blocks bounds the memory for any length.
class blockPipeline {
 public:
  blockPipeline(StreamingReader& reader, int sampleRate, std::span<const double> firstWindow,
                int threads)
      : reader_(reader),
        sampleRate_(sampleRate),
        framesPerBlock_(
            std::clamp<size_t>(kBlockSamples / MaxHopSamples(sampleRate), 1, kMaxBlockFrames)),
        window_(firstWindow.begin(), firstWindow.end()),
        analysers_(std::max(threads - 2, 0)) {
    const size_t blocks = 2 * static_cast<size_t>(analysers_ + 1) + 2;
    pool_.reserve(blocks);
    free_.reserve(blocks);
    inFlight_.assign(blocks, nullptr);
    ready_.assign(blocks, nullptr);
    // Every block is made here, whatever the length of the input.
    const size_t samples = kFFTSize + framesPerBlock_ * MaxHopSamples(sampleRate);
    for (size_t i = 0; i < blocks; ++i) {
      pool_.push_back(std::make_unique<hopBlock>());
      pool_.back()->samples.reset(new double[samples]);
      pool_.back()->size = samples;
      free_.push_back(pool_.back().get());
    }
  }

  ~blockPipeline() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    readerWake_.notify_all();
    analyserWake_.notify_all();
    threads_.clear();  // joins
  }

  blockPipeline(const blockPipeline&) = delete;
  blockPipeline& operator=(const blockPipeline&) = delete;

  // Starts the reader and what analysers it can; false when not even the reader could start.
  bool start() {
    threads_.reserve(static_cast<size_t>(analysers_) + 1);
    try {
      threads_.emplace_back([this] { readLoop(); });
    } catch (const std::system_error&) {
      return false;
    }
    for (int i = 0; i < analysers_; ++i) {
      try {
        threads_.emplace_back([this] { analyseLoop(); });
      } catch (const std::system_error&) {
        break;  // the caller measures what they would have
      }
    }
    return true;
  }

  // Counts every block in order on the calling thread, measuring blocks itself while the next
  // one is not yet measured. `lastBars` holds the bands of the frame counted last.
  base::Status count(Processor& fft, frameTally& tally, Bars& lastBars) {
    std::unique_lock lock(mu_);
    for (;;) {
      hopBlock* next = inFlight_[nextCount_ % inFlight_.size()];
      if (next != nullptr && next->analysed) {
        inFlight_[nextCount_ % inFlight_.size()] = nullptr;
        ++nextCount_;
        lock.unlock();
        for (int i = 0; i < next->frames; ++i) {
          tally.add(next->levels[static_cast<size_t>(i)], next->bars[static_cast<size_t>(i)]);
        }
        if (next->frames > 0) lastBars = next->bars[static_cast<size_t>(next->frames - 1)];
        switch (next->end) {
          case hopBlock::End::kNone:
            break;
          case hopBlock::End::kEndOfStream:
            tally.finish(lastBars);
            return base::Ok();
          case hopBlock::End::kFailed:
            return Fail(readError(tally.frames(), *next->err));
          case hopBlock::End::kThrew:
            std::rethrow_exception(next->thrown);
        }
        lock.lock();
        free_.push_back(next);
        readerWake_.notify_one();
        continue;
      }
      if (hopBlock* b = takeReady()) {
        lock.unlock();
        analyseBlock(*b, fft, sampleRate_);
        lock.lock();
        b->analysed = true;
        continue;
      }
      counterWake_.wait(lock);
    }
  }

 private:
  void readLoop() {
    int64_t first = 1;
    for (;;) {
      hopBlock* b = nullptr;
      {
        std::unique_lock lock(mu_);
        readerWake_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        b = free_.back();
        free_.pop_back();
      }
      fill(*b, first);
      first += b->frames;
      const bool last = b->end != hopBlock::End::kNone;
      {
        std::lock_guard lock(mu_);
        inFlight_[published_ % inFlight_.size()] = b;
        ++published_;
        if (b->frames == 0) {
          b->analysed = true;
        } else {
          ready_[(readyHead_ + readyCount_) % ready_.size()] = b;
          ++readyCount_;
        }
        readerDone_ = last;
      }
      if (last) {
        analyserWake_.notify_all();
      } else {
        analyserWake_.notify_one();
      }
      counterWake_.notify_one();
      if (last) return;
    }
  }

  // Reads the block's hops as the serial loop would, then moves the reader's window past them.
  void fill(hopBlock& b, int64_t first) {
    b.first = first;
    b.frames = 0;
    b.end = hopBlock::End::kNone;
    b.err.reset();
    b.thrown = nullptr;
    b.analysed = false;
    const std::span<double> samples(b.samples.get(), b.size);
    std::copy(window_.begin(), window_.end(), samples.begin());
    size_t at = kFFTSize;
    bool whole = true;
    try {
      while (static_cast<size_t>(b.frames) < framesPerBlock_) {
        const std::span<double> hop =
            samples.subspan(at, HopSamples(first + b.frames - 1, sampleRate_));
        auto n = ReadNextFrame(reader_, hop);
        if (!n) {
          if (base::Is(n.error(), EndOfStream())) {
            b.end = hopBlock::End::kEndOfStream;
          } else {
            b.end = hopBlock::End::kFailed;
            b.err = n.error();
          }
          break;
        }
        b.counts[static_cast<size_t>(b.frames)] = *n;
        whole = whole && static_cast<size_t>(*n) == hop.size();
        ++b.frames;
        at += hop.size();
      }
    } catch (...) {
      b.end = hopBlock::End::kThrew;
      b.thrown = std::current_exception();
    }
    if (b.end != hopBlock::End::kNone) return;  // nothing is read after this block
    if (whole) {
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at - kFFTSize), kFFTSize,
                  window_.begin());
      return;
    }
    size_t hopAt = kFFTSize;
    for (int i = 0; i < b.frames; ++i) {
      const size_t hop = HopSamples(first + i - 1, sampleRate_);
      SlideFFTWindow(window_, samples.subspan(hopAt, hop),
                     static_cast<size_t>(b.counts[static_cast<size_t>(i)]));
      hopAt += hop;
    }
  }

  void analyseLoop() {
    std::unique_ptr<Processor> fft;
    try {
      auto made = NewProcessor();
      if (!made) return;  // the others measure its share
      fft = std::move(*made);
    } catch (...) {
      return;
    }
    std::unique_lock lock(mu_);
    for (;;) {
      analyserWake_.wait(lock, [this] { return stop_ || readyCount_ > 0 || readerDone_; });
      if (stop_) return;
      hopBlock* b = takeReady();
      if (b == nullptr) return;  // the reader is done and every block is taken
      lock.unlock();
      analyseBlock(*b, *fft, sampleRate_);
      lock.lock();
      b->analysed = true;
      counterWake_.notify_one();
    }
  }

  // Under mu_.
  hopBlock* takeReady() {
    if (readyCount_ == 0) return nullptr;
    hopBlock* b = ready_[readyHead_];
    readyHead_ = (readyHead_ + 1) % ready_.size();
    --readyCount_;
    return b;
  }

  StreamingReader& reader_;
  const int sampleRate_;
  const size_t framesPerBlock_;
  std::vector<double> window_;  // the reader's: the window of the last frame it read
  const int analysers_;
  std::vector<std::unique_ptr<hopBlock>> pool_;

  std::mutex mu_;
  std::condition_variable readerWake_;
  std::condition_variable analyserWake_;
  std::condition_variable counterWake_;
  bool stop_ = false;
  bool readerDone_ = false;
  std::vector<hopBlock*> free_;
  // Published blocks by sequence number modulo the pool size: never more are out at once.
  std::vector<hopBlock*> inFlight_;
  uint64_t published_ = 0;
  uint64_t nextCount_ = 0;
  std::vector<hopBlock*> ready_;  // a ring of blocks waiting to be measured, oldest first
  size_t readyHead_ = 0;
  size_t readyCount_ = 0;

  std::vector<std::jthread> threads_;  // last: they end before anything they use
};

}  // namespace

base::Result<Profile> analyzeAudioOn(const std::string& path, const AnalysisProgressFunc& progress,
                                     int threads) {
  auto reader = NewStreamingReader(path);
  if (!reader) return Fail(Wrap("failed to open audio: {}", reader.error()));
  StreamingReader& r = **reader;

  Profile profile;
  profile.SampleRate = r.SampleRate();
  if (auto st = CheckSampleRate(profile.SampleRate); !st) return Fail(st.error());
  // Declared after the reader so that it is released first on every way out.
  auto processor = NewProcessor();
  if (!processor) return Fail(Wrap("creating FFT processor: {}", processor.error()));
  Processor& fft = **processor;

  std::vector<double> window(kFFTSize, 0.0);
  auto got = FillFFTBuffer(r, window);
  if (!got) return Fail(Wrap("error reading initial chunk: {}", got.error()));
  if (*got == 0) return Fail(base::Error::New("no audio data in file"));

  frameTally tally(progress, base::Now());
  Bars bars{};
  tally.add(analyzeFrame(fft.ProcessChunk(window), window, bars), bars);
  base::Status done;
  if (threads >= 2) {
    blockPipeline pipeline(r, profile.SampleRate, window, threads);
    // Without a reader thread the caller does it all, as on one processor.
    done = pipeline.start() ? pipeline.count(fft, tally, bars)
                            : analyzeSerially(r, fft, window, profile.SampleRate, tally, bars);
  } else {
    done = analyzeSerially(r, fft, window, profile.SampleRate, tally, bars);
  }
  if (!done) return Fail(done.error());

  const int frames = tally.frames();
  profile.NumFrames = frames;
  profile.Duration = static_cast<double>(FrameStartSample(frames, profile.SampleRate)) /
                     static_cast<double>(profile.SampleRate);
  profile.GlobalPeak = tally.peakMax();
  profile.GlobalRMS = tally.sumRMS() / static_cast<double>(frames);
  profile.DynamicRange = profile.GlobalRMS > 0 ? profile.GlobalPeak / profile.GlobalRMS : 0.0;
  profile.OptimalBaseScale = profile.GlobalPeak > 0 ? 0.85 / profile.GlobalPeak : 0.0075;
  return profile;
}

base::Result<Profile> AnalyzeAudio(const std::string& path, const AnalysisProgressFunc& progress) {
  return analyzeAudioOn(
      path, progress,
      static_cast<int>(std::min<int64_t>(base::AvailableProcessors(), kMaxAnalysisThreads)));
}

base::Result<int64_t> estimateNumSamples(int64_t streamDuration, AVRational timeBase,
                                         int64_t containerDuration, int sampleRate) {
  const double rate = static_cast<double>(sampleRate);
  if (streamDuration != AV_NOPTS_VALUE && streamDuration >= 1) {
    return static_cast<int64_t>(
        ((static_cast<double>(streamDuration) * timeBase.num) / timeBase.den) * rate);
  }
  // Matroska and WebM give only the container a duration; a playable file must not be refused.
  if (containerDuration != AV_NOPTS_VALUE && containerDuration >= 1) {
    return static_cast<int64_t>((static_cast<double>(containerDuration) / AV_TIME_BASE) * rate);
  }
  return Fail(Wrap("audio stream reports no usable duration: {}", errNoUsableDuration()));
}

base::Result<Metadata> GetMetadata(const std::string& path) {
  auto in = openAudioFormatCtx(path);
  if (!in) return Fail(in.error());
  const AVStream* stream = in->formatCtx->streams[in->streamIndex];
  Metadata meta;
  meta.SampleRate = stream->codecpar->sample_rate;
  auto n = estimateNumSamples(stream->duration, stream->time_base, in->formatCtx->duration,
                              meta.SampleRate);
  if (!n) return Fail(n.error());
  meta.NumSamples = *n;
  return meta;
}

}  // namespace audio
