/*
 * Drives a Model by hand: each test feeds messages to Update, then inspects the returned command
 * and the accessors or rendered text. No event loop runs and nothing waits, because a timer's
 * delay is only read and its message is passed back to Update directly. Where elapsed time
 * matters, it comes from a pinned clock or from the message itself. Tests of toDecibels and
 * liveRenderStatsFromProgress call those functions without a model.
 */
#include "ui/model.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/style/width.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

// The one timer a command delivers, if it is exactly one.
const tui::Cmd* onlyTimer(const tui::Cmd& cmd) {
  // No timer and several timers both give nullptr, so a non-null result also proves that there was
  // just one.
  auto timers = cmd.Timers();
  return timers.size() == 1 ? timers.front() : nullptr;
}

// The non-zero Elapsed lets a speed sample be taken even when the model has no pass-2 start; tests
// that depend on the time set their own.
RenderProgress progress(int64_t frame, int64_t total) {
  RenderProgress p;
  p.Frame = frame;
  p.TotalFrames = total;
  p.Elapsed = 1s;
  return p;
}

// A default AnalysisComplete is enough to enter pass 2. It also records a start from the model's
// real clock, so tests that need exact speeds must not rely on this helper alone.
Model inPass2(bool noPreview = false) {
  Model m = NewModel(noPreview);
  m.Update(AnalysisComplete{});
  return m;
}

// The accessors for the outcome must give empty answers before a RenderComplete has arrived, not
// fail.
TEST(NewModel, StartsInPassOneWithDefaultWidgets) {
  Model m = NewModel(false);
  EXPECT_EQ(m.phase(), PhaseAnalysing);
  EXPECT_EQ(m.width(), 0);
  EXPECT_EQ(m.progressBar().Width(), 69);
  EXPECT_EQ(m.summaryBar().Width(), 30);
  EXPECT_EQ(m.spectrum().positions.size(), 64u);
  EXPECT_EQ(m.completionDelay(), 2s);
  EXPECT_FALSE(m.Interrupted());
  EXPECT_FALSE(m.RenderError().has_value());
  EXPECT_TRUE(m.AssetWarnings().empty());
  EXPECT_EQ(m.CompletionSummary(), "");
}

TEST(Model, InitStartsTheTickAndTheSpinner) {
  Model m = NewModel(false);
  tui::Cmd cmd = m.Init();
  auto timers = cmd.Timers();
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0]->Delay(), 60ms);
  EXPECT_TRUE(timers[0]->Message().Is<tickMsg>());
  // The spinner starts without delay, while the first spectrum tick waits a full interval.
  EXPECT_EQ(timers[1]->Delay(), 0ms);
  // The spinner's tick steps the spinner and asks for the next one.
  const std::string before = m.renderProgress();
  tui::Cmd next = m.Update(timers[1]->Message());
  ASSERT_NE(onlyTimer(next), nullptr);
  EXPECT_EQ(onlyTimer(next)->Delay(), 100ms);
  EXPECT_NE(m.renderProgress(), before);
}

// Expected widths for one terminal width: the whole box, the live bar, and the spectrum when the
// preview is off.
struct WidthCase {
  std::optional<int> columns;  // none: no window-size message
  int box;
  int bar;
  int spectrumNoPreview;
};

