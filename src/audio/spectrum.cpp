/*
 * Turns samples into band values: ProcessChunk applies a Hann window and a real FFT, BinFFT
 * averages magnitudes into bands and compresses them, and RearrangeFrequenciesCenterOut mirrors
 * the lower half for display. SlideFFTWindow prepares the sample window between frames. A
 * Processor comes from NewProcessor, which returns it only once the transform and both buffers
 * exist, and its buffers are reused from call to call.
 */
#include "audio/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr size_t kBinsPerBar = 16;
// The bands read bins 0 to 64 × 16 − 1: the window must give that many.
static_assert(kNumBars * kBinsPerBar <= kNumBins);
constexpr int kInBytes = static_cast<int>(kFFTSize * sizeof(float));
constexpr int kOutBytes = static_cast<int>(kNumBins * sizeof(AVComplexFloat));
}  // namespace

base::Result<std::unique_ptr<Processor>> NewProcessor() {
  std::unique_ptr<Processor> p(new Processor());
  // The symmetric form: both ends are exactly 0.
  for (size_t i = 0; i < kFFTSize; ++i) {
    p->hanningWindow_[i] =
        (1.0 - std::cos((static_cast<double>(i) * kTwoPi) / static_cast<double>(kFFTSize - 1))) *
        0.5;
  }
  const float scale = 1.0f;
  if (auto rc = binding::AVTxInit(p->ctx_, &p->fn_, AV_TX_FLOAT_RDFT, 0, static_cast<int>(kFFTSize),
                                  &scale, 0);
      !rc) {
    return base::Fail(base::Wrap("av_tx_init (RDFT): {}", rc.error()));
  }
  // FFmpeg's aligned allocator lets the transform use its vector code.
  p->inBuf_.reset(static_cast<float*>(binding::AVMalloc(kInBytes)));
  if (!p->inBuf_) {
    // The destructor runs Close again when p goes out of scope, so Close has to bear being called
    // twice.
    p->Close();
    return base::Fail(base::Errorf("av_malloc RDFT input buffer ({} bytes) failed", kInBytes));
  }
  p->outBuf_.reset(static_cast<AVComplexFloat*>(binding::AVMalloc(kOutBytes)));
  if (!p->outBuf_) {
    p->Close();
    return base::Fail(base::Errorf("av_malloc RDFT output buffer ({} bytes) failed", kOutBytes));
  }
  // Some FFmpeg versions never write the Nyquist bin's imaginary part: it must read as 0.
  std::memset(p->outBuf_.get(), 0, kOutBytes);
  return p;
}

Processor::~Processor() { Close(); }

void Processor::Close() {
  binding::AVTxUninit(ctx_);
  // The null pointer is what ProcessChunk tests to know that the buffers are gone.
  fn_ = nullptr;
  inBuf_.reset();
  outBuf_.reset();
}

// The result refers to the processor's own storage and is overwritten by the next call; copy what
// must outlast it.
const Spectrum& Processor::ProcessChunk(std::span<const double> samples) {
  if (fn_ == nullptr) {  // closed: silence rather than a call through a null transform
    spectrum_.fill(0.0f);
    return spectrum_;
  }
  const size_t n = std::min(samples.size(), kFFTSize);
  float* in = inBuf_.get();
  for (size_t j = 0; j < n; ++j) in[j] = static_cast<float>(samples[j] * hanningWindow_[j]);
  // The buffer still holds the last chunk, so a short one needs its tail cleared. Its samples meet
  // just the start of the Hann window, which isn't shrunk to fit.
  std::fill(in + n, in + kFFTSize, 0.0f);
  binding::AVTxCall(fn_, ctx_.get(), outBuf_.get(), in, sizeof(float));
  const AVComplexFloat* out = outBuf_.get();
  for (size_t j = 0; j < kNumBins; ++j) {
    // Real and imaginary parts alternate, bin j at 2j and 2j + 1, as binRawMagnitudes reads them.
    spectrum_[2 * j] = out[j].re;
    spectrum_[2 * j + 1] = out[j].im;
  }
  return spectrum_;
}

void binRawMagnitudes(const Spectrum& spectrum, std::span<double, kNumBars> bars) {
  for (size_t i = 0; i < kNumBars; ++i) {
    double sum = 0.0;
    for (size_t j = kBinsPerBar * i; j < kBinsPerBar * (i + 1); ++j) {
      // Squares of widened floats cannot overflow a double, so this is hypot without its cost.
      const double re = spectrum[2 * j];
      const double im = spectrum[2 * j + 1];
      sum += std::sqrt(re * re + im * im);
    }
    // 0.0625 is 1/16, which makes the sum the mean of the band's 16 bins.
    bars[i] = sum * 0.0625;
  }
}

void BinFFT(const Spectrum& spectrum, std::span<double, kNumBars> bars, double sensitivity,
            double baseScale) {
  binRawMagnitudes(spectrum, bars);
  for (double& b : bars) {
    const double v = (b * baseScale) * sensitivity;
    // The factor is 1/ln 10, so this is log10(9v + 1): 0 stays 0, 1 stays 1, and quiet values are
    // lifted, 0.1 to about 0.28. The cut-off makes a small jump, from 0 to about 0.037 at v =
    // 0.01.
    b = v < 0.01 ? 0.0 : 0.4342944819032518 * std::log(9.0 * v + 1.0);
  }
}

// With 64 bands, src[0] lands on 31 and 32 and src[31] on 0 and 63; bands 32 and up are dropped.
// The spans must not overlap, as dst is written while src is still read.
void RearrangeFrequenciesCenterOut(std::span<const double> src, std::span<double> dst) {
  const size_t half = std::min(src.size() / 2, dst.size() / 2);
  for (size_t i = 0; i < half; ++i) {
    dst[half - 1 - i] = src[i];
    dst[half + i] = src[i];
  }
}

// Moves by the full hop even when only count samples are valid, and pads the rest with zeros:
// window 1 2 3 4 with hop 5 6 and count 1 becomes 3 4 5 0.
void SlideFFTWindow(std::span<double> window, std::span<const double> hop, size_t count) {
  const size_t w = window.size();
  const size_t h = hop.size();
  const size_t n = std::min(count, h);
  if (h < w) {
    // Source and target overlap when the hop is under half the window, hence memmove.
    std::memmove(window.data(), window.data() + h, (w - h) * sizeof(double));
    std::copy_n(hop.begin(), n, window.begin() + static_cast<std::ptrdiff_t>(w - h));
    std::fill(window.begin() + static_cast<std::ptrdiff_t>(w - h + n), window.end(), 0.0);
  } else if (n < w) {
    std::copy_n(hop.begin(), n, window.begin());
    std::fill(window.begin() + static_cast<std::ptrdiff_t>(n), window.end(), 0.0);
  } else {
    // More valid samples than fit: the newest w are kept.
    std::copy_n(hop.begin() + static_cast<std::ptrdiff_t>(n - w), w, window.begin());
  }
}

}  // namespace audio
