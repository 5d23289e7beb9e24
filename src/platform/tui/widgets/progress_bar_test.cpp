/*
 * Tests the progress bar's static drawing and its animation without real time passing. Drawing
 * cases compare cells and escape sequences for a given fraction. Animation cases pass the frame
 * messages held in the returned commands back to Update, either by hand or through VirtualLoop,
 * which keeps a simulated clock and delivers frames in the order due. A bar moves only when its
 * frames come back to it, so a test that drops a command also stops the motion.
 */
#include "platform/tui/widgets/progress_bar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "platform/style/sgr.h"
#include "platform/style/width.h"

namespace tui {
namespace {

constexpr style::Color kFrom{0xDC, 0x14, 0x3C};
constexpr style::Color kTo{0xFF, 0xD7, 0x00};

int count(const std::string& text, const std::string& piece) {
  int n = 0;
  // Advancing by one byte would count overlapping matches too, but the glyphs searched for here
  // cannot overlap themselves.
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) {
    ++n;
  }
  return n;
}

std::string filledCell(style::Color fg, style::Color bg) {
  return style::sgr::Fg(fg) + style::sgr::Bg(bg) + "\u258C" + std::string(style::sgr::Reset());
}

// Dividing by colors - 1 puts both ends on the gradient: with ten colours, k = 0 gives kFrom and k
// = 9 gives kTo. It needs at least two colours.
style::Color gradient(int k, int colors) {
  return style::ToColor(style::BlendLab(style::ToColorF(kFrom), style::ToColorF(kTo),
                                        static_cast<double>(k) / (colors - 1)));
}

TEST(ProgressBar, CellsAtWidthsAndFractions) {
  // The count is rounded to the nearest cell with halves going up: 5 x 0.09 = 0.45 fills none, 5 x
  // 0.1 = 0.5 fills one, and 69 x 0.33 = 22.77 fills 23.
  const struct {
    int width;
    double fraction;
    int filled;
  } cases[] = {
      {0, 0, 0},    {0, 0.5, 0},   {0, 1, 0},    //
      {5, 0, 0},    {5, 0.5, 3},   {5, 1, 5},    // 2.5 cells round up
      {40, 0, 0},   {40, 0.5, 20}, {40, 1, 40},  //
      {5, 0.09, 0}, {5, 0.1, 1},   {69, 0.33, 23},
  };
  for (const auto& c : cases) {
    const ProgressBar bar(c.width, kFrom, kTo);
    const std::string got = bar.ViewAs(c.fraction);
    EXPECT_EQ(style::Width(got), c.width) << c.width << " @ " << c.fraction;
    EXPECT_EQ(count(got, "\u258C"), c.filled) << c.width << " @ " << c.fraction;
    EXPECT_EQ(count(got, "\u2591"), c.width - c.filled) << c.width << " @ " << c.fraction;
    if (c.width == 0) {
      EXPECT_EQ(got, "");
    }
  }
}

TEST(ProgressBar, GradientSpreadsOverTwiceTheWidth) {
  const ProgressBar bar(5, kFrom, kTo);
  // Empty cells share one colour, so a run of them has a single colour sequence and a single
  // reset.
  const std::string empty2 = style::sgr::Fg(style::Color{0x60, 0x60, 0x60}) + "\u2591\u2591" +
                             std::string(style::sgr::Reset());
  // Cell i takes colour 2i as glyph colour and 2i + 1 as background, of ten colours.
  EXPECT_EQ(bar.ViewAs(0.5), filledCell(kFrom, gradient(1, 10)) +
                                 filledCell(gradient(2, 10), gradient(3, 10)) +
                                 filledCell(gradient(4, 10), gradient(5, 10)) + empty2);
  const std::string full = bar.ViewAs(1);
  // Only the tail is compared: the fifth cell takes colours 8 and 9, and colour 9 of ten is kTo
  // itself.
  EXPECT_EQ(full.substr(full.size() - filledCell(gradient(8, 10), kTo).size()),
            filledCell(gradient(8, 10), kTo));
}

TEST(ProgressBar, StaticDrawingClampsTheFraction) {
  const ProgressBar bar(10, kFrom, kTo);
  EXPECT_EQ(bar.ViewAs(-0.5), bar.ViewAs(0));
  EXPECT_EQ(bar.ViewAs(1.5), bar.ViewAs(1));
  // NaN needs its own case because clamping does not bring it into range.
  EXPECT_EQ(bar.ViewAs(std::numeric_limits<double>::quiet_NaN()), bar.ViewAs(0));
}

TEST(ProgressBar, SetWidthRedrawsAtTheNewWidth) {
  ProgressBar bar(69, kFrom, kTo);
  bar.SetWidth(29);
  EXPECT_EQ(bar.Width(), 29);
  EXPECT_EQ(style::Width(bar.ViewAs(1)), 29);
  bar.SetWidth(-3);
  EXPECT_EQ(bar.ViewAs(1), "");
}

TEST(ProgressBar, AnimatesToTheTargetOnSixtyFramesASecond) {
  ProgressBar bar(40, kFrom, kTo);
  Cmd cmd = bar.SetPercent(0.5);
  EXPECT_DOUBLE_EQ(bar.Percent(), 0.5);
  EXPECT_DOUBLE_EQ(bar.Shown(), 0);
  int frames = 0;
  double last = 0;
  // The loop plays the event loop's part, handing each frame back at once. It ends when a frame
  // finds the bar at rest and Update returns an empty command.
  while (cmd) {
    ASSERT_EQ(cmd.kind(), Cmd::Kind::kAfter);
    // The tolerance allows for 1/60 s not being a whole number of clock ticks.
    EXPECT_NEAR(std::chrono::duration<double>(cmd.Delay()).count(), 1.0 / 60, 1e-6);
    const auto* frame = cmd.Message().As<ProgressFrameMsg>();
    ASSERT_NE(frame, nullptr);
    cmd = bar.Update(Msg(*frame));
    EXPECT_GE(bar.Shown(), last) << "critically damped from rest: no way back";
    EXPECT_LE(bar.Shown(), 0.5 + 1e-9) << "no overshoot";
    last = bar.Shown();
    // 600 frames stand for ten seconds of animation, a bound that keeps a bar that never settles
    // from hanging the test.
    ASSERT_LT(++frames, 600) << "never settled";
  }
  EXPECT_FALSE(bar.IsAnimating());
  // Rest is declared within 0.001 of the target, so the shown value need not equal 0.5.
  EXPECT_NEAR(bar.Shown(), 0.5, 0.001);
  EXPECT_GT(frames, 5);
  EXPECT_EQ(bar.View(), bar.ViewAs(bar.Shown()));
}

TEST(ProgressBar, TargetIsClamped) {
  ProgressBar bar(10, kFrom, kTo);
  bar.SetPercent(1.05);
  EXPECT_DOUBLE_EQ(bar.Percent(), 1);
  bar.SetPercent(-2);
  EXPECT_DOUBLE_EQ(bar.Percent(), 0);
  bar.SetPercent(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(bar.Percent(), 0);
}

TEST(ProgressBar, IgnoresSpentFramesAndOtherBars) {
  ProgressBar bar(10, kFrom, kTo);
  ProgressBar other(10, kFrom, kTo);
  const Cmd first = bar.SetPercent(0.3);
  // The bar's frames are numbered from 1, so this one has tag 1 and the next target's frame has
  // tag 2.
  const ProgressFrameMsg pending = *first.Message().As<ProgressFrameMsg>();
  const Cmd second = bar.SetPercent(0.8);
  const ProgressFrameMsg spent = *second.Message().As<ProgressFrameMsg>();

  const Cmd foreign = other.SetPercent(1);
  // This frame also has tag 1, so only the bar's id tells it apart from the pending one.
  EXPECT_FALSE(bar.Update(foreign.Message()));
  EXPECT_FALSE(bar.Update(Msg(KeyMsg{"q"})));
  EXPECT_DOUBLE_EQ(bar.Shown(), 0);

  // The frame issued for the first target is still due: it steps toward the second.
  const Cmd next = bar.Update(Msg(pending));
  ASSERT_TRUE(next);
  const double afterStep = bar.Shown();
  EXPECT_GT(afterStep, 0);
  // The second target's frame was issued before that step: it adds no step of its own.
  EXPECT_FALSE(bar.Update(Msg(spent)));
  // The step marked tags up to 2 as spent, which covers both old frames. The frame it issued has
  // tag 3 and is the only one that can move the bar again.
  EXPECT_FALSE(bar.Update(Msg(pending)));
  EXPECT_DOUBLE_EQ(bar.Shown(), afterStep);
  EXPECT_TRUE(bar.Update(next.Message()));
  EXPECT_GT(bar.Shown(), afterStep);
}

// Delivers a bar's frames in virtual time as the event loop does: each when it is due, in the
// order due, targets and frames interleaved.
class VirtualLoop {
 public:
  // Holds a reference, so the bar must outlive the loop.
  explicit VirtualLoop(ProgressBar& bar) : bar_(bar) {}

  void SetPercent(double target) { add(bar_.SetPercent(target)); }

  // Moves the clock to `t`, delivering every frame due by then.
  void AdvanceTo(base::Duration t) {
    // The earliest timer is looked up afresh each round, because a delivered frame may add another
    // that is also due by t.
    while (!timers_.empty() && timers_.begin()->first.first <= t) {
      const auto it = timers_.begin();
      // The clock stands at the frame's due time while it is handled, so the follow-up is due 1/60
      // s after that and not after t. Large jumps of the clock therefore lose no steps.
      now_ = it->first.first;
      // Copied out before the erase, which destroys the map's entry.
      const ProgressFrameMsg frame = it->second;
      timers_.erase(it);
      const double before = bar_.Shown();
      add(bar_.Update(Msg(frame)));
      // Spent frames leave the shown fraction as it was, so only real spring steps are counted.
      if (bar_.Shown() != before) ++steps_;
    }
    now_ = t;
  }

  int Steps() const { return steps_; }

 private:
  void add(const Cmd& cmd) {
    // An empty command is expected to yield no timers. The message is dereferenced unchecked, so
    // only commands that carry progress frames may be passed in.
    for (const Cmd* t : cmd.Timers()) {
      timers_.emplace(std::pair{now_ + t->Delay(), seq_++}, *t->Message().As<ProgressFrameMsg>());
    }
  }

  ProgressBar& bar_;
  base::Duration now_{0};
  int64_t seq_ = 0;
  int steps_ = 0;
  // Ordered by due time, then by order of issue; the sequence number also keeps frames due at the
  // same moment from replacing one another.
  std::map<std::pair<base::Duration, int64_t>, ProgressFrameMsg> timers_;
};

int filledCells(const ProgressBar& bar) { return count(bar.View(), "\u258C"); }

base::Duration seconds(double s) {
  return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s));
}