// At 40 columns the box is 40, the bar 40 - 11 = 29 and the spectrum 40 - 6 = 34. At 5 columns
// both subtractions go below their floors, which give 1 and 10. Widths of 0 and 200 fall outside 1
// to 79 and use 80.
TEST(Model, WidthsFollowTheTerminal) {
  const WidthCase cases[] = {
      {std::nullopt, 80, 69, 74}, {0, 80, 69, 74},  {5, 5, 1, 10},
      {40, 40, 29, 34},           {80, 80, 69, 74}, {200, 80, 69, 74},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.columns ? std::to_string(*c.columns) : "none");
    Model m = NewModel(false);
    if (c.columns) {
      // A resize only stores widths, so the command must be empty.
      EXPECT_FALSE(m.Update(tui::WindowSizeMsg{*c.columns, 24}));
    }
    EXPECT_EQ(boxContentWidth(m.width()), c.box);
    EXPECT_EQ(m.progressBar().Width(), c.bar);
    // The summary bar keeps its 30 cells whatever the terminal width.
    EXPECT_EQ(m.summaryBar().Width(), 30);
    EXPECT_EQ(spectrumWidth(m.width(), true), c.spectrumNoPreview);
    EXPECT_EQ(spectrumWidth(m.width(), false), 74);
    // The pass-2 bar made at AnalysisComplete takes the same width.
    m.Update(AnalysisComplete{});
    EXPECT_EQ(m.progressBar().Width(), c.bar);
    // A box narrower than its own border and padding is as wide as the styling makes it.
    if (c.box >= 40) {
      EXPECT_EQ(style::Width(m.renderProgress()), c.box);
      RenderComplete done;
      // A total time above zero gives the final screens a real duration to show.
      done.TotalTime = 1s;
      m.Update(done);
      EXPECT_EQ(style::Width(m.renderFinalProgress()), c.box);
      EXPECT_EQ(style::Width(m.renderComplete()), c.box);
    }
  }
}

// The same keys are tried in both passes, since Update looks at completion and not at the pass. A
// key without a binding must return an empty command, which is a stricter check than not quitting.
TEST(Model, KeysQuitOnlyWhileWorkIsUnderWay) {
  struct Case {
    const char* name;
    bool pass2;
    std::string key;
    bool quits;
    bool interrupted;
  };
  const Case cases[] = {
      {"q in pass 1", false, "q", true, true}, {"ctrl+c in pass 1", false, "ctrl+c", true, true},
      {"q in pass 2", true, "q", true, true},  {"ctrl+c in pass 2", true, "ctrl+c", true, true},
      {"other key", false, "x", false, false}, {"other key in pass 2", true, "x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = c.pass2 ? inPass2() : NewModel(false);
    tui::Cmd cmd = m.Update(tui::KeyMsg{c.key});
    EXPECT_EQ(cmd.Quits(), c.quits);
    if (!c.quits) {
      EXPECT_FALSE(cmd);
    }
    EXPECT_EQ(m.Interrupted(), c.interrupted);
  }
}

// Covers both ways out of the completion view: the delayed message and a key press.
TEST(Model, SuccessfulCompletionQuitsAfterItsDelayOrAnyKey) {
  Model m = inPass2();
  RenderComplete done;
  done.OutputFile = "out.mp4";
  done.AssetWarnings = {"font: missing"};
  tui::Cmd cmd = m.Update(done);
  EXPECT_EQ(m.phase(), PhaseComplete);
  EXPECT_FALSE(cmd.Quits());
  const tui::Cmd* timer = onlyTimer(cmd);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->Delay(), 2s);
  EXPECT_TRUE(timer->Message().Is<progressQuitMsg>());
  // Passing the timer's message back stands in for the two seconds going by.
  EXPECT_TRUE(m.Update(timer->Message()).Quits());

  // "x" is not bound to quit, yet it closes the view because the work is complete. Interrupted
  // stays false, so this exit can be told from a user stopping the work.
  tui::Cmd key = m.Update(tui::KeyMsg{"x"});
  EXPECT_TRUE(key.Quits());
  EXPECT_FALSE(m.Interrupted());
  EXPECT_THAT(m.AssetWarnings(), testing::ElementsAre("font: missing"));
  EXPECT_FALSE(m.RenderError().has_value());
  // The summary kept for after the loop is the same text as the last screen.
  EXPECT_EQ(m.CompletionSummary(), m.renderCompletionView());
  EXPECT_EQ(m.View().Content, m.renderCompletionView());
  EXPECT_TRUE(m.View().AltScreen);
}

