/*
 * Checks the gain and the springs on their own, then whole frames through a real FFT. The step
 * tests write rawBars, positions and velocities directly and call one method; the frame tests feed
 * synthetic tones to processBars and look at displayBars. Expected values come from numbers
 * written out here, such as 155 pixels and a 1/30 s frame, so changing the constants in the code
 * means reworking them.
 */
#include "audio/bars.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace audio {
namespace {

// Repeats the soft ceiling of applySpringDynamics with its own literals, so a change there shows
// up as a failure.
double ceilingOf(double h) {
  return h > 155.0 ? 155.0 + (h - 155.0) * std::exp(-(h - 155.0) / 155.0) : h;
}

TEST(BarStateTest, StartsAtRestWithTheVideoSpring) {
  BarState b;
  EXPECT_EQ(b.sensitivity, 1.0);
  // Spring frequency 6.0 times a frame of 1/30 s gives 0.2; the critically damped step has 1 + 0.2
  // and 1 − 0.2 as factors of e^-0.2.
  const double e = std::exp(-0.2);
  for (const spring::Spring& s : b.barSprings) {
    EXPECT_NEAR(s.posPosCoef, 1.2 * e, 1e-12);
    EXPECT_NEAR(s.posVelCoef, e / 30.0, 1e-12);
    EXPECT_NEAR(s.velPosCoef, -1.2 * e, 1e-12);
    EXPECT_NEAR(s.velVelCoef, 0.8 * e, 1e-12);
  }
}

TEST(BarStateTest, SensitivitySoftensAndAdjustsTheGain) {
  struct Row {
    const char* name;
    double value;
    double wantValue;
    double wantFactor;
  };
  const Row rows[] = {
      {"quiet", 0.5, 0.5, 1.002},
      {"exactly one is not loud", 1.0, 1.0, 1.002},
      {"slightly above one", 1.000001, 1.0 + 0.000001 * std::exp(-0.000001), 0.985},
      {"two reaches the softest peak", 2.0, 1.0 + 1.0 / M_E, 0.985},
      {"far above returns towards one", 10.0, 1.0 + 9.0 * std::exp(-9.0), 0.985},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BarState b;
    b.rawBars.fill(0.2);
    b.rawBars[63] = row.value;  // the bands that are never shown still count
    b.applySensitivity();
    EXPECT_DOUBLE_EQ(b.rawBars[63], row.wantValue);
    EXPECT_EQ(b.rawBars[0], 0.2);
    // The gain starts at 1.0, so after one call it equals the factor itself.
    EXPECT_DOUBLE_EQ(b.sensitivity, row.wantFactor);
  }
}

TEST(BarStateTest, SensitivityStaysWithinItsBounds) {
  BarState b;
  int loudFrames = 0;
  while (b.sensitivity > 0.05) {
    // Softening works in place, so 3.0 would shrink to about 1.27; refilling keeps the frames
    // alike.
    b.rawBars.fill(3.0);
    b.applySensitivity();
    ++loudFrames;
    ASSERT_GE(b.sensitivity, 0.05);
  }
  // 0.985^198 is about 0.0502, still above the floor; the next step would pass it and is clamped
  // to exactly 0.05, which ends the loop.
  EXPECT_EQ(loudFrames, 199);
  // From the floor to the ceiling takes about 1846 quiet frames.
  for (int i = 0; i < 2000; ++i) {
    b.rawBars.fill(0.0);
    b.applySensitivity();
    ASSERT_LE(b.sensitivity, 2.0);
  }
  EXPECT_EQ(b.sensitivity, 2.0);
}

TEST(BarStateTest, SpringsRiseAtOnceAndFallSmoothly) {
  BarState b;
  b.barPositions.fill(310.0);
  b.rawBars.fill(0.0);
  b.rawBars[1] = 155.0;  // target 310: equal counts as a rise
  b.rawBars[2] = 200.0;  // target 400: instant rise
  // A leftover fall speed, to show that a rise clears it.
  b.barVelocities[2] = -50.0;
  b.applySpringDynamics(155.0);

  // With target and velocity both 0, only the position coefficient 1.2·e^-0.2 acts on the 310.
  const double fall = 310.0 * 1.2 * std::exp(-0.2);
  EXPECT_NEAR(fall, 304.57, 0.005);
  EXPECT_DOUBLE_EQ(b.barPositions[0], fall);
  EXPECT_DOUBLE_EQ(b.barOut[0], ceilingOf(fall));
  EXPECT_EQ(b.barPositions[1], 310.0);
  EXPECT_EQ(b.barPositions[2], 400.0);
  EXPECT_EQ(b.barVelocities[2], 0.0);
  // The ceiling changes what is shown, not the spring.
  EXPECT_DOUBLE_EQ(b.barOut[1], 155.0 + 155.0 / M_E);
  // Past 310 the drawn height drops again: 400 is shown at about 205, below the peak of about 212.
  EXPECT_LT(b.barOut[2], 155.0 * (1.0 + 1.0 / M_E));

  // Silence: every bar falls towards 0 and never below it.
  double previous = b.barPositions[0];
  for (int frame = 0; frame < 200; ++frame) {
    b.rawBars.fill(0.0);
    b.applySpringDynamics(155.0);
    ASSERT_LE(b.barPositions[0], previous);
    ASSERT_GE(b.barPositions[0], 0.0);
    previous = b.barPositions[0];
  }
  EXPECT_LT(b.barPositions[0], 0.01);
}

TEST(BarStateTest, SpringPositionBelowZeroIsHeldAtZero) {
  BarState b;
  b.barPositions[0] = 1.0;
  // One step gives about 0.98 − 13.65 = −12.7, so the clamp has to act.
  b.barVelocities[0] = -500.0;  // overshoots 0 in one step
  b.rawBars.fill(0.0);
  b.applySpringDynamics(155.0);
  EXPECT_EQ(b.barPositions[0], 0.0);
  EXPECT_EQ(b.barVelocities[0], 0.0);
  EXPECT_EQ(b.barOut[0], 0.0);
}

std::vector<double> toneWindow(double freq, double amplitude) {
  std::vector<double> w(kFFTSize);
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = amplitude * std::sin(2 * M_PI * freq * static_cast<double>(i) / 44100.0);
  }
  return w;
}

