// Standard output that cannot be written: full, closed, or a pipe whose reader has gone. Every
// mode that writes it must fail with status 1 and say why on standard error (a broken pipe
// ends with SIGPIPE as ever, or quietly with status 1 when SIGPIPE is ignored); a run's video
// and thumbnail are finished all the same.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/png.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace e2e {
namespace {

enum class Stdout {
  kFile,        // a file in the test's directory
  kFull,        // >/dev/full
  kClosed,      // >&-
  kBrokenPipe,  // a pipe whose read end is already closed
};

const char* stdoutName(Stdout s) {
  switch (s) {
    case Stdout::kFile:
      return "file";
    case Stdout::kFull:
      return "full";
    case Stdout::kClosed:
      return "closed";
    case Stdout::kBrokenPipe:
      return "brokenPipe";
  }
  return "";
}

// Runs the program in `dir` with standard input from /dev/null, standard error into a file and
// standard output as `mode` says. SIGPIPE is left at its default unless `ignoreSigpipe`, in
// which case the program inherits it ignored, as from a parent shell's `trap '' PIPE`.
Exit runWithStdout(const std::vector<std::string>& args, Stdout mode, const std::string& dir,
                   bool ignoreSigpipe = false) {
  const std::string outPath = dir + "/stdout.txt";
  const std::string errPath = dir + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  switch (mode) {
    case Stdout::kFile:
      posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      break;
    case Stdout::kFull:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Stdout::kClosed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Stdout::kBrokenPipe:
      // The read end goes before the child exists: its first write cannot find a reader.
      EXPECT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
      close(pipeEnds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!ignoreSigpipe) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  struct sigaction previous {};
  if (ignoreSigpipe) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);  // the child inherits an ignored signal
  }

  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargs[0], &actions, &attr, cargs.data(), environ);
  if (ignoreSigpipe) sigaction(SIGPIPE, &previous, nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  Exit e;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start the program: " << std::strerror(rc);
    return e;
  }
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 180s);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    e.timedOut = true;
  }
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  e.out = ReadFile(outPath);
  e.err = ReadFile(errPath);
  return e;
}

std::string describe(const Exit& e) {
  return "status " + std::to_string(e.status) + " signal " + std::to_string(e.signal) +
         (e.timedOut ? " (timed out)" : "") + "\nstderr: " + e.err;
}

// Standard error holds exactly one line, this Error line.
void expectOnlyErrorLine(const Exit& e, const std::string& line) {
  EXPECT_EQ(StripAnsi(e.err), line + "\n") << describe(e);
}

const char* kFullLine = "Error: writing to standard output: No space left on device";
const char* kClosedLine = "Error: writing to standard output: Bad file descriptor";

struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  Stdout out;
  const char* line;
};

class UnwritableModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(UnwritableModeTest, FailsWithAnErrorLine) {
  const ModeCase& c = GetParam();
  testsupport::TempDir dir;
  const Exit e = runWithStdout(c.args, c.out, dir.Path());
  ASSERT_TRUE(e.Exited(1)) << describe(e);
  expectOnlyErrorLine(e, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UnwritableModeTest,
    testing::Values(ModeCase{"versionFull", {"--version"}, Stdout::kFull, kFullLine},
                    ModeCase{"versionClosed", {"--version"}, Stdout::kClosed, kClosedLine},
                    ModeCase{"helpFull", {"--help"}, Stdout::kFull, kFullLine},
                    ModeCase{"helpClosed", {"--help"}, Stdout::kClosed, kClosedLine},
                    ModeCase{"probeFull", {"--probe"}, Stdout::kFull, kFullLine},
                    ModeCase{"probeClosed", {"--probe"}, Stdout::kClosed, kClosedLine},
                    ModeCase{"bareCommandFull", {}, Stdout::kFull, kFullLine}),
    [](const testing::TestParamInfo<ModeCase>& p) { return std::string(p.param.name); });

// The usage of a command line that does not parse cannot be written: that failure is named,
// then the parse error's own line, and the status stays the parse error's.
TEST(UnwritableUsageTest, ParseErrorKeepsItsStatusAndLine) {
  testsupport::TempDir dir;
  const Exit e = runWithStdout({"--bogus"}, Stdout::kFull, dir.Path());
  ASSERT_TRUE(e.Exited(80)) << describe(e);
  EXPECT_EQ(StripAnsi(e.err), std::string(kFullLine) +
                                  "\norvane-visualiser: error: The following argument was not "
                                  "expected: --bogus\n");
}

// Output that can be written is what it always was, with status 0 and nothing on standard error.
TEST(WritableStdoutTest, ModesPrintAndSucceed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> parts;  // in this order
  };
  const Case cases[] = {
      {"version", {"--version"}, {"Orvane Visualiser ✨\n\nVersion: 0.5.2\n"}},
      {"help", {"--help"}, {"Orvane Visualiser ✨\n", "Usage:\n", "Flags:\n", "--probe"}},
      {"probe", {"--probe"}, {"Hardware Encoder Probe\n", "(h264_nvenc): ", "(h264_vulkan): "}},
      {"bare command", {}, {"Usage:\n", "Flags:\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const Exit e = runWithStdout(c.args, Stdout::kFile, dir.Path());
    ASSERT_TRUE(e.Exited(0)) << describe(e);
    EXPECT_EQ(e.err, "");
    const std::string out = StripAnsi(e.out);
    size_t at = 0;
    for (const std::string& part : c.parts) {
      const size_t found = out.find(part, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << out;
      at = found + part.size();
    }
  }
}

// A broken pipe: with SIGPIPE at its default the signal ends the program (a shell shows 141),
// as for any command; with SIGPIPE ignored the write fails with EPIPE, and the program ends
// with status 1 and no Error line, since nobody reads what it would say.
TEST(BrokenPipeTest, DefaultSignalEndsItIgnoredSignalEndsItQuietly) {
  for (const char* mode : {"--help", "--version", "--probe"}) {
    SCOPED_TRACE(mode);
    testsupport::TempDir dir;
    const Exit killed = runWithStdout({mode}, Stdout::kBrokenPipe, dir.Path());
    EXPECT_EQ(killed.signal, SIGPIPE) << describe(killed);
    const Exit quiet = runWithStdout({mode}, Stdout::kBrokenPipe, dir.Path(), true);
    EXPECT_TRUE(quiet.Exited(1)) << describe(quiet);
    EXPECT_EQ(quiet.err, "");
  }
}

// A short run whose summary cannot be written: status 1 and the Error line (or the broken pipe's
// ends), after a video and a thumbnail that are whole and byte for byte those of a run with
// standard output in a file.
struct RunCase {
  Stdout out;
  bool ignoreSigpipe;
  int status;        // -1: ended by SIGPIPE
  const char* line;  // the only line on standard error; nullptr for none
};

class UnwritableSummaryTest : public testing::TestWithParam<RunCase> {};

TEST_P(UnwritableSummaryTest, RunFinishesItsFilesAndFails) {
  const RunCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 1.5);
  const std::vector<std::string> common{"--encoder", "software", "--no-preview", "--title",
                                        "Closed Output"};
  auto args = [&](const std::string& output) {
    std::vector<std::string> a{input, output};
    a.insert(a.end(), common.begin(), common.end());
    return a;
  };

  testsupport::TempDir refDir;
  const Exit reference =
      runWithStdout(args(dir.File("reference.mp4")), Stdout::kFile, refDir.Path());
  ASSERT_TRUE(reference.Exited(0)) << describe(reference);
  EXPECT_EQ(reference.err, "");
  EXPECT_NE(StripAnsi(reference.out).find("Encoding Complete!"), std::string::npos)
      << reference.out;

  const std::string video = dir.File("episode.mp4");
  const std::string thumbnail = dir.File("episode.png");
  const Exit e = runWithStdout(args(video), c.out, dir.Path(), c.ignoreSigpipe);
  if (c.status < 0) {
    EXPECT_EQ(e.signal, SIGPIPE) << describe(e);
  } else {
    ASSERT_TRUE(e.Exited(c.status)) << describe(e);
  }
  if (c.line != nullptr) {
    expectOnlyErrorLine(e, c.line);
  } else {
    EXPECT_EQ(e.err, "");
  }

  // The video: both streams, every frame.
  const int64_t frames = ExpectedFrames(static_cast<int64_t>(1.5 * 44100), 44100);
  const ProbeInfo info = Probe(video, dir.Path(), true);
  ASSERT_FALSE(info.empty()) << "ffprobe cannot read the video";
  EXPECT_EQ(info.at("format.nb_streams"), "2");
  EXPECT_EQ(StreamField(info, 0, "codec_name"), "h264");
  EXPECT_EQ(StreamField(info, 0, "nb_read_frames"), std::to_string(frames));
  EXPECT_EQ(StreamField(info, 1, "codec_name"), "aac");
  EXPECT_EQ(DecodeErrors(video, dir.Path()), "");
  // Both encoders are deterministic: any byte of text written into the file would show.
  EXPECT_TRUE(ReadFile(video) == ReadFile(dir.File("reference.mp4")))
      << "the video differs from the reference run's";

  // The thumbnail: the very bytes of the reference run's, so no stray text went into it.
  const testsupport::PngImage png = testsupport::ReadPng(thumbnail);
  EXPECT_EQ(png.width, 1280);
  EXPECT_EQ(png.height, 720);
  EXPECT_TRUE(ReadFile(thumbnail) == ReadFile(dir.File("reference.png")))
      << "the thumbnail differs from the reference run's";
}

INSTANTIATE_TEST_SUITE_P(Runs, UnwritableSummaryTest,
                         testing::Values(RunCase{Stdout::kFull, false, 1, kFullLine},
                                         RunCase{Stdout::kClosed, false, 1, kClosedLine},
                                         RunCase{Stdout::kBrokenPipe, false, -1, nullptr},
                                         RunCase{Stdout::kBrokenPipe, true, 1, nullptr}),
                         [](const testing::TestParamInfo<RunCase>& p) {
                           return std::string(stdoutName(p.param.out)) +
                                  (p.param.ignoreSigpipe ? "SigpipeIgnored" : "");
                         });

}  // namespace
}  // namespace e2e