// A failure can arrive before AnalysisComplete, so the handler must work from pass 1 as well. The
// warnings have to survive a failure, while the summary must be empty.
TEST(Model, FailedCompletionQuitsAtOnceAndHasNoSummary) {
  for (bool pass2 : {false, true}) {
    SCOPED_TRACE(pass2 ? "pass 2" : "pass 1");
    Model m = pass2 ? inPass2() : NewModel(false);
    const base::Error err = base::Error::New("encoding video frame: boom");
    RenderComplete done;
    done.Err = err;
    done.AssetWarnings = {"background: bad"};
    EXPECT_TRUE(m.Update(done).Quits());
    ASSERT_TRUE(m.RenderError().has_value());
    EXPECT_TRUE(base::Is(*m.RenderError(), err));
    EXPECT_THAT(m.AssetWarnings(), testing::ElementsAre("background: bad"));
    EXPECT_EQ(m.CompletionSummary(), "");
    EXPECT_FALSE(m.Interrupted());
  }
}

// Going 105 frames into an estimate of 100 asks for 1.05, which the bar holds at 1. A total of 0
// must not reach the division, so the earlier target stays and no animation is started.
TEST(Model, ProgressSetsTheBarTargetClampedAndOnlyWithATotal) {
  struct Case {
    const char* name;
    bool render;
    int64_t frame;
    int64_t total;
    std::optional<double> target;  // none: unchanged, no command
  };
  const Case cases[] = {
      {"pass 1 third", false, 1, 3, 1.0 / 3},
      {"pass 1 beyond its estimate", false, 105, 100, 1.0},
      {"pass 1 without estimate", false, 120, 0, std::nullopt},
      {"pass 2 half", true, 50, 100, 0.5},
      {"pass 2 without total", true, 10, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = c.render ? inPass2() : NewModel(false);
    // A first target so that "unchanged" is visible.
    if (c.render) {
      m.Update(progress(1, 4));
    } else {
      m.Update(AnalysisProgress{.Frame = 1, .TotalFrames = 4});
    }
    // If this first target were wrong, the "unchanged" cases below would prove nothing, so the
    // test stops here.
    ASSERT_DOUBLE_EQ(m.progressBar().Percent(), 0.25);
    tui::Cmd cmd = c.render ? m.Update(progress(c.frame, c.total))
                            : m.Update(AnalysisProgress{.Frame = c.frame, .TotalFrames = c.total});
    if (c.target) {
      EXPECT_DOUBLE_EQ(m.progressBar().Percent(), *c.target);
      const tui::Cmd* frame = onlyTimer(cmd);
      ASSERT_NE(frame, nullptr);
      EXPECT_TRUE(frame->Message().Is<tui::ProgressFrameMsg>());
      // The animation frame goes to the live bar and moves what it shows.
      m.Update(frame->Message());
      // Percent is the target and Shown the animated position; only a delivered frame moves the
      // second.
      EXPECT_GT(m.progressBar().Shown(), 0);
    } else {
      EXPECT_DOUBLE_EQ(m.progressBar().Percent(), 0.25);
      EXPECT_FALSE(cmd);
    }
  }
}

TEST(Model, AnalysisCompleteStartsPassTwoWithAFreshBar) {
  Model m = NewModel(false);
  m.Update(tui::WindowSizeMsg{40, 20});
  tui::Cmd cmd = m.Update(AnalysisProgress{.Frame = 3, .TotalFrames = 4});
  // Delivers one animation frame so that the old bar visibly shows something; otherwise the zero
  // checks after the switch would pass even if the bar were kept.
  m.Update(onlyTimer(cmd)->Message());
  ASSERT_GT(m.progressBar().Shown(), 0);
  const base::MonoTime t0 = base::Now();
  // Must be set before AnalysisComplete, whose handler reads the clock to record the start of pass
  // 2.
  m.SetClock([t0] { return t0; });
  EXPECT_FALSE(m.Update(AnalysisComplete{.PeakMagnitude = 0.5,
                                         .RMSLevel = 0,
                                         .DynamicRange = 10,
                                         .Duration = 90s,
                                         .OptimalScale = 1.7,
                                         .AnalysisTime = 2s}));
  EXPECT_EQ(m.phase(), PhaseRendering);
  // The new bar takes its width from the stored 40 columns: 40 - 11 = 29.
  EXPECT_EQ(m.progressBar().Width(), 29);
  EXPECT_EQ(m.progressBar().Percent(), 0);
  EXPECT_EQ(m.progressBar().Shown(), 0);
  ASSERT_TRUE(m.audioProfile().has_value());
  EXPECT_NEAR(m.audioProfile()->PeakLevel, -6.0206, 1e-4);
  // An RMS of 0 has no logarithm and takes the floor value.
  EXPECT_EQ(m.audioProfile()->RMSLevel, -120);
  EXPECT_DOUBLE_EQ(m.audioProfile()->DynamicRange, 20);
  EXPECT_EQ(m.audioProfile()->Duration, 90s);
  EXPECT_EQ(m.audioProfile()->OptimalScale, 1.7);
  EXPECT_EQ(m.audioProfile()->AnalysisTime, 2s);
  // The view's pass-2 clock starts now: elapsed comes from it, not from the message.
  m.SetClock([t0] { return t0 + 10s; });
  m.Update(progress(30, 300));
  ASSERT_EQ(m.speedHistory().size(), 1u);
  // 30 frames are one second of video at 30 frames a second, made in 10 s by the pinned clock:
  // 0.1. The message's own Elapsed of 1 s would have given 1.0.
  EXPECT_DOUBLE_EQ(m.speedHistory()[0], 0.1);
}

TEST(ToDecibels, Table) {
  EXPECT_EQ(toDecibels(0), -120);
  EXPECT_EQ(toDecibels(-1), -120);
  EXPECT_EQ(toDecibels(1), 0);
  EXPECT_DOUBLE_EQ(toDecibels(10), 20);
  EXPECT_NEAR(toDecibels(0.5), -6.0206, 1e-4);
}

// The steps run on one model in order, so each expectation depends on what the earlier steps
// cached.
TEST(Model, PreviewCache) {
  struct Step {
    std::string preview;
    int64_t frame;
    std::string cached;  // expected afterwards
    int64_t cachedFrame;
  };
  const std::vector<Step> steps = {
      {"\nA", 10, "\nA", 10},
      {"\nB", 10, "\nA", 10},  // same frame: not replaced
      {"", 20, "\nA", 10},     // no preview: the last one stays
      {"\nC", 30, "\nC", 30},
  };
  Model m = inPass2();
  for (const Step& s : steps) {
    RenderProgress p = progress(s.frame, 100);
    p.Preview = s.preview;
    p.PreviewFrame = s.frame;
    m.Update(p);
    EXPECT_EQ(m.cachedPreview(), s.cached);
    EXPECT_EQ(m.cachedFrameNum(), s.cachedFrame);
  }
  // With the preview off even a valid first preview is dropped, and the frame number stays at its
  // initial 0.
  Model off = inPass2(true);
  RenderProgress p = progress(10, 100);
  p.Preview = "\nA";
  p.PreviewFrame = 10;
  off.Update(p);
  EXPECT_EQ(off.cachedPreview(), "");
  EXPECT_EQ(off.cachedFrameNum(), 0);
}

// Each tick must return the next one, or the animation would stop. The first five run before any
// heights exist and must leave the bars at rest.
TEST(Model, TicksMoveTheSpectrumTowardTheLastHeightsInEveryPhase) {
  Model m = NewModel(false);
  for (int i = 0; i < 5; ++i) {
    const tui::Cmd* next = nullptr;
    tui::Cmd cmd = m.Update(tickMsg{});
    next = onlyTimer(cmd);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Delay(), 60ms);
  }
  for (double p : m.spectrum().positions) EXPECT_EQ(p, 0);

  m.Update(AnalysisComplete{});
  RenderProgress p = progress(1, 10);
  p.BarHeights.assign(64, 0);
  // One raised bar among zeros shows that heights reach the matching position and do not spill
  // over to bar 0.
  p.BarHeights[31] = 100;
  m.Update(p);
  m.Update(tickMsg{});
  const double afterOne = m.spectrum().positions[31];
  EXPECT_GT(afterOne, 0);
  EXPECT_EQ(m.spectrum().positions[0], 0);
  m.Update(RenderComplete{});
  // A RenderComplete leaves the last heights in place, so the springs still have a target to move
  // toward.
  m.Update(tickMsg{});
  EXPECT_GT(m.spectrum().positions[31], afterOne) << "keeps settling after the completion";
}

