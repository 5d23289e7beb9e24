/*
 * Checks the card widgets at two levels: the visible text, with escape sequences stripped, and the
 * colour sequences in the raw output. Table tests run sparkline, truncateCells and gaugeCard over
 * edge cases and print the case name on failure, while the header tests look at one string each.
 * Expected widths are in cells, so a three-byte glyph such as the stopwatch counts as 1.
 */
#include "ui/cards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/style/sgr.h"
#include "platform/style/style.h"
#include "theme/theme.h"

namespace ui {
namespace {

// Splits at each line break and keeps empty lines: an empty text gives one empty string, and a
// final break gives an empty last entry. A card with a stray break at its end would therefore fail
// the comparison.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// The middle glyph comes up in two ways: 2 in {1, 2, 3} scales to 0.5, and equal values are set to
// 0.5. The last case shows that scaling rounds down, since 0.9 stays one step below the full
// block.
TEST(Sparkline, Table) {
  const struct {
    const char* name;
    std::vector<double> in;
    std::string want;
  } cases[] = {
      {"empty", {}, ""},
      {"one value", {0.7}, "\u2584"},
      {"equal values", {2, 2, 2}, "\u2584\u2584\u2584"},
      {"rising", {1, 2, 3}, "\u2581\u2584\u2588"},
      {"falling", {3, 1}, "\u2588\u2581"},
      {"negative values", {-4, 0, -2}, "\u2581\u2588\u2584"},
      {"lowest and highest only at their ends", {0, 0.1, 0.9, 1}, "\u2581\u2581\u2587\u2588"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sparkline(c.in), c.want) << c.name;
  }
}

// The wide glyphs take 2 cells each, so a width of 3 holds one of them and leaves a cell unused,
// and the result can be narrower than asked.
TEST(TruncateCells, Table) {
  const struct {
    const char* name;
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {"fits", "abc", 5, "abc"},
      {"exact", "abc", 3, "abc"},
      {"cut", "abcdef", 3, "abc"},
      {"width 0", "abc", 0, ""},
      {"negative width", "abc", -2, ""},
      {"empty text", "", 0, ""},
      {"multi-byte code points stay whole", "\u00D7\u00D7\u00D7", 2, "\u00D7\u00D7"},
      {"wide glyph that does not fit is dropped", "a\u65E5\u672C", 2, "a"},
      {"wide glyphs", "\u65E5\u672C", 3, "\u65E5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncateCells(c.text, c.width), c.want) << c.name;
  }
}

TEST(HeaderLine, IconInItsColourThenLabelPaddedToWidth) {
  const std::string got = headerLine("\u23F1", theme::White, "Time", 13);
  EXPECT_EQ(style::Width(got), 13);
  // Icon, blank and "Time" take 1 + 1 + 4 = 6 cells, which leaves 7 blanks of padding.
  EXPECT_EQ(style::StripAnsi(got), "\u23F1 Time" + std::string(13 - 6, ' '));
  // The colour sequence must stand directly before the glyph, so adding another attribute to the
  // icon's style would break this match.
  EXPECT_NE(got.find(style::sgr::Fg(theme::White) + "\u23F1"), std::string::npos);
  EXPECT_NE(got.find(style::sgr::Fg(theme::DarkGoldenrod) + "Time"), std::string::npos);
}

TEST(HeaderLine, TooWideIsOneGoldenrodRunCutToWidth) {
  const std::string got = headerLine("\u23F1", theme::White, "Duration", 5);
  EXPECT_EQ(style::Width(got), 5);
  EXPECT_EQ(style::StripAnsi(got), "\u23F1 Dur");
  EXPECT_EQ(got.find(style::sgr::Fg(theme::White)), std::string::npos);
  // rfind with position 0 can match only at the start, so this asks whether the run begins with
  // the label's colour.
  EXPECT_EQ(got.rfind(style::sgr::Fg(theme::DarkGoldenrod), 0), 0u);
}

TEST(HeaderLine, SurroundingBlanksAreTrimmedBeforeMeasuring) {
  // " Size" would not fit in 4 cells; trimmed, "Size" does.
  const std::string got = headerLine("", theme::White, "Size", 4);
  EXPECT_EQ(style::StripAnsi(got), "Size");
}

// The horizontal edge is width + 2 dashes long, for the padding column on either side: 14 for a
// width of 12, and 3 for a width of 0 that is built as 1. In that last case the header is cut down
// to the icon alone.
TEST(GaugeCard, Shapes) {
  const struct {
    const char* name;
    std::string value;
    int width;
    std::vector<std::string> want;  // escape sequences stripped
  } cases[] = {
      {"value padded",
       "12.3s",
       12,
       {"\u256D" + std::string() +
            "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
            "\u2500\u2500\u2500\u2500\u256E",
        "\u2502 \u23F1 Time       \u2502", "\u2502 12.3s        \u2502",
        "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u256F"}},
      {"value cut, card does not grow",
       "01:30 / 04:30",
       10,
       {"\u256D\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256E",
        "\u2502 \u23F1 Time     \u2502", "\u2502 01:30 / 04 \u2502",
        "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256F"}},
      {"width 0 is built as 1",
       "7",
       0,
       {"\u256D\u2500\u2500\u2500\u256E", "\u2502 \u23F1 \u2502", "\u2502 7 \u2502",
        "\u2570\u2500\u2500\u2500\u256F"}},
  };
  for (const auto& c : cases) {
    const std::string card = gaugeCard("\u23F1", theme::White, "Time", c.value, c.width);
    EXPECT_EQ(lines(style::StripAnsi(card)), c.want) << c.name;
    EXPECT_EQ(style::Width(card), std::max(c.width, 1) + 4) << c.name;
  }
}

TEST(GaugeCard, ValueIsBoldGoldAndBorderDarkOrange) {
  const std::string card = gaugeCard("\u26A1", theme::DarkGoldenrod, "Speed", "0.3\u00D7", 12);
  const std::vector<std::string> ls = lines(card);
  // An assertion that ends the test, because the lines are indexed below.
  ASSERT_EQ(ls.size(), 4u);
  EXPECT_EQ(ls[0].rfind(style::sgr::Fg(theme::DarkOrange), 0), 0u);
  EXPECT_NE(ls[2].find(std::string(style::sgr::Bold()) + style::sgr::Fg(theme::Gold) + "0.3\u00D7"),
            std::string::npos);
}

}  // namespace
}  // namespace ui
