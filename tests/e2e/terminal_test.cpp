// Runs in a real terminal (a detached tmux pane): the live screens, the preview, the boxes
// left behind, and "q" during pass 2.
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace e2e {
namespace {

std::string writeTone(const testsupport::TempDir& dir, double seconds) {
  const std::string path = dir.File("in.wav");
  testsupport::WriteWav16(path, 44100, 1,
                          ToneAndNoise(44100, static_cast<int64_t>(seconds * 44100), 1));
  return path;
}

void skipWithoutTmux() {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
}

class TerminalWidthTest : public testing::TestWithParam<int> {};

TEST_P(TerminalWidthTest, LiveScreensThenCompletionBoxesOnTheNormalScreen) {
  skipWithoutTmux();
  testsupport::TempDir dir;
  const std::string input = writeTone(dir, 8);
  Tmux tmux(dir.Path().string(), GetParam(), 60);
  tmux.Start({ProgramPath(), input, dir.File("out.mp4"), "--title", "Terminal Test"});
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 180s)) << tmux.Capture();
  EXPECT_EQ(*tmux.Status(), 0) << tmux.Capture();

  const std::string log = StripAnsi(tmux.Log());
  EXPECT_NE(log.find("Pass 1: Analysing Audio"), std::string::npos);
  EXPECT_NE(log.find("Pass 2: Rendering & Encoding"), std::string::npos);
  // The preview's bottom border; at 40 columns the wrapped preview is taller than the pane
  // and its top is cut off.
  EXPECT_NE(log.find("─┘"), std::string::npos) << "no preview was shown";
  EXPECT_NE(log.find("q quit"), std::string::npos);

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
  const std::string input = writeTone(dir, 120);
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

}  // namespace
}  // namespace e2e
