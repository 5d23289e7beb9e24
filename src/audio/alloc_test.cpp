// Shows that the per-frame loops allocate nothing: every operator new of this test program is
// counted, and a loop's count must not grow with the number of frames it runs.

#include <gtest/gtest.h>

#include "audio/analysis.h"
#include "audio/bars.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace audio {
namespace {

TEST(AllocationTest, ProcessBarsAllocatesNothing) {
  auto fft = NewProcessor();
  ASSERT_TRUE(fft.has_value());
  BarState bars;
  std::vector<double> window(kFFTSize);
  for (size_t i = 0; i < window.size(); ++i)
    window[i] = std::sin(0.01 * static_cast<double>(i * i));
  const long before = testsupport::Allocations();
  for (int frame = 0; frame < 1000; ++frame) bars.processBars(**fft, window, 0.01);
  EXPECT_EQ(testsupport::Allocations() - before, 0);
}

TEST(AllocationTest, AnalysisAllocatesTheSameForAnyLength) {
  testsupport::TempDir dir;
  testsupport::WriteWav16(dir.File("short.wav"), 44100, 1, testsupport::Sine(44100, 2.0, 440.0));
  testsupport::WriteWav16(dir.File("long.wav"), 44100, 1, testsupport::Sine(44100, 20.0, 440.0));
  int calls = 0;
  auto count = [&](const std::string& path) {
    const long before = testsupport::Allocations();
    auto p = AnalyzeAudio(
        path, [&](int, std::span<const double>, base::Duration, double, double) { ++calls; });
    EXPECT_TRUE(p.has_value());
    return testsupport::Allocations() - before;
  };
  (void)count(dir.File("short.wav"));  // one-time set-up (shared error values) out of the way
  const long shortRun = count(dir.File("short.wav"));
  const long longRun = count(dir.File("long.wav"));
  EXPECT_GT(calls, 200);
  // Ten times the frames, not one allocation more.
  EXPECT_EQ(longRun, shortRun);
}

}  // namespace
}  // namespace audio
