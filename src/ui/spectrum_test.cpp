/*
 * Checks the spectrum from its clamps up to whole rendered strings, then the spring state behind
 * it. Expected cells are built with the same style calls and palette that the renderer uses, so
 * the tests pin glyphs, colour indices and layout without spelling out escape sequences. The
 * spring tests compare a single step with the closed-form solution and then check the long-run
 * result.
 */
#include "ui/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/style/sgr.h"
#include "platform/style/style.h"
#include "theme/theme.h"

namespace ui {
namespace {

// Indexes the palette directly, without the renderer's clamp, so i must be below its size.
std::string fire(int i) {
  return style::sgr::Fg(style::ToColor(theme::FireSpectrum[static_cast<size_t>(i)]));
}

// A styled block glyph exactly as a spectrum row writes it.
std::string cell(const char* glyph, int color) {
  return fire(color) + glyph + std::string(style::sgr::Reset());
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The values sit between steps to show truncation: 0.01 gives 0.1 * 15 = 1.5, so 1, and 0.5 gives
// about 10.6, so 10. With two colours, 0.99 still yields 0 because only a full value reaches the
// last index.
TEST(SpectrumClamps, ColorClamp) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    int n;
    double v;
    int want;
  } cases[] = {
      {16, 0.25, 7}, {16, 1, 15},  {16, 0, 0},    {16, -1, 0},  {16, 4, 15},
      {16, 0.01, 1}, {16, nan, 0}, {16, 0.5, 10}, {2, 0.99, 0}, {2, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colorClamp(c.n, c.v), c.want) << "n=" << c.n << " v=" << c.v;
  }
}

// The first step lies at 1/7: 0.142 * 7 = 0.994 stays at 0, while 0.143 * 7 = 1.001 reaches 1.
TEST(SpectrumClamps, BlockClamp) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double f;
    int want;
  } cases[] = {
      {0, 0}, {0.142, 0}, {0.143, 1}, {0.5, 3}, {0.99, 6}, {1, 7}, {2, 7}, {-0.5, 0}, {nan, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blockClamp(c.f), c.want) << "f=" << c.f;
  }
}

// At 0.5 the rows meet: the bottom is already full and the top still blank. Zero and negative
// values keep the lowest glyph in the bottom row, so a silent bar still shows.
TEST(SpectrumClamps, RowGlyph) {
  constexpr int kTop = 0;
  constexpr int kBottom = 1;
  const struct {
    int row;
    double v;
    RowGlyph want;
  } cases[] = {
      {kBottom, 0, {U'\u2581', 0, true}},
      {kBottom, -0.3, {U'\u2581', 0, true}},
      {kBottom, 0.3, {U'\u2585', 8, true}},   // 0.6 x 7 = 4.2
      {kBottom, 0.5, {U'\u2588', 10, true}},  // exactly half fills the bottom row
      {kBottom, 0.75, {U'\u2588', 12, true}},
      {kBottom, 1, {U'\u2588', 15, true}},
      {kTop, 0, {U' ', 0, false}},
      {kTop, 0.5, {U' ', 0, false}},
      {kTop, 0.75, {U'\u2584', 12, true}},  // the colour follows the whole value
      {kTop, 1, {U'\u2588', 15, true}},
      {2, 0.75, {U'\u2588', 12, true}},  // any row but 0 is the bottom row
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rowGlyph(c.row, c.v), c.want) << "row=" << c.row << " v=" << c.v;
  }
}

// The blanks are compared as bare spaces, so this also fails if the top row writes colour
// sequences around empty cells.
TEST(RenderSpectrum, AllZeroIsLowestGlyphsUnderBlanks) {
  const std::vector<double> positions(64, 0.0);
  EXPECT_EQ(renderSpectrum(positions, 5),
            std::string(5, ' ') + "\n" + repeat(cell("\u2581", 0), 5));
}

TEST(RenderSpectrum, EmptyForNoPositionsOrNoWidth) {
  const std::vector<double> positions = {1, 2, 3};
  EXPECT_EQ(renderSpectrum(positions, 0), "");
  EXPECT_EQ(renderSpectrum({}, 74), "");
}

