/*
 * Turns bar heights into two rows of coloured block glyphs for a terminal, and eases those heights
 * toward their targets with one spring per bar. The animation state and the renderer are
 * independent: a caller advances the state, then passes heights to renderSpectrum. That function
 * divides by the tallest, samples one height per column and has appendRow write the top and bottom
 * rows, where rowGlyph picks each cell's glyph and colour through the two clamps.
 */
#include "ui/spectrum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "platform/style/sgr.h"
#include "theme/theme.h"

namespace ui {
namespace {

// With springDelta this gives 15 * 0.06 = 0.9 per step, which sets how far a bar moves each tick.
constexpr double kAngularFrequency = 15;
constexpr double kDamping = 1;  // critically damped

constexpr int kTopRow = 0;

// UTF-8 of one of the block glyphs U+2581..U+2588 (all three bytes long).
void appendGlyph(std::string& out, char32_t cp) {
  // The three-byte form carries 4, 6 and 6 bits, so U+2581 becomes E2 96 81.
  out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

constexpr int kFireColors = 16;

// The foreground sequence of each fire-spectrum colour, made once.
const std::array<std::string, kFireColors>& fireForegrounds() {
  static const std::array<std::string, kFireColors> sequences = [] {
    std::array<std::string, kFireColors> out;
    for (int i = 0; i < kFireColors; ++i) {
      // If the theme has fewer than 16 colours the last one repeats, so every index from
      // colorClamp has a sequence.
      const size_t k = std::min(static_cast<size_t>(i), theme::FireSpectrum.size() - 1);
      out[static_cast<size_t>(i)] = style::sgr::Fg(style::ToColor(theme::FireSpectrum[k]));
    }
    return out;
  }();
  return sequences;
}

void appendRow(std::string& out, int row, std::span<const double> values) {
  const auto& fire = fireForegrounds();
  for (double v : values) {
    const RowGlyph g = rowGlyph(row, v);
    if (!g.styled) {
      out.push_back(' ');
      continue;
    }
    out.append(fire[static_cast<size_t>(g.colorIndex)]);
    appendGlyph(out, g.glyph);
    out.append(style::sgr::Reset());
  }
}

}  // namespace

spectrumState newSpectrumState(int n) {
  // A negative n gives a state without bars instead of a huge unsigned size.
  const size_t count = static_cast<size_t>(std::max(n, 0));
  const spring::Spring s = spring::NewSpring(springDelta, kAngularFrequency, kDamping);
  return spectrumState{std::vector<spring::Spring>(count, s), std::vector<double>(count, 0.0),
                       std::vector<double>(count, 0.0)};
}

void spectrumState::advance(std::span<const double> targets) {
  for (size_t i = 0; i < springs.size(); ++i) {
    const double target = i < targets.size() ? targets[i] : 0.0;
    // Both old values go into Update before tie overwrites them.
    std::tie(positions[i], velocities[i]) = springs[i].Update(positions[i], velocities[i], target);
  }
}

int blockClamp(double f) {
  const double scaled = f * 7;
  // Compare before converting: a NaN or huge value must not reach the integer conversion.
  if (!(scaled > 0)) return 0;
  if (scaled >= 7) return 7;
  return static_cast<int>(scaled);
}

int colorClamp(int n, double v) {
  if (n <= 0) return 0;
  // Negative and NaN values skip the root and end as 0 below; 0.25 gives 0.5 * 15 = 7.5, so index
  // 7 of 16.
  const double s = v > 0 ? std::sqrt(v) : v;
  const double scaled = s * (n - 1);
  if (!(scaled > 0)) return 0;
  if (scaled >= n - 1) return n - 1;
  return static_cast<int>(scaled);
}

RowGlyph rowGlyph(int row, double v) {
  const int color = colorClamp(kFireColors, v);
  if (row == kTopRow) {
    // The top row shows only what exceeds one half: 0.75 leaves 0.25, doubled to 0.5, glyph index
    // 3.
    if (!(v > 0.5)) return {U' ', 0, false};
    return {blockGlyphs[static_cast<size_t>(blockClamp(2 * (v - 0.5)))], color, true};
  }
  if (v >= 0.5) return {blockGlyphs[7], color, true};
  return {blockGlyphs[static_cast<size_t>(blockClamp(2 * v))], color, true};
}

std::string spectrumRow(int row, std::span<const double> values) {
  std::string out;
  appendRow(out, row, values);
  return out;
}

std::string renderSpectrum(std::span<const double> positions, int width) {
  if (positions.empty() || width <= 0) return {};
  double m = *std::max_element(positions.begin(), positions.end());
  // Avoids 0 / 0 when the tallest bar is 0.
  if (m == 0) m = 1;

  const int64_t count = static_cast<int64_t>(positions.size());
  // Columns sample single positions; a small stack buffer covers every width the view uses.
  constexpr int kStackColumns = 256;
  double stackValues[kStackColumns];
  std::vector<double> heapValues;
  double* values = stackValues;
  if (width > kStackColumns) {
    heapValues.resize(static_cast<size_t>(width));
    values = heapValues.data();
  }
  for (int j = 0; j < width; ++j) {
    // For 64 positions over 5 columns this picks 0, 12, 25, 38 and 51; the 64-bit count keeps the
    // product from overflowing int.
    const int64_t k = std::min(count * j / width, count - 1);
    values[j] = positions[static_cast<size_t>(k)] / m;
  }
  const std::span<const double> row(values, static_cast<size_t>(width));

  std::string out;
  // About 25 bytes per styled cell.
  out.reserve(static_cast<size_t>(width) * 2 * 26 + 1);
  appendRow(out, kTopRow, row);
  out.push_back('\n');
  appendRow(out, 1, row);
  return out;
}

}  // namespace ui
