#include "platform/tui/screen.h"

#include <gtest/gtest.h>

#include "platform/style/sgr.h"

namespace tui::detail {
namespace {

std::string seq(std::string_view s) { return std::string(s); }

TEST(Screen, AltScreenFrameIsWholeAndOnlyWhenChanged) {
  Screen s;
  const std::string first = s.Frame(View{"ab\ncd", true});
  EXPECT_EQ(first, seq(style::term::AltScreenOn()) + seq(style::term::ClearScreen()) +
                       seq(style::term::CursorHome()) + "ab" +
                       seq(style::term::ClearLineRight()) + "\ncd" +
                       seq(style::term::ClearLineRight()) + seq(style::term::ClearBelow()));
  EXPECT_EQ(s.Frame(View{"ab\ncd", true}), "");
  const std::string next = s.Frame(View{"x", true});
  EXPECT_EQ(next, seq(style::term::CursorHome()) + "x" + seq(style::term::ClearLineRight()) +
                      seq(style::term::ClearBelow()));
  EXPECT_EQ(s.Restore(), seq(style::term::CursorShow()) + seq(style::term::AltScreenOff()));
}

TEST(Screen, InlineFrameRedrawsOverThePreviousOne) {
  Screen s;
  s.Frame(View{"one\ntwo\nthree", false});
  const std::string next = s.Frame(View{"four", false});
  EXPECT_EQ(next.substr(0, 5), "\x1b[2A\r");
  EXPECT_EQ(s.Restore(), "\n" + seq(style::term::CursorShow()));
}

TEST(Screen, LeavingTheAltScreenWhenTheViewAsks) {
  Screen s;
  s.Frame(View{"a", true});
  const std::string next = s.Frame(View{"a", false});
  EXPECT_EQ(next.rfind(seq(style::term::AltScreenOff()), 0), 0u);
  EXPECT_EQ(s.Restore().find(seq(style::term::AltScreenOff())), std::string::npos);
}

TEST(Screen, TallViewKeepsItsBottomLinesAndResizeRedraws) {
  Screen s;
  s.Resize(3, 2);
  const std::string f = s.Frame(View{"l1\nl2\nlongline", true});
  EXPECT_EQ(f.find("l1"), std::string::npos);
  EXPECT_NE(f.find("l2"), std::string::npos);
  EXPECT_NE(f.find("lon" + seq(style::term::ClearLineRight())), std::string::npos);
  EXPECT_EQ(f.find("long"), std::string::npos);
  s.Resize(80, 24);
  EXPECT_NE(s.Frame(View{"l1\nl2\nlongline", true}), "");
}

TEST(CutLine, KeepsEscapesAndWholeGlyphs) {
  const std::string red = style::sgr::Fg(style::Color{255, 0, 0});
  const std::string reset(style::sgr::Reset());
  EXPECT_EQ(CutLine(red + "abcd" + reset, 2), red + "ab" + reset);
  EXPECT_EQ(CutLine("a\xe6\xbc\xa2", 2), "a");  // a wide glyph that does not fit goes whole
  EXPECT_EQ(CutLine("abc", 0), "abc");
  EXPECT_EQ(CutLine("abc", 3), "abc");
}

}  // namespace
}  // namespace tui::detail
