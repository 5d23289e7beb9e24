/*
 * Checks key matching and the two help layouts. Most layout cases strip the colours first and
 * compare plain text, so spacing is tested apart from styling; the colours are checked by
 * searching for or comparing whole styled pieces. The short views start from orangeHelp, while the
 * column views use the default styles.
 */
#include "platform/tui/widgets/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/style/sgr.h"
#include "platform/style/width.h"

namespace tui {
namespace {

constexpr style::Color kKey{0xFF, 0x8C, 0x00};
constexpr style::Color kDesc{0xB8, 0x86, 0x0B};

std::string fg(style::Color c, const std::string& text) {
  return style::sgr::Fg(c) + text + std::string(style::sgr::Reset());
}

Help orangeHelp() {
  Help h;
  h.styles.shortKey.foreground = kKey;
  h.styles.shortDesc.foreground = kDesc;
  h.styles.shortSeparator.foreground = kDesc;
  return h;
}

const Binding kQuit{{"q", "ctrl+c"}, "q", "quit"};

TEST(Binding, MatchesItsKeysWhileEnabled) {
  // "Q" fails because names are compared with case, and the last row shows that a disabled binding
  // refuses even its own key.
  const struct {
    std::string key;
    bool enabled;
    bool want;
  } cases[] = {
      {"q", true, true},  {"ctrl+c", true, true}, {"x", true, false},
      {"Q", true, false}, {"q", false, false},
  };
  for (const auto& c : cases) {
    Binding b = kQuit;
    b.enabled = c.enabled;
    EXPECT_EQ(b.Matches(KeyMsg{c.key}), c.want) << c.key << " enabled=" << c.enabled;
  }
}

TEST(Help, ShortViewOfOneBinding) {
  const std::vector<Binding> keys = {kQuit};
  EXPECT_EQ(orangeHelp().ShortHelpView(keys), fg(kKey, "q") + " " + fg(kDesc, "quit"));
}

TEST(Help, ShortViewSeparatesItemsAndSkipsDisabledOnes) {
  Binding hidden{{"h"}, "h", "hide"};
  hidden.enabled = false;
  const std::vector<Binding> keys = {kQuit, hidden, Binding{{"?"}, "?", "more"}};
  const std::string got = orangeHelp().ShortHelpView(keys);
  // The hidden binding sits between the two others, so a leftover separator would show here as a
  // doubled one.
  EXPECT_EQ(style::StripAnsi(got), "q quit \u2022 ? more");
  // Stripping lost the colours, so the separator's own style is looked for in the raw text.
  EXPECT_NE(got.find(fg(kDesc, " \u2022 ")), std::string::npos);
}

TEST(Help, WidthLimitEndsInAnEllipsis) {
  const std::vector<Binding> keys = {kQuit, Binding{{"?"}, "?", "more"}};
  Help h = orangeHelp();
  h.width = 10;
  // "q quit" and " …" take 8 of the 10 cells; the second item would have brought the line to 15.
  EXPECT_EQ(style::StripAnsi(h.ShortHelpView(keys)), "q quit \u2026");
  h.width = 0;
  EXPECT_EQ(style::StripAnsi(h.ShortHelpView(keys)), "q quit \u2022 ? more");
}

TEST(Help, FullViewLaysGroupsOutAsColumns) {
  const std::vector<std::vector<Binding>> groups = {{kQuit, Binding{{"up"}, "\u2191", "up"}},
                                                    {Binding{{"?"}, "?", "help"}}};
  // The second row has no cell in the last column, so it ends at "up" without padding.
  EXPECT_EQ(style::StripAnsi(Help().FullHelpView(groups)),
            "q quit    ? help\n"
            "\u2191 up");
  // A shorter first column leaves room for the second.
  const std::vector<std::vector<Binding>> uneven = {{Binding{{"?"}, "?", "help"}},
                                                    {kQuit, Binding{{"up"}, "\u2191", "up"}}};
  // The empty first cell is padded to the 6 cells of "? help" and the separator adds 4, which
  // gives the ten leading spaces.
  EXPECT_EQ(style::StripAnsi(Help().FullHelpView(uneven)),
            "? help    q quit\n"
            "          \u2191 up");
}

}  // namespace
}  // namespace tui
