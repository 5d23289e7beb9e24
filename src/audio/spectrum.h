#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/video_format.h"
#include "binding/binding.h"

namespace audio {

// Every transform in the program is over one analysis window.
inline constexpr size_t kFFTSize = base::kWindowSamples;
inline constexpr size_t kNumBins = kFFTSize / 2 + 1;
inline constexpr size_t kNumBars = 64;

// 1025 complex bins as interleaved (real, imaginary) 32-bit pairs; bin 0 is DC, bin 1024 Nyquist.
// Magnitudes are unnormalised.
using Spectrum = std::array<float, 2 * kNumBins>;
using Bars = std::array<double, kNumBars>;

// A forward real FFT of 2048 samples with a Hann window, reusing its buffers for every call.
class Processor {
 public:
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Windows and transforms the first min(size, 2048) samples, zero-padding a short input. The
  // result is the processor's own spectrum, valid until the next call; `samples` is not changed.
  const Spectrum& ProcessChunk(std::span<const double> samples);

  // Releases the transform and its buffers; a second call does nothing.
  void Close();

 private:
  friend base::Result<std::unique_ptr<Processor>> NewProcessor();
  Processor() = default;

  std::array<double, kFFTSize> hanningWindow_{};
  Spectrum spectrum_{};
  binding::TxPtr ctx_;
  av_tx_fn fn_ = nullptr;
  binding::AVMemPtr<float> inBuf_;
  binding::AVMemPtr<AVComplexFloat> outBuf_;
};

base::Result<std::unique_ptr<Processor>> NewProcessor();

// The mean magnitude of each of 64 bands of 16 bins (band i: bins 16i..16i+15).
void binRawMagnitudes(const Spectrum& spectrum, std::span<double, kNumBars> bars);

// The bands scaled by baseScale and sensitivity and compressed to log10(1 + 9v); values below
// 0.01 are silenced.
void BinFFT(const Spectrum& spectrum, std::span<double, kNumBars> bars, double sensitivity,
            double baseScale);

// Mirrored screen order: the first half of `src` from the middle of `dst` outwards both ways.
void RearrangeFrequenciesCenterOut(std::span<const double> src, std::span<double> dst);

// Advances `window` in place by the whole hop, taking the first `count` samples of `hop` as new
// and the rest of the hop as silence.
void SlideFFTWindow(std::span<double> window, std::span<const double> hop, size_t count);

}  // namespace audio
