/*
 * Checks the FFT processor against a directly summed DFT, and the band, mirroring and sliding
 * helpers against values worked out by hand. The processor tests share one pattern: build a
 * processor, push a signal through ProcessChunk, and read the returned spectrum before the next
 * call overwrites it. The helper tests need no processor; they build a spectrum or sample ramp
 * whose values reveal where each output came from. Outputs are often pre-filled with a marker so
 * that an element left unwritten shows up.
 */
#include "audio/spectrum.h"

#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace audio {
namespace {

// Records the failure and returns null rather than aborting, since ASSERT macros need a void
// function. Callers must therefore check the pointer before using it.
std::unique_ptr<Processor> newProcessor() {
  auto p = NewProcessor();
  if (!p) ADD_FAILURE() << p.error().Text();
  return p ? std::move(*p) : nullptr;
}

// The symmetric form: dividing by 2047 makes both ends, i = 0 and i = 2047, zero and puts the peak
// at 1023.5, between two samples.
double hann(size_t i) {
  return 0.5 * (1.0 - std::cos(2.0 * M_PI * static_cast<double>(i) / 2047.0));
}

// A plain DFT of the Hann-windowed, zero-padded input, for comparison.
std::vector<std::complex<double>> referenceSpectrum(const std::vector<double>& x) {
  std::vector<std::complex<double>> out(kNumBins);
  for (size_t k = 0; k < kNumBins; ++k) {
    std::complex<double> sum = 0;
    // Stopping at the shorter length covers both odd cases: 3000 samples are cut to 2048, and the
    // padding after 1000 samples would add nothing to the sum.
    for (size_t j = 0; j < std::min(x.size(), kFFTSize); ++j) {
      // Reducing k * j as an integer keeps the angle within one turn, so no precision is lost on
      // large products. For k = 1024, j = 3 the product 3072 becomes 1024, an angle of -pi.
      const double angle = -2.0 * M_PI * static_cast<double>(k * j % kFFTSize) / kFFTSize;
      sum += x[j] * hann(j) * std::polar(1.0, angle);
    }
    out[k] = sum;
  }
  return out;
}

TEST(ProcessorTest, MatchesAWindowedDFT) {
  auto p = newProcessor();
  ASSERT_TRUE(p);
  struct Row {
    const char* name;
    size_t length;
  };
  // A full window, and a short one that must be zero-padded.
  for (const Row& row : {Row{"full", 2048}, Row{"short", 1000}, Row{"long", 3000}}) {
    SCOPED_TRACE(row.name);
    std::vector<double> x(row.length);
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = 0.6 * std::sin(0.05 * static_cast<double>(i)) +
             0.3 * std::cos(1.3 * static_cast<double>(i)) + 0.1;
    }
    const std::vector<double> before = x;
    const Spectrum& s = p->ProcessChunk(x);
    EXPECT_EQ(x, before);
    const auto want = referenceSpectrum(x);
    EXPECT_EQ(s[2 * 1024 + 1], 0.0f);  // the Nyquist bin of a real input is real
    for (size_t k = 0; k < kNumBins; ++k) {
      // The tolerance is absolute and the bins are unnormalised: a sine of amplitude 0.6 can reach
      // about 0.6 * 1023.5 / 2 = 307, held in 32-bit floats.
      ASSERT_NEAR(s[2 * k], want[k].real(), 2e-3) << "bin " << k;
      ASSERT_NEAR(s[2 * k + 1], want[k].imag(), 2e-3) << "bin " << k;
    }
  }
}

TEST(ProcessorTest, WindowEndsAreZeroAndCentreIsLargest) {
  auto p = newProcessor();
  ASSERT_TRUE(p);
  // An impulse at position i makes every bin's magnitude the Hann coefficient w[i].
  auto coefficient = [&](size_t i) {
    std::vector<double> x(kFFTSize, 0.0);
    x[i] = 1.0;
    const Spectrum& s = p->ProcessChunk(x);
    // Bin 7 is an arbitrary pick, because an impulse has the same magnitude in every bin.
    return std::hypot(s[2 * 7], s[2 * 7 + 1]);
  };
  EXPECT_EQ(coefficient(0), 0.0);
  EXPECT_EQ(coefficient(2047), 0.0);
  const double mid = coefficient(1023);
  EXPECT_NEAR(coefficient(1024), mid, 1e-6);
  // The peak falls between samples 1023 and 1024, so both sit just under 1, at about 0.9999994.
  EXPECT_LT(mid, 1.0);
  EXPECT_GT(mid, 0.99999);
  EXPECT_LT(coefficient(1022), mid);
}

TEST(ProcessorTest, SilenceGivesZeros) {
  auto p = newProcessor();
  ASSERT_TRUE(p);
  const std::vector<double> x(kFFTSize, 0.0);
  const Spectrum& s = p->ProcessChunk(x);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](float v) { return v == 0.0f; }));
  Bars bars;
  // A non-zero fill shows whether BinFFT writes the silent bands too.
  bars.fill(9.0);
  BinFFT(s, bars, 2.0, 1.0);
  EXPECT_TRUE(std::all_of(bars.begin(), bars.end(), [](double v) { return v == 0.0; }));
  p->Close();
  p->Close();
  std::vector<double> loud(kFFTSize, 0.9);
  const Spectrum& closed = p->ProcessChunk(loud);
  EXPECT_TRUE(std::all_of(closed.begin(), closed.end(), [](float v) { return v == 0.0f; }));
}

