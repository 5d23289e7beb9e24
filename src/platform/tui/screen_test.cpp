/*
 * Compares the exact bytes that Screen and CutLine return, with no terminal involved. Each Screen
 * case feeds views to one object in sequence, because what a frame contains depends on the frames
 * and resizes before it. Expected strings are put together from the same escape helpers the code
 * uses, so a wrong order or an extra sequence shows up as a mismatch.
 */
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
                       seq(style::term::CursorHome()) + "ab" + seq(style::term::ClearLineRight()) +
                       "\ncd" + seq(style::term::ClearLineRight()) +
                       seq(style::term::ClearBelow()));
  EXPECT_EQ(s.Frame(View{"ab\ncd", true}), "");
  const std::string next = s.Frame(View{"x", true});
  EXPECT_EQ(next, seq(style::term::CursorHome()) + "x" + seq(style::term::ClearLineRight()) +
                      seq(style::term::ClearBelow()));
  // Restore follows the mode the last frame left: the alternate screen is switched off and no
  // newline is added.
  EXPECT_EQ(s.Restore(), seq(style::term::CursorShow()) + seq(style::term::AltScreenOff()));
}

TEST(Screen, InlineFrameRedrawsOverThePreviousOne) {
  Screen s;
  s.Frame(View{"one\ntwo\nthree", false});
  const std::string next = s.Frame(View{"four", false});
  // Three lines were drawn and the cursor stayed on the third, so the redraw starts two lines up.
  EXPECT_EQ(next.substr(0, 5), "\x1b[2A\r");
  EXPECT_EQ(s.Restore(), "\n" + seq(style::term::CursorShow()));
}

TEST(Screen, LeavingTheAltScreenWhenTheViewAsks) {
  Screen s;
  s.Frame(View{"a", true});
  const std::string next = s.Frame(View{"a", false});
  // rfind with position 0 can match only at the start, so this is a prefix check. The same content
  // must still be redrawn when the screen changes.
  EXPECT_EQ(next.rfind(seq(style::term::AltScreenOff()), 0), 0u);
  EXPECT_EQ(s.Restore().find(seq(style::term::AltScreenOff())), std::string::npos);
}

TEST(Screen, TallViewKeepsItsTopLinesAndResizeRedraws) {
  Screen s;
  s.Resize(3, 2);
  // At 3 by 2 cells "longline" becomes "lon" and the third line is dropped.
  const std::string f = s.Frame(View{"longline\nl2\nl3", true});
  EXPECT_EQ(f, seq(style::term::AltScreenOn()) + seq(style::term::ClearScreen()) +
                   seq(style::term::CursorHome()) + "lon" + seq(style::term::ClearLineRight()) +
                   "\nl2" + seq(style::term::ClearLineRight()) + seq(style::term::ClearBelow()));
  // Inline, the next frame goes back up over the lines drawn, not the lines of the view.
  Screen inl;
  inl.Resize(10, 2);
  inl.Frame(View{"a\nb\nc\nd", false});
  EXPECT_EQ(inl.Frame(View{"x", false}).rfind(style::term::CursorUp(1) + "\r", 0), 0u);
  s.Resize(80, 24);
  // The alternate screen is already on, so only the home sequence precedes the lines, now whole.
  EXPECT_EQ(s.Frame(View{"longline\nl2\nl3", true}),
            seq(style::term::CursorHome()) + "longline" + seq(style::term::ClearLineRight()) +
                "\nl2" + seq(style::term::ClearLineRight()) + "\nl3" +
                seq(style::term::ClearLineRight()) + seq(style::term::ClearBelow()));
}

TEST(CutLine, KeepsEscapesAndWholeGlyphs) {
  const std::string red = style::sgr::Fg(style::Color{255, 0, 0});
  const std::string reset(style::sgr::Reset());
  // The reset lies beyond the cut and must survive it, or the red would run on.
  EXPECT_EQ(CutLine(red + "abcd" + reset, 2), red + "ab" + reset);
  EXPECT_EQ(CutLine("a\xe6\xbc\xa2", 2), "a");  // a wide glyph that does not fit goes whole
  // Width 0 means no limit, not an empty line.
  EXPECT_EQ(CutLine("abc", 0), "abc");
  EXPECT_EQ(CutLine("abc", 3), "abc");
}

}  // namespace
}  // namespace tui::detail
