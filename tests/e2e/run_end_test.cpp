// How a run ends: each row of the failure and state tables, bad inputs and outside signals.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/png.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace e2e {
namespace {

// The only non-empty line of standard error, escape sequences removed; fails when there are
// several.
std::string onlyErrorLine(const Exit& run) {
  std::vector<std::string> lines;
  for (const auto& l : LinesStartingWith(run.err, "")) {
    if (!l.empty()) lines.push_back(l);
  }
  EXPECT_EQ(lines.size(), 1u) << "stderr:\n" << run.err;
  return lines.empty() ? std::string() : lines.front();
}

void expectCleanEnd(const Exit& run) {
  EXPECT_EQ(run.signal, 0) << "ended by a signal";
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
}

TEST(PipelineFailureTest, NoAudioStreamEndsBeforeTheViewAndKeepsTheThumbnail) {
  testsupport::TempDir dir;
  const std::string input = dir.File("picture.mkv");
  Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64:r=5:d=1", "-c:v", "mpeg4", input}, dir.Path());
  const std::string output = dir.File("out.mp4");
  const Exit run = RunProgram({input, output}, dir.Path());
  expectCleanEnd(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(onlyErrorLine(run), "Error: reading audio metadata: no audio stream found in file");
  EXPECT_EQ(run.out, "") << "nothing may be shown before the view";
  EXPECT_TRUE(Exists(dir.File("out.png")));
  EXPECT_FALSE(Exists(output));
}

TEST(PipelineFailureTest, MissingThumbnailDirectoryFailsFirst) {
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 1);
  const Exit run = RunProgram({input, dir.File("missing/out.mp4")}, dir.Path());
  expectCleanEnd(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(onlyErrorLine(run).starts_with("Error: failed to generate thumbnail: ")) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(PipelineFailureTest, UnknownContainerIsRefusedBeforeAnythingIsWritten) {
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 1);
  const Exit run = RunProgram({input, dir.File("out.notacontainer")}, dir.Path());
  expectCleanEnd(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(onlyErrorLine(run), "Error: no container format for output file \"" +
                                    dir.File("out.notacontainer") +
                                    "\" (use .mp4, .mkv or .mov): allocate output context: "
                                    "averror -22: Invalid argument");
  EXPECT_EQ(run.out, "") << "the view may not start";
  EXPECT_FALSE(Exists(dir.File("out.png")));
  EXPECT_FALSE(Exists(dir.File("out.notacontainer")));
}

// Inputs that are no audio at all: one error line, no crash, and the video file that was
// already there is left alone.
struct BadInputCase {
  const char* name;
  std::vector<uint8_t> (*bytes)();
};

std::vector<uint8_t> emptyBytes() { return {}; }
std::vector<uint8_t> randomBytes() {
  std::mt19937 rng(1234);
  std::vector<uint8_t> b(64 * 1024);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}
std::vector<uint8_t> truncatedWav() {
  // A WAV header cut off inside its format chunk.
  static const char head[] = "RIFF\x24\x10\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00";
  return {head, head + sizeof(head) - 1};
}

class BadInputTest : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, OneErrorLineAndTheOldVideoStays) {
  testsupport::TempDir dir;
  const std::string input = dir.File("in.wav");
  {
    const auto bytes = GetParam().bytes();
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  const std::string output = dir.File("out.mp4");
  std::ofstream(output) << "an earlier render";
  const Exit run = RunProgram({input, output}, dir.Path());
  expectCleanEnd(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(onlyErrorLine(run).starts_with("Error: ")) << run.err;
  EXPECT_EQ(ReadFile(output), "an earlier render");
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest,
                         testing::Values(BadInputCase{"empty", emptyBytes},
                                         BadInputCase{"random", randomBytes},
                                         BadInputCase{"truncatedHeader", truncatedWav}),
                         [](const testing::TestParamInfo<BadInputCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(AssetTest, JpegBackgroundWarnsAndStillRenders) {
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 1);
  const std::string jpeg = dir.File("bg.jpg");
  Ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=320x180", "-frames:v", "1", jpeg}, dir.Path());
  const std::string output = dir.File("out.mp4");
  const Exit run =
      RunProgram({input, output, "--no-preview", "--background-image", jpeg}, dir.Path());
  expectCleanEnd(run);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto warnings = LinesStartingWith(
      run.err, "Warning: could not load background image, rendering without it: ");
  EXPECT_EQ(warnings.size(), 1u) << run.err;
  const ProbeInfo info = Probe(output, dir.Path(), true);
  EXPECT_EQ(StreamField(info, 0, "nb_read_frames"), std::to_string(ExpectedFrames(44100, 44100)));
}

constexpr int kLongRunSeconds = 20;

// Starts a run long enough that signals reliably land in pass 2, and waits until pass 2 has
// created the video.
struct LongRun {
  testsupport::TempDir dir;
  std::string input;
  std::string output;
  std::unique_ptr<Process> process;

  explicit LongRun(std::vector<std::string> extra = {}) {
    input = WriteTone(dir, kLongRunSeconds);
    output = dir.File("out.mp4");
    std::vector<std::string> argv{ProgramPath(), input, output};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process = std::make_unique<Process>(argv, dir.Path());
  }
  bool WaitForPass2() {
    return WaitFor([&] { return FileSize(output) > 0 || !process->Running(); });
  }
};

// A termination signal ends the view but not the work: the worker finishes both passes and
// the video is complete.
TEST(SignalTest, TerminationDuringPass2FinishesTheVideo) {
  LongRun run;
  ASSERT_TRUE(run.WaitForPass2());
  ASSERT_TRUE(run.process->Running()) << "finished before the signal";
  run.process->Signal(SIGTERM);
  const Exit end = run.process->Wait();
  expectCleanEnd(end);
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_TRUE(LinesStartingWith(end.err, "Error").empty()) << end.err;
  const ProbeInfo info = Probe(run.output, run.dir.Path(), true);
  ASSERT_FALSE(info.empty()) << "the video is not readable";
  EXPECT_EQ(StreamField(info, 0, "nb_read_frames"),
            std::to_string(ExpectedFrames(kLongRunSeconds * 44100, 44100)));
  EXPECT_EQ(DecodeErrors(run.output, run.dir.Path()), "");
}

// A termination signal during pass 1 leaves no view to receive pass 2's failure; the failure
// must still reach the user, and the status must say so.
TEST(SignalTest, TerminationBeforeAFailingPass2StillReportsIt) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  testsupport::TempDir dir;
  const std::string input = dir.File("long.wav");
  // Ten minutes at 8 kHz: a pass 1 of many frames in a small file.
  testsupport::WriteWav16(input, 8000, 1, ToneAndNoise(8000, 600 * 8000, 1));
  // The output's name is a link into a directory that does not exist: validation lets it by
  // (nothing is there yet), and pass 2 cannot create the file.
  const std::string output = dir.File("out.mp4");
  std::filesystem::create_symlink(dir.File("missing/out.mp4"), output);
  // The view draws only on a terminal: in a tmux pane it shows when pass 1 is under way.
  Tmux tmux(dir.Path().string(), 80, 24);
  tmux.StartLine("sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " + ShellQuote(ProgramPath()) + " " +
                 ShellQuote(input) + " " + ShellQuote(output));
  ASSERT_TRUE(WaitFor([&] {
    return StripAnsi(tmux.Log()).find("Pass 1: Analysing Audio") != std::string::npos ||
           tmux.Status().has_value();
  }));
  ASSERT_FALSE(tmux.Status().has_value()) << "ended before the signal";
  kill(std::stoi(ReadFile(dir.File("pid"))), SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 60s));
  EXPECT_EQ(*tmux.Status(), 1);
  const std::string screen = tmux.Capture();
  const auto errors = LinesStartingWith(screen, "Error");
  ASSERT_EQ(errors.size(), 1u) << screen;
  EXPECT_TRUE(errors[0].starts_with("Error: initialising encoder: open output file: ")) << screen;
}

// An interrupt that does not come through the terminal's keys makes the view's loop fail.
TEST(SignalTest, InterruptFromOutsideIsAViewFailure) {
  LongRun run;
  ASSERT_TRUE(run.WaitForPass2());
  ASSERT_TRUE(run.process->Running()) << "finished before the signal";
  run.process->Signal(SIGINT);
  const Exit end = run.process->Wait();
  expectCleanEnd(end);
  EXPECT_EQ(end.status, 1);
  EXPECT_TRUE(onlyErrorLine(end).starts_with("Error: running UI: ")) << end.err;
}

// Whether the program running as `pid` holds SIGINT and SIGTERM back: true from the moment its
// command has read the command line and starts the run. Before the exec the process still
// bears the test's name, and the spawn may block every signal there.
bool holdsInterrupts(pid_t pid) {
  const std::string status = "\n" + ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto field = [&](const std::string& name) {
    const size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) return std::string();
    const size_t start = at + name.size() + 3;
    return status.substr(start, status.find('\n', start) - start);
  };
  if (!field("Name").starts_with("orvane-visual")) return false;
  const std::string blocked = field("SigBlk");
  if (blocked.empty()) return false;
  const uint64_t mask = std::stoull(blocked, nullptr, 16);
  const uint64_t interrupts = (uint64_t{1} << (SIGINT - 1)) | (uint64_t{1} << (SIGTERM - 1));
  return (mask & interrupts) == interrupts;
}

// A signal that comes before the live view runs (while the run checks its files and draws
// the thumbnail) acts as it does under the view: SIGTERM lets the run finish its video,
// SIGINT ends it as a failure of the view, with the thumbnail whole.
TEST(SignalTest, SignalsBeforeTheViewActAsUnderIt) {
  struct Case {
    const char* name;
    int sig;
    int status;
    const char* error;  // the one error line, or none
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, 0, nullptr},
      {"SIGINT", SIGINT, 1, "Error: running UI: program was interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string input = WriteTone(dir, 2);
    const std::string output = dir.File("out.mp4");
    // A large thumbnail picture, whose decoding keeps the run a while before its view.
    const std::string picture = dir.File("large.png");
    Ffmpeg({"-f", "lavfi", "-i", "gradients=s=4000x4000", "-frames:v", "1", picture}, dir.Path());
    Process p({ProgramPath(), input, output, "--thumbnail-image", picture}, dir.Path());
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!holdsInterrupts(p.Pid()) && !ProcessGone(p.Pid()) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(holdsInterrupts(p.Pid())) << "the run never held the signals back";
    p.Signal(c.sig);
    const Exit run = p.Wait();
    expectCleanEnd(run);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.error == nullptr) {
      EXPECT_TRUE(LinesStartingWith(run.err, "Error").empty()) << run.err;
      const ProbeInfo info = Probe(output, dir.Path(), true);
      ASSERT_FALSE(info.empty()) << "the video is not readable";
      EXPECT_EQ(StreamField(info, 0, "nb_read_frames"),
                std::to_string(ExpectedFrames(2 * 44100, 44100)));
    } else {
      EXPECT_EQ(onlyErrorLine(run), c.error);
    }
    const testsupport::PngImage png = testsupport::ReadPng(dir.File("out.png"));
    EXPECT_EQ(png.width, 1280);
  }
}

}  // namespace
}  // namespace e2e
