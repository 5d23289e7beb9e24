#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/style/width.h"
#include "ui/model.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

std::string plain(const std::string& s) { return style::StripAnsi(s); }

// Keeps empty lines, and adds whatever follows the last newline, so n newlines give n + 1 entries
// and an empty string gives one.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(s.substr(start, nl - start));
  }
  out.push_back(s.substr(start));
  return out;
}

// A message one third of the way through the render. Its Elapsed of 5 s differs on purpose from
// the 90 s on the model's clock, so a test can tell which one was used. The preview starts with a
// newline, as the text from RenderPreview does.
RenderProgress firstProgress() {
  RenderProgress p;
  p.Frame = 900;
  p.TotalFrames = 2700;
  p.Elapsed = 5s;
  p.BarHeights.assign(64, 10.0);
  p.FileSize = 5 << 20;
  p.Preview = "\n\u250C\u2500\u2500\u2510\n\u2502  \u2502\n\u2514\u2500\u2500\u2518";
  p.PreviewFrame = 900;
  p.VideoCodec = "H.264 1280\u00D7720";
  p.AudioCodec = "AAC 44.1\u3391 mono";
  p.EncoderName = "libx264";
  return p;
}

// A model in pass 2 whose clock stands still, 90 s after pass 2 began.
Model pass2Model(bool noPreview = false) {
  const base::MonoTime t0 = base::Now();
  Model m = NewModel(noPreview);
  // The clock has to be in place before AnalysisComplete, which begins pass 2 and takes the start
  // time from it. Moving the clock on by 90 s afterwards is what produces the elapsed time.
  m.SetClock([t0] { return t0; });
  m.Update(AnalysisComplete{.Duration = 90s});
  m.SetClock([t0] { return t0 + 90s; });
  return m;
}

// The screen of each pass before its first progress message: the pass's heading and its
// spinner line.
struct WaitingScreen {
  const char* name;
  Model (*model)();
  const char* screen;
};

class LiveScreenWaiting : public testing::TestWithParam<WaitingScreen> {};

