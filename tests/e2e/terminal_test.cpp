// Runs in a real terminal (a detached tmux pane): the live screens, the preview, the boxes
// left behind, "q" during pass 2, small terminals, background jobs, signals and pipes.
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace e2e {
namespace {

void skipWithoutTmux() {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
}

class TerminalWidthTest : public testing::TestWithParam<int> {};

TEST_P(TerminalWidthTest, LiveScreensThenCompletionBoxesOnTheNormalScreen) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 8);
  Tmux tmux(dir.Path().string(), GetParam(), 60);
  tmux.Start({ProgramPath(), input, dir.File("out.mp4"), "--title", "Terminal Test"});
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 180s)) << tmux.Capture();
  EXPECT_EQ(*tmux.Status(), 0) << tmux.Capture();

  const std::string log = StripAnsi(tmux.Log());
  EXPECT_NE(log.find("Pass 1: Analysing Audio"), std::string::npos);
  EXPECT_NE(log.find("Pass 2: Rendering & Encoding"), std::string::npos);
  // The preview's top border; at 40 columns the wrapped preview is taller than the pane, and
  // the bottom of the view, with the key help, is cut off.
  EXPECT_NE(log.find("┌─"), std::string::npos) << "no preview was shown";
  if (GetParam() == 80) {
    EXPECT_NE(log.find("q quit"), std::string::npos);
  }

  EXPECT_FALSE(tmux.AlternateScreenOn());
  const std::string screen = tmux.Capture();
  EXPECT_NE(screen.find("Encoding Complete!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
  EXPECT_NE(screen.find("╭"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("q quit"), std::string::npos) << "the live screen was left behind";
}

INSTANTIATE_TEST_SUITE_P(Columns, TerminalWidthTest, testing::Values(80, 40),
                         [](const testing::TestParamInfo<int>& p) {
                           return "cols" + std::to_string(p.param);
                         });

// "q" during pass 2 ends the run at once: status 0, no summary, the terminal as it was, the
// thumbnail kept and the video left without its trailer.
TEST(TerminalKeyTest, QuitKeyDuringPass2EndsAtOnce) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 120);
  const std::string output = dir.File("out.mp4");
  Tmux tmux(dir.Path().string(), 80, 60);
  tmux.Start({ProgramPath(), input, output});
  ASSERT_TRUE(WaitFor([&] {
    return StripAnsi(tmux.Log()).find("Pass 2: Rendering & Encoding") != std::string::npos ||
           tmux.Status().has_value();
  }));
  ASSERT_FALSE(tmux.Status().has_value()) << "finished before the key";
  tmux.SendKeys("q");
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 60s));
  EXPECT_EQ(*tmux.Status(), 0);

  EXPECT_FALSE(tmux.AlternateScreenOn());
  const std::string screen = tmux.Capture();
  EXPECT_EQ(screen.find("Encoding Complete!"), std::string::npos) << screen;
  const std::string stty = ReadFile(tmux.SttyPath());
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;

  EXPECT_TRUE(Exists(dir.File("out.png")));
  // Pass 2 of two minutes of audio was cut short: the file has no index yet.
  EXPECT_TRUE(Probe(output, dir.Path(), false).empty()) << "the video was finished";
}

constexpr std::string_view kCursorHome = "\x1b[H";
constexpr std::string_view kAltScreenOn = "\x1b[?1049h";

std::string words(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += ShellQuote(a) + " ";
  return line;
}

// Runs `argv` through `sh -c` that first writes its process id to "pid" in the working
// directory, so that a test can signal the program itself.
std::string withPidFile(const std::vector<std::string>& argv) {
  return "sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " + words(argv);
}

void expectCookedModes(const Tmux& tmux) {
  const std::string stty = ReadFile(tmux.SttyPath());
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
}

// The first escape sequence in `text` that is not a colour or text style (SGR), or "".
std::string firstNonStyleSequence(const std::string& text) {
  for (size_t i = text.find('\x1b'); i != std::string::npos; i = text.find('\x1b', i + 1)) {
    size_t j = i + 1;
    if (j < text.size() && text[j] == '[') {
      ++j;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) != 0 ||
                                 text[j] == ';' || text[j] == ':')) {
        ++j;
      }
      if (j < text.size() && text[j] == 'm') continue;
    }
    return text.substr(i, std::min<size_t>(10, text.size() - i));
  }
  return {};
}

int occurrences(std::string_view text, std::string_view piece) {
  int n = 0;
  for (size_t p = text.find(piece); p != std::string_view::npos; p = text.find(piece, p + 1)) ++n;
  return n;
}

// The progress row of a screen: filled and empty cells and the percentage beside them.
struct BarRow {
  int filled = 0;
  int cells = 0;
  int percent = -1;
};