// With a single position every column samples index 0, and 37.5 / 37.5 = 1 fills both rows
// whatever the height's size.
TEST(RenderSpectrum, OnePositionFillsEveryColumn) {
  const std::vector<double> tall = {37.5};
  const std::string full = repeat(cell("\u2588", 15), 7);
  EXPECT_EQ(renderSpectrum(tall, 7), full + "\n" + full);
  const std::vector<double> zero = {0};
  EXPECT_EQ(renderSpectrum(zero, 3), "   \n" + repeat(cell("\u2581", 0), 3));
}

TEST(RenderSpectrum, SamplesSinglePositionsNormalisedToTallest) {
  // Four positions over six columns sample 0, 0, 1, 2, 2, 3.
  const std::vector<double> positions = {0, 20, 40, 60};
  // The heights normalise to 0, 1/3, 2/3 and 1. In the top row 2/3 leaves 1/6, doubled to 1/3, and
  // 7/3 truncates to index 2; in the bottom row 1/3 doubles to 2/3, and 14/3 truncates to index 4.
  const std::string got = renderSpectrum(positions, 6);
  EXPECT_EQ(style::StripAnsi(got),
            "   \u2583\u2583\u2588\n"
            "\u2581\u2581\u2585\u2588\u2588\u2588");
}

TEST(RenderSpectrum, NegativeMaximumIsUsedUnchanged) {
  // -1 / -1 and -2 / -1: both columns read as at least full height.
  const std::vector<double> positions = {-1, -2};
  // The second column's value is 2, so the glyph and the colour both stop at their highest index.
  const std::string full = repeat(cell("\u2588", 15), 2);
  EXPECT_EQ(renderSpectrum(positions, 2), full + "\n" + full);
}

TEST(RenderSpectrum, RowsAreExactlyTheWidth) {
  std::vector<double> positions(64);
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<double>(i % 9);
  // The widths cover fewer columns than positions, more columns than positions, and more than the
  // 256 that fit the stack buffer.
  for (int width : {10, 74, 300}) {
    const std::string got = renderSpectrum(positions, width);
    const size_t nl = got.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(got.find('\n', nl + 1), std::string::npos);
    // Measured in terminal cells, since colour sequences and three-byte glyphs make the byte
    // length larger.
    EXPECT_EQ(style::Width(got.substr(0, nl)), width);
    EXPECT_EQ(style::Width(got.substr(nl + 1)), width);
  }
}

TEST(SpectrumState, NewStateIsAtRest) {
  const spectrumState s = newSpectrumState(64);
  EXPECT_EQ(s.springs.size(), 64u);
  EXPECT_EQ(s.positions, std::vector<double>(64, 0.0));
  EXPECT_EQ(s.velocities, std::vector<double>(64, 0.0));
}

TEST(SpectrumState, OneStepFromRestMatchesCriticalDamping) {
  spectrumState s = newSpectrumState(3);
  // Angular frequency 15 times the 0.06 step is 0.9. From rest, a critically damped spring covers
  // 1 - (1 + 0.9) * e of the way to its target, and its speed is 15 * 15 * 0.06 = 13.5 times e
  // times the target.
  const double e = std::exp(-0.9);
  const std::vector<double> targets = {10, -4, 0};
  s.advance(targets);
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_NEAR(s.positions[i], targets[i] * (1 - 1.9 * e), 1e-12) << i;
    EXPECT_NEAR(s.velocities[i], 13.5 * e * targets[i], 1e-12) << i;
  }
}

TEST(SpectrumState, MissingTargetsFallToZeroAndExtraOnesAreIgnored) {
  spectrumState s = newSpectrumState(2);
  // Velocities stay 0, so the first bar has no reason to move while the second is pulled down by
  // its missing target.
  s.positions = {5, 5};
  const std::vector<double> one = {5};
  s.advance(one);
  EXPECT_DOUBLE_EQ(s.positions[0], 5);  // already at its target
  EXPECT_LT(s.positions[1], 5);         // falls toward 0
  EXPECT_LT(s.velocities[1], 0);

  const std::vector<double> three = {1, 2, 3};
  s.advance(three);
  EXPECT_EQ(s.positions.size(), 2u);
  EXPECT_EQ(s.velocities.size(), 2u);

  // Left long enough, every bar settles on its target.
  for (int i = 0; i < 200; ++i) s.advance(three);
  // 200 steps of 0.06 make 12 seconds, long enough for the exponential remainder to vanish within
  // the tolerance.
  EXPECT_NEAR(s.positions[0], 1, 1e-9);
  EXPECT_NEAR(s.positions[1], 2, 1e-9);
}

}  // namespace
}  // namespace ui