TEST(ProcessBarsTest, FirstFrameRisesAtOnceAndIsMirrored) {
  auto fft = NewProcessor();
  ASSERT_TRUE(fft.has_value());
  std::vector<double> window = toneWindow(700.0, 0.3);
  // The 700 Hz tone lies in band 2 and this one, 0.9 radians a sample, near bin 293 in band 18, so
  // two separate shown bars rise.
  for (size_t i = 0; i < window.size(); ++i)
    window[i] += 0.2 * std::sin(0.9 * static_cast<double>(i));
  const double baseScale = 0.004;

  // The band values of this window, as BinFFT gives them with the starting gain.
  Bars want{};
  BinFFT((*fft)->ProcessChunk(window), want, 1.0, baseScale);
  // A band above 1.0 would be softened and would lower the gain; neither 310 × want nor the 1.002
  // below would then hold.
  ASSERT_LE(*std::max_element(want.begin(), want.end()), 1.0);

  BarState b;
  b.processBars(**fft, window, baseScale);
  // Positions start at 0, so the first frame is a rise straight to 2 × 155 × want.
  for (size_t i = 0; i < 32; ++i) {
    const double h = ceilingOf(310.0 * want[i]);
    EXPECT_DOUBLE_EQ(b.displayBars[31 - i], h) << "band " << i;
    EXPECT_DOUBLE_EQ(b.displayBars[32 + i], h) << "band " << i;
  }
  EXPECT_DOUBLE_EQ(b.sensitivity, 1.002);
}

TEST(ProcessBarsTest, DisplayStaysSymmetricAndBounded) {
  auto fft = NewProcessor();
  ASSERT_TRUE(fft.has_value());
  BarState b;
  const double maxHeight = 155.0 * (1.0 + 1.0 / M_E);
  for (int frame = 0; frame < 300; ++frame) {
    // Loud, then quiet, then loud again, with moving tones.
    const double amp = (frame / 50) % 2 == 0 ? 0.9 : 0.01;
    const auto window = toneWindow(200.0 + 40.0 * frame, amp);
    b.processBars(**fft, window, 0.02);
    ASSERT_GE(b.sensitivity, 0.05);
    ASSERT_LE(b.sensitivity, 2.0);
    // The equality carries the bounds checked on the left half over to the right.
    for (size_t i = 0; i < 32; ++i) {
      ASSERT_EQ(b.displayBars[31 - i], b.displayBars[32 + i]);
      ASSERT_GE(b.displayBars[i], 0.0);
      ASSERT_LE(b.displayBars[i], maxHeight + 1e-9);
    }
  }
}

}  // namespace
}  // namespace audio