std::optional<BarRow> barRow(const std::string& screen) {
  std::istringstream lines(screen);
  std::string line;
  while (std::getline(lines, line)) {
    const int filled = occurrences(line, "\u258C");
    const int empty = occurrences(line, "\u2591");
    const size_t pct = line.find('%');
    if (filled + empty == 0 || pct == std::string::npos) continue;
    size_t start = pct;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1])) != 0) --start;
    if (start == pct) continue;
    return BarRow{filled, filled + empty, std::stoi(line.substr(start, pct - start))};
  }
  return std::nullopt;
}

// A background job of an interactive shell, both outputs in a log, runs to its end: it
// leaves the terminal alone, so the kernel never stops it (under tostop, not even a write).
TEST(TerminalJobTest, BackgroundJobOfAnInteractiveShellFinishes) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 2);
  const std::string log = dir.File("log");
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.StartLine("stty tostop; " + words({ProgramPath(), input, dir.File("out.mp4")}) + ">" +
                     ShellQuote(log) + " 2>&1 & wait $!",
                 "bash --norc --noprofile -i");
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 180s)) << tmux.Capture();
  EXPECT_EQ(*tmux.Status(), 0) << "149, 150: stopped by SIGTTIN, SIGTTOU\n" << ReadFile(log);
  EXPECT_NE(StripAnsi(ReadFile(log)).find("Encoding Complete!"), std::string::npos);
  EXPECT_EQ(firstNonStyleSequence(ReadFile(log)), "") << "no frames in a log";
  EXPECT_FALSE(tmux.AlternateScreenOn());
}

// A hangup while the view holds the terminal: the terminal is put back (modes, cursor, normal
// screen) and the signal then ends the program with its usual status.
TEST(TerminalSignalTest, HangupPutsTheTerminalBack) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 30);
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.StartLine(withPidFile({ProgramPath(), input, dir.File("out.mp4")}));
  ASSERT_TRUE(WaitFor([&] { return tmux.AlternateScreenOn() || tmux.Status().has_value(); }));
  ASSERT_FALSE(tmux.Status().has_value()) << "finished before the signal";
  ASSERT_FALSE(tmux.CursorVisible());
  kill(std::stoi(ReadFile(dir.File("pid"))), SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 60s));
  EXPECT_EQ(*tmux.Status(), 128 + SIGHUP);
  EXPECT_FALSE(tmux.AlternateScreenOn());
  EXPECT_TRUE(tmux.CursorVisible());
  expectCookedModes(tmux);
}

// Job control as a shell does it: `stop` then a command line run by an interactive bash once
// the test creates "resume" in the working directory (`fg`, `bg`, ...).
std::string stoppedThen(const std::vector<std::string>& argv, const std::string& then) {
  return withPidFile(argv) + "; until [ -e resume ]; do sleep 0.05; done; " + then;
}

constexpr const char* kInteractiveBash = "bash --norc --noprofile -i";

// The pane's modes: raw as the view sets them, or cooked as a shell has them.
bool modesRaw(Tmux& tmux) {
  const auto modes = tmux.PaneLocalModes();
  return modes && (*modes & (ICANON | ECHO)) == 0;
}
bool modesCooked(Tmux& tmux) {
  const auto modes = tmux.PaneLocalModes();
  return modes && (*modes & (ICANON | ECHO)) == (ICANON | ECHO);
}

// Stops the run with SIGSTOP, which it cannot catch, once it holds the terminal, and waits
// for the shell to take the terminal back.
void stopOnceDrawn(Tmux& tmux, const testsupport::TempDir& dir) {
  ASSERT_TRUE(WaitFor([&] { return tmux.AlternateScreenOn() || tmux.Status().has_value(); }));
  ASSERT_FALSE(tmux.Status().has_value()) << "finished before the stop";
  ASSERT_TRUE(WaitFor([&] { return Exists(dir.File("pid")); }));
  kill(std::stoi(ReadFile(dir.File("pid"))), SIGSTOP);
  ASSERT_TRUE(WaitFor([&] { return modesCooked(tmux); })) << "the shell kept the raw modes";
}

// After a stop and `fg` the terminal is raw again: "q" ends the run without Enter, long before
// the video would be finished, and the terminal is put back as it was.
TEST(TerminalJobTest, StoppedRunBroughtBackWithFgTakesTheTerminalAgain) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 120);
  const std::string output = dir.File("out.mp4");
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.StartLine(stoppedThen({ProgramPath(), input, output}, "fg"), kInteractiveBash);
  stopOnceDrawn(tmux, dir);
  if (HasFatalFailure()) return;
  std::ofstream(dir.File("resume")).put('\n');
  ASSERT_TRUE(WaitFor([&] { return modesRaw(tmux); }, 10s)) << "not raw again";
  tmux.SendKeys("q");
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 60s)) << tmux.Capture();
  EXPECT_EQ(*tmux.Status(), 0);
  EXPECT_FALSE(tmux.AlternateScreenOn());
  EXPECT_TRUE(tmux.CursorVisible());
  expectCookedModes(tmux);
  EXPECT_TRUE(Probe(output, dir.Path(), false).empty()) << "the run was not cut short by q";
}

