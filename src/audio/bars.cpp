/*
 * Turns a window of samples into bar heights, one video frame per call of processBars. The band
 * values go through rawBars in place: binned with the last frame's gain, softened, scaled to
 * pixels, then used as spring targets, so the order of the steps matters. The gain and the spring
 * positions and velocities live on between frames; the other bar values are worked out anew.
 */
#include "audio/bars.h"

#include <algorithm>
#include <cmath>

#include "base/video_format.h"

namespace audio {

namespace {
constexpr double kBarSpringFrequency = 6.0;
constexpr double kBarSpringDamping = 1.0;
constexpr double kSensitivityFloor = 0.05;
constexpr double kSensitivityCeiling = 2.0;
}  // namespace

BarState::BarState() {
  barSprings.fill(
      spring::NewSpring(spring::FPS(base::kVideoFPS), kBarSpringFrequency, kBarSpringDamping));
}

void BarState::processBars(Processor& fft, std::span<const double> window, double baseScale) {
  const Spectrum& spectrum = fft.ProcessChunk(window.first(std::min(window.size(), kFFTSize)));
  // The gain left by the previous frame.
  BinFFT(spectrum, rawBars, sensitivity, baseScale);
  applySensitivity();
  scaleBars();
  applySpringDynamics(kBarCeiling);
  RearrangeFrequenciesCenterOut(barOut, displayBars);
}

void BarState::applySensitivity() {
  bool loud = false;
  for (double& v : rawBars) {
    if (v > 1.0) {
      // An excess d becomes d·e^-d, which peaks at v = 2.0 with about 1.368; louder values sink
      // back towards 1.
      v = 1.0 + (v - 1.0) * std::exp(-(v - 1.0));
      loud = true;
    }
  }
  sensitivity *= loud ? 0.985 : 1.002;
  if (sensitivity < kSensitivityFloor) sensitivity = kSensitivityFloor;
  if (sensitivity > kSensitivityCeiling) sensitivity = kSensitivityCeiling;
}

void BarState::scaleBars() {
  for (double& v : rawBars) v *= kBarPixelScale;
}

void BarState::applySpringDynamics(double ceiling) {
  for (size_t i = 0; i < kNumBars; ++i) {
    const double target = 2.0 * rawBars[i];
    if (barPositions[i] <= target) {
      barPositions[i] = target;
      barVelocities[i] = 0.0;
    } else {
      const auto [pos, vel] = barSprings[i].Update(barPositions[i], barVelocities[i], target);
      barPositions[i] = pos;
      barVelocities[i] = vel;
      if (barPositions[i] < 0.0) {
        barPositions[i] = 0.0;
        barVelocities[i] = 0.0;
      }
    }
    // Only the drawn height is softened: the spring stays at 310 while about 212 is shown.
    double h = barPositions[i];
    if (h > ceiling) h = ceiling + (h - ceiling) * std::exp(-(h - ceiling) / ceiling);
    barOut[i] = h;
  }
}

}  // namespace audio
