// Output names the run cannot use are refused before anything is written; the thumbnail is
// replaced whole or not at all; a close that fails twice reads as one line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/png.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Names in `dir` that look like the save's temporary files.
std::vector<std::string> temporaryFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with('.') || name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

struct RefusedCase {
  const char* ext;
  const char* container;
};

class RefusedContainerTest : public testing::TestWithParam<RefusedCase> {};

// A container that cannot store H.264 and AAC used to fail only at the video's header, after the
// thumbnail had been replaced and the old video cut short. Now nothing is touched.
TEST_P(RefusedContainerTest, LeavesTheOldFilesAsTheyWere) {
  const RefusedCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 1);
  const std::string output = dir.File(std::string("episode.") + c.ext);
  const std::string thumbnail = dir.File("episode.png");
  testsupport::WritePng(thumbnail, 2, 2, std::vector<uint8_t>(16, 200));
  const std::string oldThumbnail = ReadFile(thumbnail);
  {
    std::FILE* f = std::fopen(output.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("old video", f);
    std::fclose(f);
  }
  const Exit run = RunProgram({input, output, "--no-preview"}, dir.Path());
  ASSERT_TRUE(run.Exited(1)) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(StripAnsi(run.err), "Error: output file \"" + output + "\": the " + c.container +
                                    " container cannot hold H.264 video and AAC audio (use "
                                    ".mp4, .mkv or .mov)\n");
  EXPECT_EQ(ReadFile(output), "old video");
  EXPECT_EQ(ReadFile(thumbnail), oldThumbnail);
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedContainerTest,
                         testing::Values(RefusedCase{"webm", "webm"}, RefusedCase{"wav", "wav"},
                                         RefusedCase{"ogg", "ogg"}, RefusedCase{"mpg", "mpeg"},
                                         RefusedCase{"gif", "gif"}),
                         [](const testing::TestParamInfo<RefusedCase>& p) {
                           return std::string(p.param.ext);
                         });

class AcceptedContainerTest : public testing::TestWithParam<const char*> {};

// Containers beyond MP4, MOV and Matroska that hold both streams still get the whole run.
TEST_P(AcceptedContainerTest, HoldsTheVideoAndTheAudio) {
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 1);
  const std::string output = dir.File(std::string("episode.") + GetParam());
  const Exit run = RunProgram({input, output, "--no-preview", "--encoder", "software"}, dir.Path());
  ASSERT_TRUE(run.Exited(0)) << run.err;
  const ProbeInfo info = Probe(output, dir.Path(), false);
  ASSERT_FALSE(info.empty()) << "ffprobe cannot read the video";
  EXPECT_EQ(StreamField(info, 0, "codec_name"), "h264");
  EXPECT_EQ(StreamField(info, 1, "codec_name"), "aac");
  EXPECT_EQ(testsupport::ReadPng(dir.File("episode.png")).width, 1280);
}

INSTANTIATE_TEST_SUITE_P(Names, AcceptedContainerTest,
                         testing::Values("m4v", "ts", "flv", "3gp", "nut"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

// A pipe at the video's name used to block the run in open() for ever, and one at the
// thumbnail's name blocked its write. Both are refused at once, and the pipe stays a pipe.
TEST(NoRegularFileTest, PipesAtTheOutputNamesAreRefused) {
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 1);
  struct Case {
    const char* output;
    const char* fifo;
    const char* label;
  };
  const Case cases[] = {{"video.mp4", "video.mp4", "output file"},
                        {"thumb.mkv", "thumb.png", "thumbnail"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string fifo = dir.File(c.fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Exit run =
        e2e::Run({ProgramPath(), input, dir.File(c.output), "--no-preview"}, dir.Path(), 30s);
    EXPECT_FALSE(run.timedOut) << "the run blocked on the pipe";
    EXPECT_TRUE(run.Exited(1)) << run.err;
    EXPECT_EQ(StripAnsi(run.err),
              std::string("Error: ") + c.label + " is not a regular file: " + fifo + "\n");
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  EXPECT_FALSE(Exists(dir.File("video.png")));
  EXPECT_FALSE(Exists(dir.File("thumb.mkv")));
}

// Runs stopped by a signal at many moments around the thumbnail's save: each time the name
// holds the previous thumbnail or a whole new one, never a cut one, and no temporary file is
// left. Where in the run each signal lands varies from machine to machine; what is checked
// holds wherever it lands.
TEST(ThumbnailSaveTest, InterruptedRunsLeaveTheOldOrTheWholeNewThumbnail) {
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 2);
  fs::create_directory(dir.File("out"));
  const std::string output = dir.File("out/episode.mp4");
  const std::string thumbnail = dir.File("out/episode.png");
  ASSERT_TRUE(
      RunProgram({input, output, "--no-preview", "--title", "Old Title"}, dir.Path()).Exited(0));
  const std::string old = ReadFile(thumbnail);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 24; ++i) {
    const int sig = signals[i % 3];
    const auto delay = std::chrono::milliseconds(i * 8);
    SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay.count()) +
                 " ms");
    Process p({ProgramPath(), input, output, "--no-preview", "--title", "New Title"}, dir.Path());
    std::this_thread::sleep_for(delay);
    p.Signal(sig);
    const Exit run = p.Wait(60s);
    EXPECT_FALSE(run.timedOut);
    const std::string now = ReadFile(thumbnail);
    if (now != old) {
      testsupport::PngImage png;
      ASSERT_NO_THROW(png = testsupport::ReadPng(thumbnail)) << now.size() << " bytes";
      EXPECT_EQ(png.width, 1280);
      EXPECT_EQ(png.height, 720);
    }
    EXPECT_EQ(temporaryFiles(dir.File("out")), std::vector<std::string>{});
  }
}