// A target set far more often than the frame rate (as pass 1 does) moves the bar at the
// spring's own pace: it keeps up with a ramp of the target, one step per frame at most.
TEST(ProgressBar, RapidTargetsAnimateAtTheBarsOwnFrameRate) {
  struct Case {
    const char* name;
    double interval;  // seconds between targets
  };
  // The shortest interval sets about 83 targets per frame, while the longest is nearly two frames
  // long, so the bar is tried on both sides of its own rate.
  for (const Case& c : {Case{"every 0.2 ms", 0.0002}, Case{"every 5 ms", 0.005},
                        Case{"every 30 ms, as pass 2", 0.030}}) {
    SCOPED_TRACE(c.name);
    ProgressBar bar(69, kFrom, kTo);
    VirtualLoop loop(bar);
    const double ramp = 6;  // seconds from empty to full
    const int targets = static_cast<int>(ramp / c.interval);
    double checkedUpTo = 0;
    for (int i = 1; i <= targets; ++i) {
      const double t = i * c.interval;
      // Frames due by now are delivered before the new target is set, so they still step toward
      // the previous one.
      loop.AdvanceTo(seconds(t));
      loop.SetPercent(t / ramp);
      // Compares roughly twice per simulated second, not at each target.
      if (t >= checkedUpTo + 0.5) {
        checkedUpTo = t;
        const int want = static_cast<int>(std::lround(69 * t / ramp));
        // The spring trails a moving target, hence the allowance of two cells.
        EXPECT_NEAR(filledCells(bar), want, 2) << "at " << t << " s";
      }
    }
    // Six seconds at 60 frames allow 360 steps, plus one for rounding at the end.
    EXPECT_LE(loop.Steps(), static_cast<int>(ramp * 60) + 1) << "more steps than frames";
  }
}

