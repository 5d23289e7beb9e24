/*
 * Drives a model through the messages of a run and checks the completion text it gives back. The
 * helpers build finished runs, feed them in as analysis, progress and completion, and strip the
 * colours, so most tests compare plain text. Two full snapshots fix the layout, tables vary one
 * input at a time, and the remaining tests look at escaping, the computed figures and a narrow
 * window.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/style/width.h"
#include "ui/model.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

// Drops the styling, so that changing a colour does not break a text comparison.
std::string plain(const std::string& s) { return style::StripAnsi(s); }

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each line without the box's border and the blanks beside it.
std::string inner(const std::string& view) {
  // Lets a test match text that runs over several lines, line breaks included, without spelling
  // out padding that depends on the box width.
  std::string out;
  std::size_t start = 0;
  // The bound includes the end of the text, so a text that ends in a line break yields one more
  // empty line. The loop stops because start then moves one past the size.
  while (start <= view.size()) {
    std::size_t nl = view.find('\n', start);
    if (nl == std::string::npos) nl = view.size();
    std::string_view line(view.data() + start, nl - start);
    // Border first, then blanks, in a single round. The edge of an inner card is set off by blanks
    // from the outer border, so it survives: a card row still starts with its own border glyph.
    for (std::string_view edge : {"\u2502", " "}) {
      while (line.starts_with(edge)) line.remove_prefix(edge.size());
      while (line.ends_with(edge)) line.remove_suffix(edge.size());
    }
    out.append(line);
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// The numbers are chosen to be easy to follow: 2700 frames are 90 s of video, made in 100 s, which
// gives a speed of 0.9. The named parts add up to 65.3 s and leave 34.7 s for the remainder row.
// The samples are 90 s at 44,100 per second, or 3,969,000.
RenderComplete softwareRun() {
  RenderComplete c;
  c.OutputFile = "out.mp4";
  c.FileSize = 12 << 20;
  c.TotalFrames = 2700;
  c.VisTime = 20s;
  c.EncodeTime = 40s;
  c.AudioTime = 5s;
  c.TotalTime = 100s;
  c.ThumbnailTime = 300ms;
  c.SamplesProcessed = 44100 * 90;
  c.EncoderName = "libx264";
  return c;
}

// The codec texts hold more than the frame line shows: the expected output has neither the picture
// size nor "mono". The encoder is a parameter because an empty one makes the view fall back to the
// completion's name.
RenderProgress lastProgress(std::string encoder) {
  RenderProgress p;
  p.Frame = 2690;  // the frame line shows the total twice whatever came last
  p.TotalFrames = 2700;
  p.VideoCodec = "H.264 1280\u00D7720";
  p.AudioCodec = "AAC 44.1\u3391 mono";
  p.EncoderName = std::move(encoder);
  return p;
}

// The completion view of a model that saw the given messages.
std::string summaryAfter(std::optional<AnalysisComplete> analysis,
                         std::optional<RenderProgress> progress, const RenderComplete& done) {
  // The messages go in the order of a real run, and a missing one is simply not sent. No window
  // size is sent either, so the view is drawn at the width the model starts with.
  Model m = NewModel(false);
  if (analysis) m.Update(*analysis);
  if (progress) m.Update(*progress);
  m.Update(done);
  return plain(m.CompletionSummary());
}

const AnalysisComplete kAnalysis{.PeakMagnitude = 0.5,
                                 .RMSLevel = 0.1,
                                 .DynamicRange = 5,
                                 .Duration = 90s,
                                 .OptimalScale = 1.7,
                                 .AnalysisTime = 1200ms};

// The frame count is left unset, so the video line has no average and the speed is 0.0. The
// encoder name does not show up in the snapshot either: with no progress message the frame line
// has no codec part.
RenderComplete hardwareRunUnderAMillisecond() {
  RenderComplete c;
  c.OutputFile = "out.mp4";
  c.FileSize = 1536;
  c.VisTime = 2ms;
  c.TotalTime = 800us;
  c.EncoderName = "h264_nvenc";
  c.EncoderIsHW = true;
  return c;
}

// The whole view, box by box.
TEST(CompletionView, Snapshots) {
  // An empty optional means that the message is not sent at all, which differs from sending one
  // with default values.
  struct Case {
    const char* name;
    std::optional<AnalysisComplete> analysis;
    std::optional<RenderProgress> progress;
    RenderComplete done;
    const char* want;
  };
  // The expected texts are compared whole, so each blank of padding counts, and so does the line
  // break after the last border. The first case has a row for each part of the run; the second
  // leaves out what has no data.
  const Case cases[] = {
      {"software run with an audio profile", kAnalysis, lastProgress("libx264"), softwareRun(),
       R"(╭──────────────────────────────────────────────────────────────────────────────╮
│                                                                              │
│  Orvane Visualiser ✨                                                        │
│  Pass 2: Rendering & Encoding                                                │
│                                                                              │
│  ▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌ 100%  │
│                                                                              │
│  ╭──────────────╮ ╭──────────────╮ ╭──────────────╮ ╭──────────────╮         │
│  │ ⏱ Time       │ │ ⚡ Speed     │ │ 🖬 Size       │ │ 🎜 Duration   │         │
│  │ 100.0s       │ │ 0.9×         │ │ 12.0㎆       │ │ 90.0s        │         │
│  ╰──────────────╯ ╰──────────────╯ ╰──────────────╯ ╰──────────────╯         │
│  ✓ Frame: 2700 / 2700                   H.264 (libx264) · AAC 44.1㎑         │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯
╭──────────────────────────────────────────────────────────────────────────────╮
│                                                                              │
│ ✓ Encoding Complete!                                                         │
│                                                                              │
│ Output:   out.mp4                                                            │
│ Video:    2700 frames, 30.00 fps average                                     │
│ Audio:    3969000 samples processed                                          │
│                                                                              │
│ Pass 1: Audio Analysis                                                       │
│   Peak Level:     -6.0 ㏈                                                    │
│   RMS Level:      -20.0 ㏈                                                   │
│   Dynamic Range:  14.0 ㏈                                                    │
│   Optimal Scale:  1.700                                                      │
│   Analysis Time:  1.2s                                                       │
│                                                                              │
│ Pass 2: Rendering & Encoding                                                 │
│   Thumbnail:       ~300ms  (~0%)   ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░            │
│   Visualisation:   ~20.0s  (~20%)  ▌▌▌▌▌▌░░░░░░░░░░░░░░░░░░░░░░░░            │
│   Video encoding:  ~40.0s  (~40%)  ▌▌▌▌▌▌▌▌▌▌▌▌░░░░░░░░░░░░░░░░░░            │
│   Audio encoding:  ~5.0s   (~5%)   ▌▌░░░░░░░░░░░░░░░░░░░░░░░░░░░░            │
│   Runtime:         ~34.7s  (~34%)  ▌▌▌▌▌▌▌▌▌▌░░░░░░░░░░░░░░░░░░░░            │
│   Total time:      100.0s                                                    │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯
)"},
      // No profile, no progress, a hardware encoder and a run under a millisecond: total ms
      // counts as 1, so a 2 ms part is 200 %; no remainder row because the parts exceed the
      // total.
      {"hardware run without a profile, under a millisecond", std::nullopt, std::nullopt,
       hardwareRunUnderAMillisecond(),
       R"(╭──────────────────────────────────────────────────────────────────────────────╮
│                                                                              │
│  Orvane Visualiser ✨                                                        │
│  Pass 2: Rendering & Encoding                                                │
│                                                                              │
│  ▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌ 100%  │
│                                                                              │
│  ╭──────────────╮ ╭──────────────╮ ╭──────────────╮ ╭──────────────╮         │
│  │ ⏱ Time       │ │ ⚡ Speed     │ │ 🖬 Size       │ │ 🎜 Duration   │         │
│  │ 0ms          │ │ 0.0×         │ │ 1.5 KB       │ │ 0s           │         │
│  ╰──────────────╯ ╰──────────────╯ ╰──────────────╯ ╰──────────────╯         │
│  ✓ Frame: 0 / 0                                                              │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯
╭──────────────────────────────────────────────────────────────────────────────╮
│                                                                              │
│ ✓ Encoding Complete!                                                         │
│                                                                              │
│ Output:   out.mp4                                                            │
│ Video:    0 frames                                                           │
│                                                                              │
│ Pass 1: Audio Analysis                                                       │
│                                                                              │
│ Pass 2: Rendering & Encoding                                                 │
│   Visualisation:   ~2ms  (~200%)  ▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌▌             │
│   Video encoding:  ~0s   (~0%)    ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░             │
│   Total time:      0ms                                                       │
│                                                                              │
╰──────────────────────────────────────────────────────────────────────────────╯
)"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, since the comparison itself would only print two long texts.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summaryAfter(c.analysis, c.progress, c.done), c.want);
  }
}

// The output name is the user's text: an escape sequence, a bell, a line break or a C1 control
// in it reaches the summary escaped, and nothing in the summary but its own styles drives the
// terminal.
TEST(CompletionView, OutputNameIsEscaped) {
  RenderComplete c = softwareRun();
  // The literal is split before "2J" because a hexadecimal escape takes in each hex digit that
  // follows, so the 2 would become part of \x9b. The bytes C2 9B are the UTF-8 form of the control
  // character U+009B.
  c.OutputFile =
      "out\x1b]0;owned\a\n\xc2\x9b"
      "2J.mp4";
  Model m = NewModel(false);
  m.Update(c);
  const std::string raw = m.CompletionSummary();
  // The escaped name is ordinary printable text, so it comes through the stripping of styles
  // unchanged.
  EXPECT_TRUE(has(plain(raw), "Output:   out\\x1b]0;owned\\a\\n\\u009b2J.mp4")) << plain(raw);
  // These searches use the raw text, as stripping could remove the very sequences they look for.
  // The summary's own colour sequences begin with ESC and "[", so a search for ESC and "]" does
  // not hit them.
  EXPECT_EQ(raw.find('\a'), std::string::npos);
  EXPECT_EQ(raw.find("\x1b]"), std::string::npos);
  EXPECT_EQ(raw.find("\xc2\x9b"), std::string::npos);
  for (char ch : plain(raw)) {
    // Where char is signed, the bytes of the border glyphs are negative and would fail the
    // comparison with 0x20.
    const auto b = static_cast<unsigned char>(ch);
    EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7f)) << "control byte " << int(b);
  }
}

// Covers which rows appear and how the share is worked out. A total of 10 s with two parts of 1 s
// leaves 8 s, or 80 %; with four such parts it leaves 6 s, or 60 %. Parts that add up to exactly
// the total leave nothing, so neither name of the remainder row may appear.
TEST(CompletionView, TimingRows) {
  struct Case {
    const char* name;
    bool hw;
    base::Duration thumbnail, vis, encode, audio, total;
    // The blanks inside the expected strings matter: the label column is as wide as "Video
    // encoding:", 15 cells, plus 2 of padding, so "Runtime:" is followed by 9 blanks.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // 999 ms of 1000 is 99.9 % and must show as 99, and 900 µs is cut to 0 ms before the share is
  // taken.
  const Case cases[] = {
      {"hardware remainder",
       true,
       0s,
       1s,
       1s,
       0s,
       10s,
       {"GPU pipeline:    ~8.0s  (~80%)"},
       {"Runtime:", "Thumbnail:", "Audio encoding:"}},
      {"software remainder",
       false,
       1s,
       1s,
       1s,
       1s,
       10s,
       {"Runtime:         ~6.0s  (~60%)", "Thumbnail:       ~1.0s  (~10%)"},
       {"GPU pipeline:"}},
      {"parts make the total", true, 0s, 5s, 5s, 0s, 10s, {}, {"GPU pipeline:", "Runtime:"}},
      {"share truncated", false, 0s, 999ms, 0s, 0s, 1000ms, {"~999ms  (~99%)"}, {}},
      {"sub-millisecond part counts as 0", false, 0s, 900us, 0s, 0s, 2ms, {"(~0%)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the times and the encoder kind change from case to case; name, frames and samples stay
    // those of the software run.
    RenderComplete done = softwareRun();
    done.EncoderIsHW = c.hw;
    done.ThumbnailTime = c.thumbnail;
    done.VisTime = c.vis;
    done.EncodeTime = c.encode;
    done.AudioTime = c.audio;
    done.TotalTime = c.total;
    const std::string view = summaryAfter(kAnalysis, std::nullopt, done);
    for (const std::string& p : c.present) EXPECT_TRUE(has(view, p)) << p << "\n" << view;
    for (const std::string& a : c.absent) EXPECT_FALSE(has(view, a)) << a;
  }
}

// Covers the lines that depend on missing data: the video line without frames, the audio line
// without samples, and the codec part of the frame line with and without a progress message.
TEST(CompletionView, OverviewAndFrameLine) {
  struct Case {
    const char* name;
    int64_t frames;
    int64_t samples;
    std::optional<RenderProgress> progress;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Line breaks in the expected strings fix what comes next. With no samples, one empty line must
  // stand between the video line and the audio heading; with no progress, the frame line must end
  // right after the frame count.
  const Case cases[] = {
      {"no frames",
       0,
       100,
       std::nullopt,
       {"Video:    0 frames\n", "\u2713 Frame: 0 / 0\n", "0.0\u00D7"},
       {"fps"}},
      {"no samples",
       30,
       0,
       std::nullopt,
       {"Video:    30 frames, 30.00 fps average\n\nPass 1: Audio Analysis\n"},
       {"Audio:"}},
      {"encoder of the last progress wins",
       30,
       1,
       lastProgress("h264_vaapi"),
       {"H.264 (h264_vaapi) \u00B7 AAC 44.1\u3391"},
       {"libx264"}},
      {"encoder of the completion without one",
       30,
       1,
       lastProgress(""),
       {"H.264 (libx264) \u00B7 AAC 44.1\u3391"},
       {}},
      {"no progress: left part alone",
       30,
       1,
       std::nullopt,
       {"\n\u2713 Frame: 30 / 30\n"},
       {"H.264"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderComplete done = softwareRun();
    done.TotalFrames = c.frames;
    done.SamplesProcessed = c.samples;
    // Borders and padding have to go before the search, or no expected string with a line break
    // inside could match.
    const std::string view = inner(summaryAfter(kAnalysis, c.progress, done));
    for (const std::string& p : c.present) EXPECT_TRUE(has(view, p)) << p << "\n" << view;
    for (const std::string& a : c.absent) EXPECT_FALSE(has(view, a)) << a;
  }
}

TEST(CompletionView, SpeedAndStatsFromTheCompletion) {
  RenderComplete done = softwareRun();
  FinalProgressStats s = finalProgressStatsFromComplete(done, std::nullopt);
  EXPECT_EQ(s.totalTime, 100s);
  EXPECT_EQ(s.audioDuration, 0s);
  EXPECT_EQ(s.fileSize, 12 << 20);
  // 2700 frames are 90 s of video, over a total of 100 s.
  EXPECT_DOUBLE_EQ(s.speed, 0.9);
  AudioProfile profile;
  profile.Duration = 90s;
  // A negative total must also give a speed of 0; a guard against zero alone would let 90 / -1 =
  // -90 through.
  done.TotalTime = -1s;
  s = finalProgressStatsFromComplete(done, profile);
  EXPECT_EQ(s.audioDuration, 90s);
  EXPECT_EQ(s.speed, 0);
  // Four cards of 16 cells and three single blanks: 64 + 3.
  EXPECT_EQ(style::Width(renderFinalProgressCards(1s, 1s, 1, 1)), 67);
}

// The row of cards alone is 67 cells wide, so at 40 the content is wider than its box. The box
// must hold the width of the window rather than grow with what is inside it.
TEST(CompletionView, NarrowTerminalKeepsBothBoxesAtItsWidth) {
  Model m = NewModel(false);
  // Sent first, so the window width is set before the run's messages arrive.
  m.Update(tui::WindowSizeMsg{40, 20});
  m.Update(kAnalysis);
  m.Update(lastProgress("libx264"));
  m.Update(softwareRun());
  EXPECT_EQ(style::Width(m.renderFinalProgress()), 40);
  EXPECT_EQ(style::Width(m.renderComplete()), 40);
  // The text closes its last line, so whatever is printed next starts on a line of its own.
  EXPECT_TRUE(m.CompletionSummary().ends_with("\n"));
}

}  // namespace
}  // namespace ui