TEST(BinTest, RawMagnitudesAreBandMeans) {
  Spectrum s{};
  for (size_t j = 80; j < 96; ++j) {  // every bin of band 5
    s[2 * j] = 3.0f;
    s[2 * j + 1] = -4.0f;
  }
  s[2 * 112 + 1] = -8.0f;  // one bin of band 7
  s[2 * 1024] = 1e6f;      // the Nyquist bin belongs to no band
  Bars bars;
  // Empty bands must be overwritten with 0, not skipped.
  bars.fill(-1.0);
  binRawMagnitudes(s, bars);
  for (size_t i = 0; i < kNumBars; ++i) {
    // Band 5 holds 16 bins of magnitude hypot(3, 4) = 5, so its mean is 5. Band 7 has a single 8
    // among 16 bins, giving 8 / 16 = 0.5.
    const double want = i == 5 ? 5.0 : i == 7 ? 0.5 : 0.0;
    EXPECT_DOUBLE_EQ(bars[i], want) << "band " << i;
  }
}

TEST(BinTest, BinFFTScalesAndCompresses) {
  struct Row {
    const char* name;
    double magnitude, baseScale, sensitivity, want;
  };
  // With every band mean equal to the magnitude, v is magnitude * baseScale * sensitivity. For
  // 0.425 * 2 that is 0.85, and 1.0 gives log10(10) = 1. Exactly 0.01 is kept, as the cut is
  // strictly below it.
  const Row rows[] = {
      {"full scale", 1.0, 1.0, 1.0, 1.0},
      {"threshold kept", 1.0, 0.01, 1.0, std::log10(1.09)},
      {"under threshold silenced", 1.0, 0.0099999, 1.0, 0.0},
      {"sensitivity multiplies", 1.0, 0.425, 2.0, std::log10(1 + 9 * 0.85)},
      {"no base scale", 1000.0, 0.0, 1.0, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Spectrum s{};
    for (size_t j = 0; j < 16 * kNumBars; ++j) s[2 * j] = static_cast<float>(row.magnitude);
    Bars bars{};
    BinFFT(s, bars, row.sensitivity, row.baseScale);
    for (double b : bars) EXPECT_NEAR(b, row.want, 1e-12);
  }
}

TEST(RearrangeTest, LowestBandInTheMiddle) {
  std::vector<double> src(64);
  std::iota(src.begin(), src.end(), 0.0);
  std::vector<double> dst(64, -1.0);
  RearrangeFrequenciesCenterOut(src, dst);
  // Expects 31..0 followed by 0..31; the upper half of the source, 32..63, does not appear.
  std::vector<double> want;
  for (int i = 31; i >= 0; --i) want.push_back(i);
  for (int i = 0; i <= 31; ++i) want.push_back(i);
  EXPECT_EQ(dst, want);
}

TEST(SlideTest, AdvancesByTheWholeHop) {
  struct Row {
    const char* name;
    size_t hop, count;
    size_t keptOld;  // old samples kept in front (taken from the end of the old window)
    size_t zeros;    // zeros at the end
  };
  // A hop of 1470 keeps 2048 - 1470 = 578 old samples, and a read of 500 leaves 1470 - 500 = 970
  // zeros. A hop of at least a window keeps nothing old.
  const Row rows[] = {
      {"full hop", 1470, 1470, 578, 0},
      {"short hop", 1470, 500, 578, 970},
      {"empty hop", 1470, 0, 578, 1470},
      {"hop of a window", 2048, 2048, 0, 0},
      {"hop longer than the window", 2205, 2205, 0, 0},
      {"short read of a long hop", 2205, 1000, 0, 1048},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> window(kFFTSize);
    // The two ramps do not overlap, so a value tells whether it came from the old window or from
    // the hop, and from which position.
    std::iota(window.begin(), window.end(), 0.0);
    std::vector<double> hop(row.hop);
    std::iota(hop.begin(), hop.end(), 10000.0);
    const std::vector<double> hopBefore = hop;
    SlideFFTWindow(window, hop, row.count);

    std::vector<double> want;
    for (size_t i = 0; i < row.keptOld; ++i)
      want.push_back(static_cast<double>(kFFTSize - row.keptOld + i));
    const size_t fresh = kFFTSize - row.keptOld - row.zeros;
    // When the hop outgrows the window, its newest samples are the ones kept.
    const size_t skip = row.count > fresh ? row.count - fresh : 0;
    // For the 2205-sample hop, skip is 2205 - 2048 = 157, so the expected window starts at 10157.
    for (size_t i = 0; i < fresh; ++i) want.push_back(10000.0 + static_cast<double>(skip + i));
    want.resize(kFFTSize, 0.0);
    EXPECT_EQ(window, want);
    EXPECT_EQ(hop, hopBefore);
  }
}

}  // namespace
}  // namespace audio
