#include "platform/style/style.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/style/table.h"

namespace style {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr Color kGold{0xFF, 0xD7, 0x00};
constexpr Color kRed{0xA4, 0x00, 0x00};

TEST(ParseHexTest, Cases) {
  struct Case {
    const char* text;
    std::optional<Color> want;
  };
  // A colour is '#' and exactly six hex digits in either case. "#FF D70" has the right length, so
  // it fails on the blank alone.
  const Case cases[] = {
      {"#FFD700", Color{0xFF, 0xD7, 0x00}},
      {"#ffd700", Color{0xFF, 0xD7, 0x00}},
      {"#000000", Color{0, 0, 0}},
      {"#a4B0c3", Color{0xA4, 0xB0, 0xC3}},
      {"FFD700", std::nullopt},
      {"#FFD70", std::nullopt},
      {"#FFD7000", std::nullopt},
      {"#GGD700", std::nullopt},
      {"#FF D70", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHex(c.text), c.want) << c.text;
}

TEST(SgrTest, ExactSequences) {
  EXPECT_EQ(sgr::Fg({255, 215, 0}), "\x1b[38;2;255;215;0m");
  EXPECT_EQ(sgr::Bg({0, 0, 0}), "\x1b[48;2;0;0;0m");
  EXPECT_EQ(sgr::Reset(), "\x1b[0m");
  // Starts with text in the buffer to show that appending keeps it.
  std::string buf = "x";
  sgr::AppendBg(buf, {1, 22, 133});
  EXPECT_EQ(buf, "x\x1b[48;2;1;22;133m");
  EXPECT_EQ(term::CursorUp(12), "\x1b[12A");
  EXPECT_EQ(term::CursorUp(0), "");
}

TEST(WidthTest, Cases) {
  struct Case {
    const char* name;
    std::string text;
    int width;
  };
  // Tab and carriage return take no cells, while an invalid byte takes one. The OSC text is split
  // into two literals because "\x07ab" would be read as one long hex escape.
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"wide CJK", "日本語", 6},
      {"sparkles emoji", "Title ✨", 8},
      {"box drawing", "╭──╮", 4},
      {"block glyphs", "▁▄█", 3},
      {"SGR sequences take no cells", "\x1b[1m\x1b[38;2;255;215;0mab\x1b[0m", 2},
      {"OSC sequence",
       "\x1b]0;title\x07"
       "ab",
       2},
      {"multi-line: widest line", "ab\nabcd\nc", 4},
      {"multi-line: trailing break", "abc\n", 3},
      {"control characters", "a\tb\r", 2},
      {"invalid UTF-8 byte", "a\xff", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Width(c.text), c.width) << c.name;
}

TEST(WidthTest, HeightAndStrip) {
  // The height is the number of breaks plus one, so a final break adds an empty line.
  EXPECT_EQ(Height(""), 1);
  EXPECT_EQ(Height("a\nb\n"), 3);
  EXPECT_EQ(StripAnsi("\x1b[1mA\x1b[0m \x1b[38;2;1;2;3mB"), "A B");
  // A sequence cut off at the end of the text is consumed, never read past.
  EXPECT_EQ(StripAnsi("ab\x1b[38;2"), "ab");
  EXPECT_EQ(StripAnsi("ab\x1b"), "ab");
}

TEST(StyleTest, PlainAttributesWrapEachLine) {
  std::string got = Style().Bold().Foreground(kGold).Render("ab\ncd");
  // Attributes are closed before the break and opened again after it, so each line can be framed
  // or joined without its style leaking.
  std::string open = std::string(sgr::Bold()) + sgr::Fg(kGold);
  EXPECT_EQ(got, open + "ab" + std::string(sgr::Reset()) + "\n" + open + "cd" +
                     std::string(sgr::Reset()));
  // No attributes: no escape sequences at all.
  EXPECT_EQ(Style().Render("ab"), "ab");
  // With no colour set nothing is opened, so no reset is written either.
  EXPECT_EQ(Style().Foreground(std::nullopt).Render("ab"), "ab");
}

TEST(StyleTest, WidthWrapsAndAligns) {
  struct Case {
    const char* name;
    Style style;
    std::string text;
    std::string want;
  };
  // The wanted texts hold visible cells only. At width 3 a second two-cell glyph would make 4, so
  // each stands alone with one blank. Width 8 less padding of 2 on both sides leaves 4 cells, just
  // enough for "abcd". Without a width the widest line, "abc", sets the size to which "a" is
  // aligned.
  const Case cases[] = {
      {"fills short line", Style().Width(6), "ab", "ab    "},
      {"right", Style().Width(6).Align(Align::Right), "ab", "    ab"},
      {"center puts the odd blank right", Style().Width(5).Align(Align::Center), "ab", " ab  "},
      {"wraps at word boundary", Style().Width(10), "the quick brown fox",
       "the quick \nbrown fox "},
      {"blanks at the break are dropped", Style().Width(5), "abc    def", "abc  \ndef  "},
      {"long word is split", Style().Width(4), "abcdefghij", "abcd\nefgh\nij  "},
      {"keeps indentation that fits", Style().Width(8), "  ab cd", "  ab cd "},
      {"existing breaks kept", Style().Width(4), "a\nb", "a   \nb   "},
      {"wide glyphs never split", Style().Width(3), "日本語", "日 \n本 \n語 "},
      {"padding counts in width", Style().Width(8).Padding(0, 2), "abcd efgh",
       "  abcd  \n  efgh  "},
      {"no width: lines fill to widest", Style().Align(Align::Right), "a\nabc", "  a\nabc"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripAnsi(c.style.Render(c.text)), c.want) << c.name;
}

// Every line of a fixed-width block is exactly that wide, and wrapping loses no text.
TEST(StyleTest, WrappedBlocksKeepWidthAndText) {
  const std::vector<std::string> parts = {"a",    "bb", "ccccccc", " ",       "  ",
                                          "日本", "✨",  "\x1b[1m", "\x1b[0m", "\x1b[38;2;1;2;3m"};
  // The fixed seed gives the same texts on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) text += parts[rng() % parts.size()];
    // Widths run from 2 to 13. The lower end is 2 because the parts include two-cell glyphs, which
    // could not fit in one cell.
    int width = 2 + static_cast<int>(rng() % 12);
    std::string got = Style().Width(width).Render(text);
    std::string plain = StripAnsi(got);
    std::size_t start = 0;
    while (true) {
      std::size_t nl = plain.find('\n', start);
      // On the last line `nl` is npos, and the count is still far larger than what remains, so
      // substr stops at the end of the text.
      std::string_view line = std::string_view(plain).substr(start, nl - start);
      ASSERT_EQ(Width(line), width) << text << " at " << width;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    // Blanks and breaks are left out of the comparison because wrapping drops some and filling
    // adds others. The remaining bytes must match in order.
    auto letters = [](std::string_view s) {
      std::string out;
      for (char c : StripAnsi(s)) {
        if (c != ' ' && c != '\n') out.push_back(c);
      }
      return out;
    };
    ASSERT_EQ(letters(got), letters(text)) << text << " at " << width;
  }
}

TEST(StyleTest, WrapReopensStyledRunOnNextLine) {
  std::string bold = std::string(sgr::Bold());
  std::string reset = std::string(sgr::Reset());
  // "aaa bbb" needs 7 cells and breaks at width 5, while "bbb c" takes exactly 5 and stays
  // together. The second line needs no added reset, as the text's own one closes the bold.
  std::string got = Wrap(bold + "aaa bbb" + reset + " c", 5);
  EXPECT_EQ(got, bold + "aaa" + reset + "\n" + bold + "bbb" + reset + " c");
  EXPECT_EQ(Wrap("ab cd\nef", 2), "ab\ncd\nef");
}

TEST(StyleTest, RoundedBorderWithPaddingAndColour) {
  // Of the 10 cells, 4 go to padding and 2 to the border, leaving 4 for "hi" and two blanks of
  // fill.
  Style box = Style().Border(RoundedBorder()).BorderForeground(kRed).Padding(1, 2).Width(10);
  std::string got = box.Render("hi");
  EXPECT_EQ(StripAnsi(got),
            "╭────────╮\n"
            "│        │\n"
            "│  hi    │\n"
            "│        │\n"
            "╰────────╯");
  // Border pieces carry the border colour; the text does not.
  std::string red = sgr::Fg(kRed);
  EXPECT_THAT(got, HasSubstr(red + "╭────────╮" + std::string(sgr::Reset())));
  // The padding follows the border's reset directly, as the box sets no attributes for its text.
  EXPECT_THAT(got, HasSubstr(red + "│" + std::string(sgr::Reset()) + "  hi"));
  EXPECT_EQ(Width(got), 10);
  EXPECT_EQ(Height(got), 5);
  // Padding of 2 + 2 and a border of 1 + 1.
  EXPECT_EQ(box.HorizontalFrameSize(), 6);
}

TEST(StyleTest, BoxWrapsLongLinesToTextArea) {
  // Width 12 with a border and two cells of padding each side leaves 6 text cells.
  std::string got = Style().Border(RoundedBorder()).Padding(0, 2).Width(12).Render("abc def ghi");
  // "abc def" would take 7 cells, one too many, so each word gets its own line.
  EXPECT_EQ(StripAnsi(got),
            "╭──────────╮\n"
            "│  abc     │\n"
            "│  def     │\n"
            "│  ghi     │\n"
            "╰──────────╯");
}

TEST(StyleTest, BoxAroundStyledTextKeepsWidth) {
  // The inner text is 6 cells wide, though its escape sequences make it much longer in bytes.
  // Those bytes must not widen the box.
  std::string inner = Style().Bold().Foreground(kGold).Render("✓ done");
  std::string got = Style().Border(RoundedBorder()).Padding(0, 1).Render(inner + "\nab");
  EXPECT_EQ(StripAnsi(got),
            "╭────────╮\n"
            "│ ✓ done │\n"
            "│ ab     │\n"
            "╰────────╯");
}

TEST(StyleTest, HiddenBorderAndMargins) {
  // A row is 6 cells: two of text and one each for border and margin on both sides. The margin
  // rows above and below are empty lines, not filled with blanks, so the result starts and ends
  // with a break.
  std::string got = Style().Border(HiddenBorder()).Margin(1, 1).Render("ab");
  EXPECT_EQ(got,
            "\n"
            "      \n"
            "  ab  \n"
            "      \n"
            "");
}

// Padding fills inside the box and margin lies outside it, each side on its own, CSS order
// (top, right, bottom, left); a negative side counts as none.
TEST(StyleTest, PaddingAndMarginSides) {
  struct Case {
    const char* name;
    Style style;
    std::string want;
    int frame;  // HorizontalFrameSize
  };
  const Style box = Style().Border(RoundedBorder());
  const Case cases[] = {
      {"padding, four sides", box.Padding(1, 2, 0, 3),
       "╭──────╮\n"
       "│      │\n"
       "│   x  │\n"
       "╰──────╯",
       7},
      {"padding, all", box.Padding(1),
       "╭───╮\n"
       "│   │\n"
       "│ x │\n"
       "│   │\n"
       "╰───╯",
       4},
      {"margin, four sides", box.Margin(1, 2, 0, 3),
       "\n"
       "   ╭─╮  \n"
       "   │x│  \n"
       "   ╰─╯  ",
       7},
      {"negative sides are none", box.Padding(-1, 1, -2, -3).Margin(-1, -1, 1, 1),
       " ╭──╮\n"
       " │x │\n"
       " ╰──╯\n",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StripAnsi(c.style.Render("x")), c.want);
    EXPECT_EQ(c.style.HorizontalFrameSize(), c.frame);
  }
}

TEST(JoinTest, HorizontalTopAligned) {
  // The blocks are 2, 1 and 1 cells wide. "X" has a single line, so its column is blank in the
  // second and third rows.
  std::string got = JoinHorizontal({"a\nbb\nc", "X", "1\n2"});
  EXPECT_EQ(got,
            "a X1\n"
            "bb 2\n"
            "c   ");
  // Styled blocks: filling counts cells, not bytes.
  std::string styled = Style().Bold().Render("ab");
  EXPECT_EQ(StripAnsi(JoinHorizontal({styled + "\nc", "Z"})), "abZ\nc  ");
}

TEST(JoinTest, Vertical) {
  EXPECT_EQ(JoinVertical({"abc", "d\ne"}), "abc\nd  \ne  ");
  // The vector goes to the overload for spans, the braced list above to the other. "日本" is four
  // cells wide, so "x" gets three blanks.
  std::vector<std::string> blocks = {"日本", "x"};
  EXPECT_EQ(JoinVertical(blocks), "日本\nx   ");
}

TEST(LabTest, KnownValuesAndEndpoints) {
  // White is the reference point: full lightness and no colour on either axis.
  Lab white = ToLab({1, 1, 1});
  EXPECT_NEAR(white.l, 100.0, 1e-3);
  EXPECT_NEAR(white.a, 0.0, 1e-3);
  EXPECT_NEAR(white.b, 0.0, 1e-3);
  Lab red = ToLab({1, 0, 0});
  EXPECT_NEAR(red.l, 53.2408, 1e-3);
  EXPECT_NEAR(red.a, 80.0925, 1e-2);
  EXPECT_NEAR(red.b, 67.2032, 1e-2);

  const ColorF a = ToColorF({0xDC, 0x14, 0x3C});
  const ColorF b = ToColorF(kGold);
  // At 0 and 1 the blend must give back its inputs, which also checks that converting to L*a*b*
  // and back loses almost nothing.
  for (auto [t, want] : {std::pair{0.0, a}, std::pair{1.0, b}}) {
    ColorF got = BlendLab(a, b, t);
    EXPECT_NEAR(got.r, want.r, 1e-9) << t;
    EXPECT_NEAR(got.g, want.g, 1e-9) << t;
    EXPECT_NEAR(got.b, want.b, 1e-9) << t;
  }
  // The midpoint lies halfway in lightness, not in RGB.
  Lab mid = ToLab(BlendLab(a, b, 0.5));
  EXPECT_NEAR(mid.l, (ToLab(a).l + ToLab(b).l) / 2, 1e-6);
}

TEST(LabTest, ClampAndRound) {
  // Values outside 0 to 1 are clamped, and 0.5 * 255 = 127.5 rounds up to 128.
  EXPECT_EQ(ToColor({1.2, -0.3, 0.5}), (Color{255, 0, 128}));
  ColorF c = Clamped({1.5, -1, 0.25});
  EXPECT_EQ(c, (ColorF{1, 0, 0.25}));
  // Out-of-gamut blends come back outside 0..1 until clamped.
  ColorF blue = BlendLab({0, 0, 1}, {1, 1, 0}, 0.5);
  ColorF k = Clamped(blue);
  for (double v : {k.r, k.g, k.b}) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
}

TEST(TableTest, DefaultFrameAndColumns) {
  Table t;
  t.Row({"a", "bbb"}).Row({"cc", "d"});
  // A column is as wide as its widest cell, here 2 and 3, and shorter cells are filled. By default
  // no line is drawn between rows.
  EXPECT_EQ(t.Render(),
            "╭──┬───╮\n"
            "│a │bbb│\n"
            "│cc│d  │\n"
            "╰──┴───╯");
}

TEST(TableTest, BorderlessWithCellStyles) {
  Table t;
  // With the column line off as well, the gap between columns comes from the first column's right
  // padding alone.
  t.SetBorder(HiddenBorder())
      .BorderTop(false)
      .BorderBottom(false)
      .BorderLeft(false)
      .BorderRight(false)
      .BorderColumn(false)
      .BorderRow(false)
      .SetStyleFunc(
          [](int, int col) { return col == 0 ? Style().Bold().Padding(0, 2, 0, 2) : Style(); });
  t.Row({"--title", "Title text"}).Row({"--x", "日本"}).Row({"--only"});
  std::string got = t.Render();
  // The first column is 7 cells for "--title" and 4 of padding, so "--only" is followed by 3
  // blanks. The last column is not filled here: nothing follows "日本", and the row without a second
  // cell ends after its first.
  EXPECT_EQ(StripAnsi(got),
            "  --title  Title text\n"
            "  --x      日本\n"
            "  --only   ");
  EXPECT_THAT(got, Not(HasSubstr("│")));
  // Bold opens before the left padding, so the blanks carry the cell's attributes too.
  EXPECT_THAT(got, HasSubstr(std::string(sgr::Bold()) + "  --title  "));
  // A table without rows gives an empty string rather than an empty frame.
  EXPECT_EQ(Table().Render(), "");
}

}  // namespace
}  // namespace style
