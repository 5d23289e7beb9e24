#pragma once

#include <array>
#include <span>

#include "audio/spectrum.h"
#include "platform/spring/spring.h"

namespace audio {

// A band value of 1.0 is this many pixels; the soft ceiling of the springs is the same figure.
inline constexpr double kBarPixelScale = 155.0;
inline constexpr double kBarCeiling = 155.0;

// The bar state of pass 2, carried from frame to frame: the automatic gain and one critically
// damped spring per bar. Made once; stepping it allocates nothing.
struct BarState {
  BarState();

  // One video frame: the spectrum of `window` (its first 2048 samples) becomes displayBars.
  void processBars(Processor& fft, std::span<const double> window, double baseScale);
  // Softens values above 1.0 and lowers the gain while they occur; otherwise raises it slowly.
  void applySensitivity();
  // Rises are instant, falls follow the spring; heights above `ceiling` are softened.
  void applySpringDynamics(double ceiling);
  void scaleBars();

  double sensitivity = 1.0;
  Bars rawBars{};
  std::array<spring::Spring, kNumBars> barSprings;
  Bars barPositions{};  // in pixels of the doubled scale
  Bars barVelocities{};
  Bars barOut{};       // frequency order, band 0 lowest
  Bars displayBars{};  // screen order, lowest band in the middle
};

}  // namespace audio