// With 30 * i frames in one second the speed is exactly i, so the samples run from 1 to 13 and the
// value at each end tells which were kept.
TEST(Model, SpeedHistoryKeepsTheLastTwelve) {
  Model m = NewModel(false);  // no pass-2 clock: elapsed comes from the messages
  for (int i = 1; i <= 13; ++i) {
    RenderProgress p = progress(30 * i, 1000);
    p.Elapsed = 1s;
    m.Update(p);
  }
  ASSERT_EQ(m.speedHistory().size(), 12u);
  EXPECT_DOUBLE_EQ(m.speedHistory().front(), 2.0);  // the first (1.0) was dropped
  EXPECT_DOUBLE_EQ(m.speedHistory().back(), 13.0);
  // No sample without a total or without elapsed time.
  m.Update(progress(10, 0));
  RenderProgress still = progress(10, 100);
  // With no elapsed time there is no speed to compute, so the last sample must remain 13.
  still.Elapsed = 0s;
  m.Update(still);
  EXPECT_DOUBLE_EQ(m.speedHistory().back(), 13.0);
}

// 900 of 2700 frames in 90 s project to 90 * 2700 / 900 = 270 s in total, leaving 180 s. The 900
// frames are 30 s of video, hence a speed of 30 / 90.
TEST(LiveRenderStats, FromProgress) {
  const base::MonoTime t0 = base::Now();
  RenderProgress p = progress(900, 2700);
  p.Elapsed = 5s;
  // From the view's clock.
  LiveRenderStats s = liveRenderStatsFromProgress(t0, t0 + 90s, p);
  EXPECT_EQ(s.elapsed, 90s);
  EXPECT_EQ(s.total, 270s);
  EXPECT_EQ(s.remaining, 180s);
  EXPECT_DOUBLE_EQ(s.speed, 30.0 / 90.0);
  // Without a start, from the message.
  s = liveRenderStatsFromProgress(std::nullopt, t0 + 90s, p);
  // The clock argument is still 90 s ahead here, so 5 s can only come from the message; a third of
  // the frames then gives 15 s in total.
  EXPECT_EQ(s.elapsed, 5s);
  EXPECT_EQ(s.total, 15s);
  // No frame yet: only the elapsed time.
  p.Frame = 0;
  // Frame 0 offers no rate to project from, so the total, the remainder and the speed stay 0.
  s = liveRenderStatsFromProgress(t0, t0 + 3s, p);
  EXPECT_EQ(s.elapsed, 3s);
  EXPECT_EQ(s.total, 0s);
  EXPECT_EQ(s.remaining, 0s);
  EXPECT_EQ(s.speed, 0);
}

// A message holding a plain int and one holding nothing match no branch of Update, so both reach
// its final empty return. Comparing the rendered screen checks that the visible state is untouched
// too.
TEST(Model, MessagesOfOtherKindsChangeNothing) {
  Model m = NewModel(false);
  const std::string before = m.renderProgress();
  EXPECT_FALSE(m.Update(tui::Msg(42)));
  EXPECT_FALSE(m.Update(tui::Msg()));
  EXPECT_EQ(m.renderProgress(), before);
}

}  // namespace
}  // namespace ui
