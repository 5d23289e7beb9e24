/*
 * Checks the gradient at its stops, between them and as a whole, and the borderless table by its
 * rendered text. The expected blends are computed with the same style functions that the gradient
 * uses, so these tests cover the choice of segment and t, not the Lab arithmetic.
 */
#include "theme/theme.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/style/style.h"

namespace theme {
namespace {

void expectColor(style::ColorF got, style::Color want, const std::string& where) {
  style::ColorF w = style::ToColorF(want);
  EXPECT_NEAR(got.r, w.r, 1e-9) << where;
  EXPECT_NEAR(got.g, w.g, 1e-9) << where;
  EXPECT_NEAR(got.b, w.b, 1e-9) << where;
}

TEST(FireSpectrumTest, StopsLandWhereExpected) {
  struct Case {
    int count;
    std::vector<std::pair<int, style::Color>> stops;
  };
  // Counts below 1 still give one entry. With 16 entries a stop falls on every fifth: 5 / 15 * 3 =
  // 1, which is OrangeRed at t = 0.
  const Case cases[] = {
      {-3, {{0, Crimson}}},
      {0, {{0, Crimson}}},
      {1, {{0, Crimson}}},
      {2, {{0, Crimson}, {1, Gold}}},
      {4, {{0, Crimson}, {1, OrangeRed}, {2, DarkOrange}, {3, Gold}}},
      {16, {{0, Crimson}, {5, OrangeRed}, {10, DarkOrange}, {15, Gold}}},
  };
  for (const Case& c : cases) {
    std::vector<style::ColorF> got = buildFireSpectrum(c.count);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(std::max(c.count, 1))) << c.count;
    for (auto [index, want] : c.stops) {
      expectColor(got[index], want,
                  "count " + std::to_string(c.count) + " entry " + std::to_string(index));
    }
  }
}

TEST(FireSpectrumTest, InBetweenEntriesBlendInLab) {
  const std::vector<style::ColorF>& fire = FireSpectrum;
  ASSERT_EQ(fire.size(), 16u);
  // Entry 1 is Crimson → OrangeRed at t = 0.2; entry 12 DarkOrange → Gold at t = 0.4.
  struct Case {
    int index;
    style::Color from, to;
    double t;
  };
  // Entry 8 lies at 8 / 15 * 3 = 1.6, so it is in the second segment at t = 0.6.
  for (const Case& c : {Case{1, Crimson, OrangeRed, 0.2}, Case{8, OrangeRed, DarkOrange, 0.6},
                        Case{12, DarkOrange, Gold, 0.4}}) {
    // Clamped before the conversion, as the gradient's own entries are; otherwise a blend outside
    // the RGB range would differ.
    style::Lab want = style::ToLab(
        style::Clamped(style::BlendLab(style::ToColorF(c.from), style::ToColorF(c.to), c.t)));
    style::Lab got = style::ToLab(fire[c.index]);
    EXPECT_NEAR(got.l, want.l, 1e-6) << c.index;
    EXPECT_NEAR(got.a, want.a, 1e-6) << c.index;
    EXPECT_NEAR(got.b, want.b, 1e-6) << c.index;
  }
  // Lightness climbs steadily from Crimson to Gold.
  for (std::size_t i = 1; i < fire.size(); ++i) {
    EXPECT_GT(style::ToLab(fire[i]).l, style::ToLab(fire[i - 1]).l) << i;
  }
  for (const style::ColorF& c : fire) {
    for (double v : {c.r, c.g, c.b}) {
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 1.0);
    }
  }
}

TEST(BorderlessTableTest, OnlyCellsAndPadding) {
  style::Table table = BorderlessTable();
  table.SetStyleFunc([](int, int col) {
    return col == 0 ? style::Style().Bold().Foreground(Gold).Padding(0, 2, 0, 2) : style::Style();
  });
  table.Row({"--title", "Video title"}).Row({"--channels", "Audio channels"});
  // The first column is 14 wide: "--channels" has 10 characters, plus 2 of padding on either side.
  // "--title" is 3 shorter, so 5 spaces follow it. Stripping the ANSI codes leaves only the layout
  // to compare.
  EXPECT_EQ(style::StripAnsi(table.Render()),
            "  --title     Video title\n"
            "  --channels  Audio channels");
  // Each call gives a fresh table.
  EXPECT_EQ(BorderlessTable().Render(), "");
}

}  // namespace
}  // namespace theme