// A thumbnail the user may write in a directory the user may not can only be written in place.
// A new picture that cannot fit (here a file-size limit, with SIGXFSZ at its default) fails the
// run with the write's error and leaves the old thumbnail's bytes; one that fits replaces them.
// Root may create files anywhere, so as root the run goes without that power.
TEST(ThumbnailSaveTest, InPlaceSaveThatCannotFitKeepsTheOldThumbnail) {
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 2);
  const std::string out = dir.File("out");
  fs::create_directory(out);
  const std::string output = out + "/episode.mp4";
  const std::string thumbnail = out + "/episode.png";
  ASSERT_TRUE(
      RunProgram({input, output, "--no-preview", "--title", "Old Title"}, dir.Path()).Exited(0));
  const std::string old = ReadFile(thumbnail);
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  std::vector<std::string> unprivileged{"/bin/sh", "-c"};
  if (::geteuid() == 0) {
    if (SetprivPath().empty()) GTEST_SKIP() << "setpriv is not installed";
    unprivileged = {SetprivPath(), "--bounding-set", "-dac_override", "--", "/bin/sh", "-c"};
  }
  const auto run = [&](const std::string& limit) {
    std::vector<std::string> argv = unprivileged;
    argv.push_back(limit + "exec \"$0\" \"$@\"");
    for (const std::string& a : {ProgramPath(), input, output, std::string("--no-preview"),
                                 std::string("--title"), std::string("New Title")}) {
      argv.push_back(a);
    }
    return e2e::Run(argv, dir.Path());
  };
  const Exit probe = e2e::Run(
      [&] {
        std::vector<std::string> argv = unprivileged;
        argv.insert(argv.end(), {"touch \"$0\"", out + "/new"});
        return argv;
      }(),
      dir.Path());
  if (probe.Exited(0)) GTEST_SKIP() << "the directory cannot be made read-only here";

  const Exit limited = run("ulimit -f 100; ");  // 51200 bytes: less than the new picture
  EXPECT_EQ(limited.signal, 0) << "ended by signal " << limited.signal;
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(StripAnsi(limited.err),
            "Error: failed to generate thumbnail: failed to save "
            "thumbnail: write " +
                thumbnail + ": File too large\n");
  EXPECT_TRUE(ReadFile(thumbnail) == old) << "the old thumbnail changed";

  const Exit fits = run("");
  EXPECT_TRUE(fits.Exited(0)) << fits.status << " " << fits.signal << " " << fits.err;
  EXPECT_TRUE(ReadFile(thumbnail) != old) << "the thumbnail was not replaced";
  const testsupport::PngImage png = testsupport::ReadPng(thumbnail);
  EXPECT_EQ(png.width, 1280);
  EXPECT_EQ(png.height, 720);
  EXPECT_EQ(temporaryFiles(out), std::vector<std::string>{});
  fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
}

// A file-size limit that lets every packet in but not the trailer: the trailer write and the
// file's close both fail, and the one error line gives both causes, joined readably.
TEST(CloseFailureTest, TwoCausesReadAsOneLine) {
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 3);
  // A flat picture and no title make a thumbnail of a few kilobytes, well under the limit.
  const std::string picture = dir.File("flat.png");
  testsupport::WritePng(picture, 16, 9, std::vector<uint8_t>(16 * 9 * 4, 128));
  const std::string output = dir.File("out.mp4");
  const std::vector<std::string> args{
      input,     output, "--no-preview",      "--encoder", "software",
      "--title", "",     "--thumbnail-image", picture};
  ASSERT_TRUE(RunProgram(args, dir.Path()).Exited(0));
  // The MP4 trailer (its index) comes last; a limit inside it fails only the trailer.
  const std::string whole = ReadFile(output);
  const size_t index = whole.find("moov");
  ASSERT_NE(index, std::string::npos);
  const size_t blocks = (index + 512) / 512;  // ulimit -f counts 512-byte blocks
  ASSERT_LT(blocks * 512, whole.size());
  ASSERT_LT(FileSize(dir.File("out.png")), static_cast<int64_t>(blocks * 512));

  const std::string limited =
      "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\" >/dev/null";
  std::vector<std::string> argv{"/bin/sh", "-c", limited, ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  const Exit run = e2e::Run(argv, dir.Path());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(StripAnsi(run.err),
            "Error: closing encoder: write trailer: averror -27: File too large; close output "
            "file: averror -27: File too large\n");
}

}  // namespace
}  // namespace e2e