TEST(ProgressBar, ATargetSetOverAndOverSettlesAsFastAsOneSetOnce) {
  ProgressBar once(69, kFrom, kTo);
  ProgressBar often(69, kFrom, kTo);
  VirtualLoop onceLoop(once);
  VirtualLoop oftenLoop(often);
  onceLoop.SetPercent(0.88);
  for (int ms = 0; ms <= 1000; ++ms) {
    onceLoop.AdvanceTo(std::chrono::milliseconds(ms));
    oftenLoop.AdvanceTo(std::chrono::milliseconds(ms));
    // Each call issues another frame and returns no step by itself. If those frames postponed the
    // step due or added their own, the two bars would differ at one of the millisecond checks.
    oftenLoop.SetPercent(0.88);
    ASSERT_DOUBLE_EQ(often.Shown(), once.Shown()) << "at " << ms << " ms";
  }
  // Two bars that never moved would also agree, so real motion is required.
  EXPECT_GT(onceLoop.Steps(), 5);
  EXPECT_FALSE(often.IsAnimating());
  // 69 x 0.88 = 60.72, which rounds to 61 cells; stopping within 0.001 of the target shifts this
  // by less than 0.07 of a cell.
  EXPECT_EQ(filledCells(often), 61);
}

}  // namespace
}  // namespace tui
