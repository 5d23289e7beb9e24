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
  // Worked out apart from the code with the textbook sRGB ↔ L*a*b* (D65) formulas: after each
  // stop come four steps a fifth of the way apart. A blend of the sRGB values would give
  // #E31E30 for entry 1.
  const char* const want[16] = {
      "#DC143C", "#E32135", "#EA2C2C", "#F13523", "#F83D16",  // Crimson → OrangeRed
      "#FF4500", "#FF5700", "#FF6600", "#FF7300", "#FF8000",  // OrangeRed → DarkOrange
      "#FF8C00", "#FF9C00", "#FFAB00", "#FFBA00", "#FFC900",  // DarkOrange → Gold
      "#FFD700",
  };
  for (std::size_t i = 0; i < fire.size(); ++i) {
    EXPECT_EQ(style::ToColor(fire[i]), style::ParseHex(want[i])) << "entry " << i;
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
