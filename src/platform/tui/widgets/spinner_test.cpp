/*
 * Drives the spinner by hand, with no event loop and no real waiting. The tests read a command's
 * delay, then pass its message straight back to Update(), which stands for the delay having run
 * out. Frame() and View() show the result.
 */
#include "platform/tui/widgets/spinner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/style/sgr.h"

namespace tui {
namespace {

TEST(Spinner, DotFramesAndInterval) {
  const SpinnerFrames dot = DotSpinner();
  EXPECT_EQ(dot.frames, (std::vector<std::string>{"\u28FE ", "\u28FD ", "\u28FB ", "\u28BF ",
                                                  "\u287F ", "\u28DF ", "\u28EF ", "\u28F7 "}));
  EXPECT_EQ(dot.interval, std::chrono::milliseconds(100));
}

TEST(Spinner, TicksStepThroughTheFramesAndCycle) {
  Spinner s;
  Cmd cmd = s.Tick();
  ASSERT_EQ(cmd.kind(), Cmd::Kind::kAfter);
  EXPECT_EQ(cmd.Delay(), base::Duration::zero());  // the first tick comes at once
  // Nine steps run past the end of the eight frames: step 8 wraps to frame 0 and step 9 shows
  // frame 1.
  for (int step = 1; step <= 9; ++step) {
    cmd = s.Update(cmd.Message());
    ASSERT_EQ(cmd.kind(), Cmd::Kind::kAfter);
    EXPECT_EQ(cmd.Delay(), std::chrono::milliseconds(100));
    EXPECT_EQ(s.Frame(), step % 8);
  }
}

TEST(Spinner, StaleAndForeignTicksDoNotSpeedItUp) {
  Spinner s;
  Spinner other;
  const Cmd first = s.Tick();
  const Cmd again = s.Tick();  // a second chain started by mistake
  const Cmd next = s.Update(first.Message());
  EXPECT_EQ(s.Frame(), 1);
  // Both first ticks carry tag 0, and accepting `first` moved the spinner on to tag 1.
  EXPECT_FALSE(s.Update(again.Message()));
  EXPECT_FALSE(s.Update(other.Tick().Message()));
  EXPECT_FALSE(s.Update(Msg(KeyMsg{"q"})));
  EXPECT_EQ(s.Frame(), 1);
  // The refused messages left the tag alone, so the live chain still matches and goes on.
  EXPECT_TRUE(s.Update(next.Message()));
  EXPECT_EQ(s.Frame(), 2);
}

TEST(Spinner, ViewIsTheFrameInItsColour) {
  const style::Color grey{0x80, 0x80, 0x80};
  EXPECT_EQ(Spinner(DotSpinner(), grey).View(),
            style::sgr::Fg(grey) + "\u28FE " + std::string(style::sgr::Reset()));
  EXPECT_EQ(Spinner().View(), "\u28FE ");
  // With no frames, View() returns before it indexes the list.
  EXPECT_EQ(Spinner(SpinnerFrames{}).View(), "");
}

}  // namespace
}  // namespace tui