TEST_P(LiveScreenWaiting, Golden) {
  Model m = GetParam().model();
  EXPECT_EQ(plain(m.View().Content), GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    BeforeProgress, LiveScreenWaiting,
    testing::Values(
        WaitingScreen{
            "pass_one", [] { return NewModel(false); },
            R"(╭──────────────────────────────────────────────────────────────────────────────╮
│                                                                              │
│  Orvane Visualiser ✨                                                        │
│  Pass 1: Analysing Audio                                                     │
│                                                                              │
│  ⣾  Starting analysis...                                                     │
│                                                                              │
│  q quit                                                                      │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯)"},
        WaitingScreen{
            "pass_two", [] { return pass2Model(); },
            R"(╭──────────────────────────────────────────────────────────────────────────────╮
│                                                                              │
│  Orvane Visualiser ✨                                                        │
│  Pass 2: Rendering & Encoding                                                │
│                                                                              │
│  ⣾  Starting render...                                                       │
│                                                                              │
│  q quit                                                                      │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯)"}),
    [](const testing::TestParamInfo<WaitingScreen>& p) { return std::string(p.param.name); });

TEST(LiveScreen, PassOneBodies) {
  struct Case {
    int64_t frame;
    int64_t total;
    base::Duration elapsed;
    std::string body;  // a bar row when it starts with the percent field
    double bar = 0;    // the progress bar's target
  };
  // The text truncates (two thirds show 66%, 999 of 1000 show 99%) and is not capped at 100%;
  // the bar's target stops at 1.
  const Case cases[] = {
      {0, 0, 0s, "\u28FE  Starting analysis..."},
      {120, 0, 4300ms, "\u28FE  Analysing...  120 frames  \u2502  Elapsed: 4.3s"},
      {1, 3, 1s, "  33%", 0.333333333},
      {2, 3, 1s, "  66%", 0.666666667},
      {105, 100, 1s, " 105%", 1.0},
      {7, 100, 1s, "   7%", 0.07},
      {1, 200, 1s, "   0%", 0.005},
      {999, 1000, 1s, "  99%", 0.999},
      {1000, 1000, 1s, " 100%", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Model m = NewModel(false);
    m.Update(AnalysisProgress{.Frame = c.frame, .TotalFrames = c.total, .Duration = c.elapsed});
    std::string buf;
    m.renderAnalysisProgress(buf);
    const std::string body = plain(buf);
    if (c.total > 0) {
      EXPECT_EQ(style::Width(body), 69 + static_cast<int>(c.body.size()));
      EXPECT_TRUE(body.ends_with(c.body)) << body;
      EXPECT_NEAR(m.progressBar().Percent(), c.bar, 1e-9);
    } else {
      EXPECT_EQ(body, c.body);
    }
  }
}

// With 900 of 2700 frames done in 90 s, the total is 90 x 3 = 270 s (04:30) and the ETA 180 s
// (03:00). The bar is still empty beside 33% because the text is computed from the message while
// the bar draws its own state. Of the two blank-looking rows above the spectrum, the second is the
// spectrum's own upper row.
TEST(LiveScreen, PassTwoAfterItsFirstProgress) {
  Model m = pass2Model();
  m.Update(firstProgress());
  // Elapsed comes from the view's clock (90 s), not from the message (5 s).
  EXPECT_EQ(plain(m.View().Content),
            R"(╭──────────────────────────────────────────────────────────────────────────────╮
│                                                                              │
│  Orvane Visualiser ✨                                                        │
│  Pass 2: Rendering & Encoding                                                │
│                                                                              │
│  ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░  33%  │
│                                                                              │
│  ╭───────────────╮ ╭──────────────╮ ╭─────────────╮ ╭────────────╮           │
│  │ ⏱ Time        │ │ ⚡ Speed     │ │ 🖬 Size      │ │ 🞋 ETA      │           │
│  │ 01:30 / 04:30 │ │ 0.3× ▄       │ │ 5.0㎆       │ │ 03:00      │           │
│  ╰───────────────╯ ╰──────────────╯ ╰─────────────╯ ╰────────────╯           │
│  ⣾ Frame: 900 / 2700                  H.264 (libx264) · AAC 44.1㎑           │
│                                                                              │
│                                                                              │
│  ▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁▁  │
│                                                                              │
│  ┌──┐                                                                        │
│  │  │                                                                        │
│  └──┘                                                                        │
│                                                                              │
│  q quit                                                                      │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯)");
}

TEST(LiveScreen, NoSpectrumWithoutBarHeightsAndNoPreviewWhenOff) {
  RenderProgress p = firstProgress();
  p.BarHeights.clear();
  Model m = pass2Model();
  m.Update(p);
  const std::string screen = plain(m.View().Content);
  // The lowest block character can only come from the spectrum here: the speed card has a single
  // sample, which is drawn as a half-height block.
  EXPECT_EQ(screen.find("\u2581"), std::string::npos);
  // The square corner marks the preview, since the box and the cards have rounded ones.
  EXPECT_EQ(screen.find("\u250C"), std::string::npos) << "the preview goes with the spectrum";

  Model off = pass2Model(true);
  off.Update(firstProgress());
  const std::string offScreen = plain(off.View().Content);
  EXPECT_NE(offScreen.find("\u2581"), std::string::npos);
  EXPECT_EQ(offScreen.find("\u250C"), std::string::npos);
}

// Without a preview the spectrum takes the window width less 6 columns for border and padding (40
// gives 34, 80 gives 74), but no less than 10, as the 12-column case shows. With the preview on it
// stays at 74 even in a 40-column window.
TEST(LiveScreen, SpectrumWidthFollowsThePreviewSetting) {
  struct Case {
    bool noPreview;
    int columns;
    int spectrum;
  };
  for (const Case& c :
       {Case{true, 40, 34}, Case{true, 80, 74}, Case{false, 40, 74}, Case{true, 12, 10}}) {
    SCOPED_TRACE(c.columns);
    Model m = pass2Model(c.noPreview);
    m.Update(tui::WindowSizeMsg{c.columns, 24});
    m.Update(firstProgress());
    std::string buf;
    m.renderSpectrumAndStats(buf);
    const std::vector<std::string> rows = lines(plain(buf));
    ASSERT_GE(rows.size(), 3u);
    // The leading newline gives the empty first row; the spectrum itself is two rows high.
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(style::Width(rows[1]), c.spectrum);
    EXPECT_EQ(style::Width(rows[2]), c.spectrum);
  }
}

// The text "0.3× " takes 5 of the speed card's 12 columns, which leaves room for 7 of the 12 bars.
// The card must cut the rest rather than grow or wrap, so the row count stays at 4 and the width
// at 65.
TEST(LiveScreen, SpeedCardCutsALongSparkline) {
  const std::vector<double> history = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string cards = plain(renderLivePass2Cards(90s, 270s, 180s, history, 0, 0.3));
  const std::vector<std::string> rows = lines(cards);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(rows[2].find("0.3\u00D7 \u2581\u2581\u2582\u2582\u2583\u2584\u2584 \u2502"),
            std::string::npos)
      << rows[2];
  EXPECT_EQ(style::Width(cards), 65);
  EXPECT_NE(rows[2].find("0\u3386"), std::string::npos) << "size 0 shows 0㎆";
}

// The spinner text brings its own trailing blank, as no separator is added before "Frame: ". The
// codec text ends at the sample rate, without the "mono" in the message, and sits flush against
// column 65.
TEST(LiveScreen, FrameLineEndsAtTheCardRowsEdge) {
  const std::string line = renderLiveFrameSourceLine("\u28FE ", 65, firstProgress());
  EXPECT_EQ(style::Width(line), 65);
  EXPECT_TRUE(plain(line).ends_with("AAC 44.1\u3391")) << plain(line);
  EXPECT_TRUE(plain(line).starts_with("\u28FE Frame: 900 / 2700 ")) << plain(line);
}

// The field is at least five columns wide, so 7, 42 and 100 end in the same column. A
// seven-character value is written in full, directly against the bar.
TEST(LiveScreen, ProgressRowPercentField) {
  struct Case {
    int64_t percent;
    const char* text;
  };
  for (const Case& c : {Case{7, "bar   7%"}, Case{42, "bar  42%"}, Case{100, "bar 100%"},
                        Case{123456, "bar123456%"}}) {
    std::string buf;
    writeProgressRow(buf, "bar", c.percent);
    EXPECT_EQ(buf, c.text);
  }
}

}  // namespace
}  // namespace ui
