#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "platform/spring/spring.h"

namespace ui {

// Tick interval of the live view in seconds, the time step of the spectrum springs.
inline constexpr double springDelta = 0.06;

// Eighth blocks U+2581..U+2588, lowest first.
inline constexpr std::array<char32_t, 8> blockGlyphs = {U'\u2581', U'\u2582', U'\u2583', U'\u2584',
                                                        U'\u2585', U'\u2586', U'\u2587', U'\u2588'};

// The terminal spectrum's bars: one critically damped spring per bar, moved a step per tick
// toward the bar heights of the latest progress message. The three vectors keep their length.
struct spectrumState {
  std::vector<spring::Spring> springs;
  std::vector<double> positions;
  std::vector<double> velocities;

  // One spring step for every bar; bars without a target fall toward 0, extra targets are
  // ignored.
  void advance(std::span<const double> targets);
};

// n bars at rest at 0.
spectrumState newSpectrumState(int n);

// Two rows of exactly `width` cells (top row, "\n", bottom row), the positions normalised to the
// tallest and sampled across the width; empty when positions is empty or width is 0 or less.
std::string renderSpectrum(std::span<const double> positions, int width);

// One row of glyphs for normalised values: row 0 is the top row, any other the bottom row.
std::string spectrumRow(int row, std::span<const double> values);

// What one cell of a spectrum row shows. An unstyled cell is a plain blank.
struct RowGlyph {
  char32_t glyph;
  int colorIndex;  // into the fire spectrum
  bool styled;
  friend bool operator==(const RowGlyph&, const RowGlyph&) = default;
};
RowGlyph rowGlyph(int row, double v);

// Colour index 0..n-1 for a normalised value (square-root scale); 0 for v <= 0.
int colorClamp(int n, double v);

// Glyph index 0..7 for a fraction 0..1.
int blockClamp(double f);

}  // namespace ui