// After a stop and `bg` the run finishes in the background: the main screen and the cursor are
// back, and the summary is on the main screen, where it stays.
TEST(TerminalJobTest, StoppedRunSentToTheBackgroundEndsOnTheMainScreen) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 10);
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.StartLine(stoppedThen({ProgramPath(), input, dir.File("out.mp4")}, "bg; wait -f $(cat pid)"),
                 kInteractiveBash);
  stopOnceDrawn(tmux, dir);
  if (HasFatalFailure()) return;
  std::ofstream(dir.File("resume")).put('\n');
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 180s)) << tmux.Capture();
  EXPECT_EQ(*tmux.Status(), 0) << tmux.Capture();
  EXPECT_FALSE(tmux.AlternateScreenOn());
  EXPECT_TRUE(tmux.CursorVisible());
  const std::string screen = tmux.Capture();
  EXPECT_NE(screen.find("Encoding Complete!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("╭"), std::string::npos) << screen;
  expectCookedModes(tmux);
}

// A run left behind by `disown -h` outlives its terminal: once the terminal is closed it
// finishes a complete video instead of failing on the terminal.
TEST(TerminalJobTest, DisownedRunOutlivesItsTerminalAndFinishesTheVideo) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 20);
  const std::string output = dir.File("out.mp4");
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.StartLine(
      words({ProgramPath(), input, output}) + "2>err & echo $! > pid; disown -h; sleep 600",
      kInteractiveBash);
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir.File("pid")).empty(); }));
  const pid_t pid = std::stoi(ReadFile(dir.File("pid")));
  // Closed while the view runs: pass 2 has begun the video.
  ASSERT_TRUE(WaitFor([&] { return Exists(output) || ProcessGone(pid); }));
  ASSERT_FALSE(ProcessGone(pid)) << ReadFile(dir.File("err"));
  tmux.Close();
  ASSERT_TRUE(WaitFor([&] { return ProcessGone(pid); }, 180s));
  EXPECT_EQ(ReadFile(dir.File("err")).find("running UI"), std::string::npos)
      << ReadFile(dir.File("err"));
  const ProbeInfo info = Probe(output, dir.Path(), true);
  ASSERT_FALSE(info.empty()) << "the video has no index\n" << ReadFile(dir.File("err"));
  EXPECT_EQ(StreamField(info, 0, "nb_read_frames"),
            std::to_string(ExpectedFrames(20 * 44100, 44100)));
  EXPECT_EQ(DecodeErrors(output, dir.Path()), "");
}

// `setsid` runs the program in a session of its own, without a controlling terminal: the
// shell's terminal stays as the shell has it, canonical and on the main screen, and a line
// typed meanwhile reaches the shell.
TEST(TerminalJobTest, RunInASessionOfItsOwnLeavesTheShellsTerminalAlone) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 20);
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.StartLine("setsid " + withPidFile({ProgramPath(), input, dir.File("out.mp4")}) +
                     "& read -r line; echo \"got [$line]\"",
                 kInteractiveBash);
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir.File("pid")).empty(); }));
  const pid_t pid = std::stoi(ReadFile(dir.File("pid")));
  // The view runs once pass 2 has begun the video.
  ASSERT_TRUE(WaitFor([&] { return Exists(dir.File("out.mp4")) || ProcessGone(pid); }));
  EXPECT_TRUE(modesCooked(tmux)) << "the run took the shell's terminal";
  EXPECT_FALSE(tmux.AlternateScreenOn());
  tmux.SendKeys("typed line\n");
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 60s)) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("got [typed line]"), std::string::npos) << tmux.Capture();
  ASSERT_TRUE(WaitFor([&] { return ProcessGone(pid); }, 180s));
  EXPECT_FALSE(tmux.AlternateScreenOn());
  expectCookedModes(tmux);
}

// TERM=dumb (editors' shell buffers): not a single escape sequence reaches the terminal, as
// with a pipe, and the summary is there in plain text.
TEST(TerminalOutputTest, DumbTerminalGetsNoEscapeSequences) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 4);
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.Start({"env", "TERM=dumb", ProgramPath(), input, dir.File("out.mp4")});
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 180s)) << tmux.Capture();
  EXPECT_EQ(*tmux.Status(), 0) << tmux.Capture();
  const std::string log = tmux.Log();
  const size_t esc = log.find('\x1b');
  EXPECT_EQ(esc, std::string::npos) << log.substr(esc == std::string::npos ? 0 : esc, 12);
  EXPECT_NE(log.find("Encoding Complete!"), std::string::npos) << log;
  EXPECT_FALSE(tmux.AlternateScreenOn());
}

// Standard output into a pipe: the loop runs (keys too: standard input is the terminal) but
// writes no frames, so the log holds a few kilobytes: the summary, at its end.
TEST(TerminalOutputTest, OutputIntoAPipeHoldsOnlyTheSummary) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 10);
  const std::string log = dir.File("log");
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.StartLine("set -o pipefail; " + words({ProgramPath(), input, dir.File("out.mp4")}) +
                     "| cat > " + ShellQuote(log),
                 "bash --norc --noprofile");
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 180s)) << tmux.Capture();
  EXPECT_EQ(*tmux.Status(), 0) << tmux.Capture();
  const std::string text = ReadFile(log);
  EXPECT_LT(text.size(), 16u * 1024);
  EXPECT_EQ(firstNonStyleSequence(text), "") << "a frame, a screen switch or a cursor move";
  std::string plain = StripAnsi(text);
  EXPECT_NE(plain.find("Encoding Complete!"), std::string::npos) << plain;
  while (!plain.empty() && std::isspace(static_cast<unsigned char>(plain.back())) != 0) {
    plain.pop_back();
  }
  EXPECT_TRUE(plain.ends_with("╯")) << "the summary box closes the log";
  EXPECT_EQ(tmux.Log().find(kAltScreenOn), std::string::npos) << "the pane never switched";
  expectCookedModes(tmux);
}

// On the default 80x24 terminal the view with its preview is taller than the screen; its top
// stays in sight: the phase, the bar and its percentage, the cards and the frame line.
TEST(TerminalSizeTest, SmallTerminalKeepsTheTopOfPassTwo) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 30);
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.Start({ProgramPath(), input, dir.File("out.mp4")});
  // Once the preview is there (its top border), the view is taller than the pane.
  std::string screen;
  ASSERT_TRUE(WaitFor(
      [&] {
        screen = tmux.Capture();
        return screen.find("┌─") != std::string::npos || tmux.Status().has_value();
      },
      120s));
  ASSERT_FALSE(tmux.Status().has_value()) << "the top of the preview never showed\n" << screen;
  EXPECT_NE(screen.find("Pass 2: Rendering & Encoding"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Frame: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("Time"), std::string::npos) << screen;
  const auto bar = barRow(screen);
  ASSERT_TRUE(bar.has_value()) << screen;
  EXPECT_EQ(bar->cells, 69);
  tmux.SendKeys("q");
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 60s));
  EXPECT_EQ(*tmux.Status(), 0);
}

// Pass 1 posts progress far faster than the bar's frame rate; on a long input every frame
// shows the bar within two cells of the percentage beside it.
TEST(TerminalBarTest, PassOneBarKeepsUpWithItsPercentage) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  // Twelve hours of silence at 8 kHz: a pass 1 of some seconds from a small file (it reads ahead
  // and measures on several threads, so a shorter input ends before the bar's spring settles).
  const std::string input = dir.File("long.flac");
  Ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "43200", "-c:a", "flac", input},
         dir.Path());
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.Start({ProgramPath(), input, dir.File("out.mp4"), "--no-preview"});
  ASSERT_TRUE(WaitFor(
      [&] {
        return StripAnsi(tmux.Log()).find("Pass 2: Rendering & Encoding") != std::string::npos ||
               tmux.Status().has_value();
      },
      180s));
  tmux.SendKeys("q");
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 60s));

  // Every frame of pass 1 as it was drawn, but its first tenth (the spring starts from rest).
  const std::string log = tmux.Log();
  int checked = 0;
  for (size_t start = log.find(kCursorHome); start != std::string::npos;) {
    const size_t end = log.find(kCursorHome, start + 1);
    const std::string frame = StripAnsi(log.substr(start, end - start));
    start = end;
    if (frame.find("Pass 1: Analysing Audio") == std::string::npos) continue;
    const auto bar = barRow(frame);
    if (!bar || bar->percent < 10 || bar->percent > 99) continue;
    const int want = static_cast<int>(std::lround(bar->cells * bar->percent / 100.0));
    EXPECT_LE(std::abs(bar->filled - want), 2)
        << bar->filled << " cells at " << bar->percent << "%";
    ++checked;
  }
  EXPECT_GT(checked, 20) << "too few pass-1 frames";
}

}  // namespace
}  // namespace e2e
