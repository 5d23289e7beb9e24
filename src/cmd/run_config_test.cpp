#include "cmd/run_config.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/style/width.h"
#include "tests/support/stream.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unwritable.h"

namespace cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

encoder::HWEncoder rec(std::string_view type, bool available) {
  encoder::HWEncoder e = encoder::hwEncoderRegistryEntryForType(type)->toHWEncoder();
  e.Available = available;
  return e;
}

// A probe result list with chosen availability, in DetectHWEncoders' shape.
std::vector<encoder::HWEncoder> probeList(bool nvenc, bool qsv, bool vaapi, bool vulkan) {
  return {rec("nvenc", nvenc), rec("qsv", qsv), rec("vaapi", vaapi), rec("vulkan", vulkan)};
}

// Runs the command with captured output, a scripted probe and a recording run.
struct commandResult {
  int status = 0;
  std::string out;  // escapes stripped
  std::string err;  // escapes stripped
  std::string rawErr;
  int probes = 0;
  std::optional<runConfig> ran;
};

commandResult runCommand(std::vector<std::string> args,
                         std::vector<encoder::HWEncoder> probe = probeList(false, false, false,
                                                                           false)) {
  commandResult r;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  commandEnv env;
  env.out = out;
  env.err = err;
  env.detect = [&] {
    ++r.probes;
    return probe;
  };
  env.generate = [&](const runConfig& cfg) {
    r.ran = cfg;
    return 0;
  };
  args.insert(args.begin(), "orvane-visualiser");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  r.status = Run(argv, env);
  r.out = style::StripAnsi(testsupport::ReadAll(out));
  r.rawErr = testsupport::ReadAll(err);
  r.err = style::StripAnsi(r.rawErr);
  std::fclose(out);
  std::fclose(err);
  return r;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = dir_.File("in.wav");
    output_ = dir_.File("out.mp4");
    picture_ = dir_.File("bg.png");
    writeFile(input_, "RIFF audio");
    writeFile(picture_, "png");
    inputLink_ = dir_.File("link.wav");
    ASSERT_EQ(::symlink(input_.c_str(), inputLink_.c_str()), 0);
  }
  testsupport::TempDir dir_;
  std::string input_;
  std::string inputLink_;
  std::string output_;
  std::string picture_;
};

// Parts of the styled help that must be there, in this order.
void expectHelp(const std::string& out) {
  const char* kInOrder[] = {"Orvane Visualiser",
                            "Usage:",
                            "orvane-visualiser [<input> [<output>]] [flags]",
                            "Arguments:",
                            "[<input>]",
                            "Input WAV file",
                            "[<output>]",
                            "Flags:",
                            "-h, --help",
                            "--episode",
                            "--title",
                            "Podcast title (default: Podcast Title)",
                            "--channels",
                            "(default: 1)",
                            "--bar-color",
                            "--text-color",
                            "--background-image",
                            "--thumbnail-image",
                            "--no-preview",
                            "--encoder",
                            "(default: auto)",
                            "--version",
                            "--probe"};
  size_t at = 0;
  for (const char* part : kInOrder) {
    size_t found = out.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << out;
    at = found;
  }
  // Only the three options with a default show one; no option shows a placeholder.
  size_t defaults = 0;
  for (size_t p = out.find("(default:"); p != std::string::npos; p = out.find("(default:", p + 1)) {
    ++defaults;
  }
  EXPECT_EQ(defaults, 3u) << out;
  EXPECT_EQ(out.find("--title="), std::string::npos) << out;
}

TEST_F(CommandTest, ModesThatEndAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool help;
    bool version;
    bool probe;
  };
  const Case cases[] = {
      {"--help", {"--help"}, true, false, false},
      {"-h", {"-h"}, true, false, false},
      {"help wins over a run", {input_, output_, "-h"}, true, false, false},
      {"no arguments", {}, true, false, false},
      {"options without positionals", {"--title", "Show"}, true, false, false},
      {"bad options ignored without positionals",
       {"--channels", "7", "--encoder", "Bogus"},
       true,
       false,
       false},
      {"--version", {"--version"}, false, true, false},
      {"--version wins over --probe", {"--probe", "--version"}, false, true, false},
      {"--version with a run", {input_, output_, "--version"}, false, true, false},
      {"--probe", {"--probe"}, false, false, true},
      {"--probe with a run", {input_, output_, "--probe"}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runCommand(c.args, probeList(true, false, false, false));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.ran.has_value());
    EXPECT_EQ(r.probes, c.probe ? 1 : 0);
    if (c.help) expectHelp(r.out);
    if (c.version) {
      EXPECT_EQ(r.out, "Orvane Visualiser \u2728\n\nVersion: 0.5.2\n");
    }
    if (c.probe) {
      EXPECT_THAT(r.out, HasSubstr("Hardware Encoder Probe"));
      EXPECT_THAT(r.out, HasSubstr("  NVIDIA NVENC (h264_nvenc): \u2713 available\n"));
      EXPECT_THAT(r.out, HasSubstr("  Intel Quick Sync Video (h264_qsv): \u2717 not available\n"));
      EXPECT_THAT(r.out, HasSubstr("  VA-API (h264_vaapi): \u2717 not available\n"));
      EXPECT_THAT(r.out, HasSubstr("  Vulkan Video (h264_vulkan): \u2717 not available\n"));
    }
  }
}

TEST_F(CommandTest, CommandLinesThatDoNotParse) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {input_, output_, "third"},
      {input_, output_, "--channels", "two"},
      {input_, output_, "--channels", "0x2"},  // base 10 only
      {input_, output_, "--channels", "1.0"},
      {input_, output_, "--channels", ""},
      {input_, output_, "--channels", "99999999999999999999"},  // out of range, not clamped
      {input_, output_, "--episode", "12abc"},
      {input_, output_, "--episode", "010x"},
      {input_, output_, "--episode", "+-3"},
      {input_, output_, "--title"},  // missing value
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = runCommand(args);
    EXPECT_EQ(r.status, 80);
    // The full help, then one blank line; the message alone on standard error.
    expectHelp(r.out);
    EXPECT_TRUE(r.out.ends_with("\n\n")) << r.out;
    EXPECT_THAT(r.err, StartsWith("orvane-visualiser: error: "));
    EXPECT_TRUE(r.err.ends_with("\n"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(r.ran.has_value());
  }
}

// The edges of the command line: which argument a message blames, its exact text, and what an
// "=" with nothing after it means for each kind of option.
TEST_F(CommandTest, CommandLineEdges) {
  const std::string missing = dir_.File("missing.wav");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error
    bool ran = false;
  };
  const std::string kUnexpected =
      "orvane-visualiser: error: The following argument was not expected: ";
  const Case cases[] = {
      {"missing value has one blank",
       {input_, output_, "--title"},
       80,
       "orvane-visualiser: error: --title: 1 required missing\n"},
      {"empty value is a value", {"--title=", input_, output_}, 0, "", true},
      // Switches and unknown options keep their "=": the positionals stay in place.
      {"switch with empty value",
       {"--no-preview=", missing, output_},
       1,
       "Error: input file does not exist: " + missing + "\n"},
      {"version with empty value", {"--version=", input_, output_}, 0, ""},
      {"probe with empty value", {"--probe=", input_, output_}, 0, ""},
      {"unknown option with empty value",
       {"--bogus=", input_, output_},
       80,
       kUnexpected + "--bogus=\n"},
      {"after -- an empty value is a positional",
       {"--", "--title=", output_},
       1,
       "Error: input file does not exist: --title=\n"},
      // User text in a message reaches the terminal escaped, on the one line.
      {"controls in an unknown option",
       {"--bo\x1b[2J\ngus"},
       80,
       kUnexpected + "--bo\\x1b[2J\\ngus\n"},
      {"newline in a missing input",
       {dir_.File("in\nError: fake.wav"), output_},
       1,
       "Error: input file does not exist: " + dir_.File("in\\nError: fake.wav") + "\n"},
      {"C1 control in a picture path",
       {input_, output_, "--background-image", "pic\xc2\x9b.png"},
       1,
       "Error: background image does not exist: pic\\u009b.png\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runCommand(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.ran.has_value(), c.ran);
    if (c.status == 80) expectHelp(r.out);
  }
  EXPECT_TRUE(runCommand({"--no-preview=", input_, output_}).ran->noPreview);
  EXPECT_THAT(runCommand({"--version=", input_, output_}).out, HasSubstr("Version: "));
  EXPECT_THAT(runCommand({"--probe=", input_, output_}).out, HasSubstr("Hardware Encoder Probe"));
  // Taken as the output name, which then names no container.
  EXPECT_EQ(runCommand({input_, "--", "--title="}).err,
            "Error: no container format for output file \"--title=\" (use .mp4, .mkv or .mov): "
            "allocate output context: averror -22: Invalid argument\n");
}

// Standard output buffered, standard error not, both into one file (a pipe or a log under
// "2>&1"): the blank line after the usage still comes before the message.
TEST_F(CommandTest, UsageAndBlankLineComeBeforeTheMessage) {
  std::FILE* shared = std::tmpfile();
  ASSERT_NE(shared, nullptr);
  std::FILE* out = fdopen(dup(fileno(shared)), "w");
  std::FILE* err = fdopen(dup(fileno(shared)), "w");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
  std::setvbuf(err, nullptr, _IONBF, 0);
  commandEnv env;
  env.out = out;
  env.err = err;
  const char* argv[] = {"orvane-visualiser", "--bogus"};
  EXPECT_EQ(cmd::Run(argv, env), 80);
  std::fclose(out);
  std::fclose(err);
  const std::string all = style::StripAnsi(testsupport::ReadAll(shared));
  std::fclose(shared);
  EXPECT_TRUE(all.ends_with(
      "\n\norvane-visualiser: error: The following argument was not expected: --bogus\n"))
      << all;
}

// A mode that only writes standard output fails when that write fails: an Error line names the
// failure on standard error (none for a broken pipe) and the status is 1. A command line that
// does not parse keeps its 80 and its own line after the Error line; a validation failure writes
// nothing to standard output and is unchanged. With standard error full as well nothing throws
// and the statuses stay.
TEST_F(CommandTest, UnwritableStandardOutputFailsTheModesThatWriteIt) {
  const std::string full = "Error: writing to standard output: No space left on device\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    testsupport::Unwritable kind;
    int status;
    std::string err;
  };
  using testsupport::Unwritable;
  const Case cases[] = {
      {"help", {"--help"}, Unwritable::kFull, 1, full},
      {"version", {"--version"}, Unwritable::kFull, 1, full},
      {"probe", {"--probe"}, Unwritable::kFull, 1, full},
      {"bare command", {}, Unwritable::kFull, 1, full},
      {"help, closed",
       {"--help"},
       Unwritable::kClosed,
       1,
       "Error: writing to standard output: Bad file descriptor\n"},
      {"help, broken pipe", {"--help"}, Unwritable::kBrokenPipe, 1, ""},
      {"unknown option",
       {"--bogus"},
       Unwritable::kFull,
       80,
       full + "orvane-visualiser: error: The following argument was not expected: --bogus\n"},
      {"unknown option, broken pipe",
       {"--bogus"},
       Unwritable::kBrokenPipe,
       80,
       "orvane-visualiser: error: The following argument was not expected: --bogus\n"},
      {"validation error",
       {input_},
       Unwritable::kFull,
       1,
       "Error: <input> and <output> are required\n"},
  };
  const testsupport::IgnoreSigpipe ignoreSigpipe;
  for (const auto& c : cases) {
    for (const bool errFull : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (errFull ? ", standard error full too" : ""));
      std::FILE* out = testsupport::OpenUnwritable(c.kind);
      ASSERT_NE(out, nullptr);
      std::FILE* err = errFull ? std::fopen("/dev/full", "w") : std::tmpfile();
      ASSERT_NE(err, nullptr);
      std::setvbuf(err, nullptr, _IONBF, 0);  // as standard error is
      commandEnv env;
      env.out = out;
      env.err = err;
      env.detect = [] { return probeList(false, false, false, false); };
      env.generate = [](const runConfig&) { return 0; };
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), "orvane-visualiser");
      std::vector<const char*> argv;
      for (const auto& a : args) argv.push_back(a.c_str());
      int status = -1;
      EXPECT_NO_THROW(status = cmd::Run(argv, env));
      EXPECT_EQ(status, c.status);
      if (!errFull) {
        EXPECT_EQ(style::StripAnsi(testsupport::ReadAll(err)), c.err);
      }
      std::fclose(out);
      std::fclose(err);
    }
  }
}

TEST_F(CommandTest, ValidationFailures) {
  const std::string missing = dir_.File("missing.wav");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    std::vector<encoder::HWEncoder> probe = probeList(false, false, false, false);
    int probes = 0;
  };
  const std::string kNames = "auto, nvenc, qsv, vaapi, vulkan, or software";
  const Case cases[] = {
      {"only input", {input_}, "<input> and <output> are required"},
      {"empty output", {input_, ""}, "<input> and <output> are required"},
      {"only output by empty input", {"", output_}, "<input> and <output> are required"},
      {"missing input", {missing, output_}, "input file does not exist: " + missing},
      {"missing input before bad channels",
       {missing, output_, "--channels", "3"},
       "input file does not exist: " + missing},
      {"zero channels",
       {input_, output_, "--channels", "0"},
       "invalid channels value: 0 (must be 1 or 2)"},
      {"three channels",
       {input_, output_, "--channels=3"},
       "invalid channels value: 3 (must be 1 or 2)"},
      {"negative channels",
       {input_, output_, "--channels=-1"},
       "invalid channels value: -1 (must be 1 or 2)"},
      {"capitalised encoder",
       {input_, output_, "--encoder", "Software"},
       "invalid --encoder value: Software (must be " + kNames + ")"},
      {"videotoolbox not selectable",
       {input_, output_, "--encoder", "videotoolbox"},
       "invalid --encoder value: videotoolbox (must be " + kNames + ")"},
      {"family name none",
       {input_, output_, "--encoder", "none"},
       "invalid --encoder value: none (must be " + kNames + ")"},
      {"vaapi while only nvenc passes",
       {input_, output_, "--encoder", "vaapi"},
       "requested encoder 'vaapi' is not available. Available hardware encoders: nvenc",
       probeList(true, false, false, false),
       1},
      {"qsv while nvenc and vulkan pass",
       {input_, output_, "--encoder", "qsv"},
       "requested encoder 'qsv' is not available. Available hardware encoders: nvenc, vulkan",
       probeList(true, false, false, true),
       1},
      {"nvenc with no hardware",
       {input_, output_, "--encoder", "nvenc"},
       "requested encoder 'nvenc' is not available. No hardware encoders detected; use "
       "--encoder=software",
       probeList(false, false, false, false),
       1},
      {"three-digit bar colour",
       {input_, output_, "--bar-color", "#FFF"},
       "invalid --bar-color: invalid hex color format: must be 6 characters (RRGGBB)"},
      {"text colour not hex",
       {input_, output_, "--text-color", "GGGGGG"},
       "invalid --text-color: invalid hex color: "},
      {"colour before picture",
       {input_, output_, "--text-color", "#12", "--background-image", missing},
       "invalid --text-color: invalid hex color format: must be 6 characters (RRGGBB)"},
      {"bar colour before text colour",
       {input_, output_, "--text-color", "x", "--bar-color", "y"},
       "invalid --bar-color: invalid hex color format: must be 6 characters (RRGGBB)"},
      {"missing background",
       {input_, output_, "--background-image", missing},
       "background image does not exist: " + missing},
      {"missing thumbnail picture",
       {input_, output_, "--thumbnail-image", missing},
       "thumbnail image does not exist: " + missing},
      {"background before thumbnail picture",
       {input_, output_, "--thumbnail-image", missing, "--background-image", missing + "2"},
       "background image does not exist: " + missing + "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runCommand(c.args, c.probe);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: " + c.message));
    EXPECT_TRUE(r.err.ends_with("\n"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.probes, c.probes);
    EXPECT_FALSE(r.ran.has_value());
  }
}

TEST_F(CommandTest, ValidRunsBuildTheConfiguration) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<encoder::HWEncoder> probe;
    runConfig want;
    int probes;
  };
  runConfig base;
  base.inputFile = input_;
  base.outputFile = output_;
  base.hwAccel = "auto";
  base.meta = {"Podcast Title", std::nullopt};

  auto with = [&](auto edit) {
    runConfig c = base;
    edit(c);
    return c;
  };
  const std::vector<encoder::HWEncoder> allUp = probeList(true, true, true, true);
  const Case cases[] = {
      {"defaults; auto probes nothing", {input_, output_}, allUp, base, 0},
      {"software probes nothing",
       {input_, output_, "--encoder", "software"},
       allUp,
       with([](runConfig& c) { c.hwAccel = "none"; }),
       0},
      {"named family that passes",
       {input_, output_, "--encoder=vaapi"},
       probeList(false, false, true, false),
       with([](runConfig& c) { c.hwAccel = "vaapi"; }),
       1},
      {"everything set",
       {input_, output_, "--episode", "42", "--title", "My Show", "--channels", "2", "--bar-color",
        "#a40000", "--text-color", "00ff7F", "--background-image", picture_, "--thumbnail-image",
        picture_, "--no-preview"},
       allUp,
       with([&](runConfig& c) {
         c.channels = 2;
         c.noPreview = true;
         c.meta = {"My Show", 42};
         c.runtimeConfig.BarColor = {164, 0, 0, true};
         c.runtimeConfig.TextColor = {0, 255, 127, true};
         c.runtimeConfig.BackgroundImagePath = picture_;
         c.runtimeConfig.ThumbnailImagePath = picture_;
       }),
       0},
      {"empty colours keep the defaults",
       {input_, output_, "--bar-color", "", "--text-color="},
       allUp,
       base,
       0},
      // An empty value after "=" is a value; it must not take the next argument.
      {"empty value takes nothing",
       {"--title=", input_, output_},
       allUp,
       with([](runConfig& c) { c.meta.Title = ""; }),
       0},
      {"after -- nothing is an option", {"--", input_, output_}, allUp, base, 0},
      {"any integer episode",
       {input_, output_, "--episode=-3"},
       allUp,
       with([](runConfig& c) { c.meta.Episode = -3; }),
       0},
      {"signed and zero-padded integers are base 10",
       {input_, output_, "--episode", "+010", "--channels", "02"},
       allUp,
       with([](runConfig& c) {
         c.meta.Episode = 10;
         c.channels = 2;
       }),
       0},
      {"the last of a repeated option",
       {input_, output_, "--title", "A", "--title", "B"},
       allUp,
       with([](runConfig& c) { c.meta.Title = "B"; }),
       0},
      // Only the name is checked here; what the file holds is read later.
      {"a link to a regular input passes",
       {inputLink_, output_},
       allUp,
       with([&](runConfig& c) { c.inputFile = inputLink_; }),
       0},
      {"a container FFmpeg knows by its name",
       {input_, dir_.File("out.mkv")},
       allUp,
       with([&](runConfig& c) { c.outputFile = dir_.File("out.mkv"); }),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runCommand(c.args, c.probe);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.probes, c.probes);
    ASSERT_TRUE(r.ran.has_value());
    const runConfig& got = *r.ran;
    EXPECT_EQ(got.inputFile, c.want.inputFile);
    EXPECT_EQ(got.outputFile, c.want.outputFile);
    EXPECT_EQ(got.channels, c.want.channels);
    EXPECT_EQ(got.noPreview, c.want.noPreview);
    EXPECT_EQ(got.hwAccel, c.want.hwAccel);
    EXPECT_EQ(got.meta.Title, c.want.meta.Title);
    EXPECT_EQ(got.meta.Episode, c.want.meta.Episode);
    EXPECT_EQ(got.runtimeConfig.BarColor, c.want.runtimeConfig.BarColor);
    EXPECT_EQ(got.runtimeConfig.TextColor, c.want.runtimeConfig.TextColor);
    EXPECT_EQ(got.runtimeConfig.BackgroundImagePath, c.want.runtimeConfig.BackgroundImagePath);
    EXPECT_EQ(got.runtimeConfig.ThumbnailImagePath, c.want.runtimeConfig.ThumbnailImagePath);
  }
}

// An input that cannot be read twice, or an output name FFmpeg maps to no container, would fail
// only after the thumbnail (or hang, on a pipe): validation refuses them before the run starts,
// so nothing is written.
TEST_F(CommandTest, RefusesWhatTheRunCouldNotUseBeforeWritingAnything) {
  const std::string fifo = dir_.File("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifoLink = dir_.File("fifo-link.wav");
  ASSERT_EQ(::symlink(fifo.c_str(), fifoLink.c_str()), 0);
  const std::string folder = dir_.File("episode.wav");
  std::filesystem::create_directory(folder);
  const auto noContainer = [](const std::string& output) {
    return "no container format for output file \"" + output +
           "\" (use .mp4, .mkv or .mov): allocate output context: averror -22: Invalid argument";
  };
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    std::string message;
    std::string thumbnail;  // where the run would put it
  };
  const Case cases[] = {
      {"a pipe as input", fifo, output_, "input file is not a regular file: " + fifo,
       dir_.File("out.png")},
      {"a link to a pipe", fifoLink, output_, "input file is not a regular file: " + fifoLink,
       dir_.File("out.png")},
      {"a directory as input", folder, output_, "input file is not a regular file: " + folder,
       dir_.File("out.png")},
      {"a device as input", "/dev/zero", output_, "input file is not a regular file: /dev/zero",
       dir_.File("out.png")},
      {"no extension", input_, dir_.File("episode"), noContainer(dir_.File("episode")),
       dir_.File("episode.png")},
      {"an extension of no container", input_, dir_.File("x.xyz"), noContainer(dir_.File("x.xyz")),
       dir_.File("x.png")},
      {"standard output", input_, "-", noContainer("-"), "-.png"},
      {"a pipe protocol name", input_, "pipe:1", noContainer("pipe:1"), "pipe:1.png"},
      {"the null device", input_, "/dev/null", noContainer("/dev/null"), "/dev/null.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runCommand({c.input, c.output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    EXPECT_FALSE(r.ran.has_value());
    if (c.output != "/dev/null") {
      EXPECT_FALSE(std::filesystem::exists(c.output));
    }
    EXPECT_FALSE(std::filesystem::exists(c.thumbnail));
  }
}

// A container that cannot store H.264 and AAC would fail only at the video's header, after the
// thumbnail had replaced the old one and the old video had been cut to nothing: validation
// refuses it and both stay as they were. Containers that hold both pass.
TEST_F(CommandTest, ContainersThatCannotHoldTheStreamsAreRefused) {
  struct Case {
    const char* ext;
    const char* container;  // nullptr: accepted
  };
  const Case cases[] = {
      {"mp4", nullptr}, {"mov", nullptr},    {"mkv", nullptr}, {"m4v", nullptr},
      {"ts", nullptr},  {"flv", nullptr},    {"3gp", nullptr}, {"nut", nullptr},
      {"webm", "webm"}, {"wav", "wav"},      {"ogg", "ogg"},   {"mpg", "mpeg"},
      {"gif", "gif"},   {"mka", "matroska"}, {"mp3", "mp3"},   {"jpg", "image2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string output = dir_.File(std::string("old.") + c.ext);
    writeFile(output, "old video");
    writeFile(dir_.File("old.png"), "old thumbnail");
    auto r = runCommand({input_, output});
    if (c.container == nullptr) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.ran.has_value());
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: output file \"" + output + "\": the " + c.container +
                         " container cannot hold H.264 video and AAC audio (use .mp4, .mkv or "
                         ".mov)\n");
    EXPECT_FALSE(r.ran.has_value());
    EXPECT_EQ(readFile(output), "old video");
    EXPECT_EQ(readFile(dir_.File("old.png")), "old thumbnail");
  }
}

// An output or thumbnail that exists but is no regular file is refused by name: opening a pipe
// would block for ever, a device would take the bytes, a directory cannot be written. Links are
// followed; a link to a regular file is fine.
TEST_F(CommandTest, RefusesOutputsThatAreNoRegularFile) {
  const std::string fifo = dir_.File("pipe.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifoLink = dir_.File("pipe-link.mkv");
  ASSERT_EQ(::symlink(fifo.c_str(), fifoLink.c_str()), 0);
  const std::string folder = dir_.File("folder.mov");
  std::filesystem::create_directory(folder);
  const std::string thumbFifo = dir_.File("tpipe.png");
  ASSERT_EQ(::mkfifo(thumbFifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.File("tdir.png"));
  const std::string thumbLink = dir_.File("tlink.png");
  ASSERT_EQ(::symlink(thumbFifo.c_str(), thumbLink.c_str()), 0);
  const std::string regular = dir_.File("file.mp4");
  writeFile(regular, "old");
  const std::string regularLink = dir_.File("file-link.mp4");
  ASSERT_EQ(::symlink(regular.c_str(), regularLink.c_str()), 0);
  const std::string dangling = dir_.File("dangling.mp4");
  ASSERT_EQ(::symlink(dir_.File("nowhere.mp4").c_str(), dangling.c_str()), 0);

  struct Case {
    const char* name;
    std::string output;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"a pipe", fifo, "output file is not a regular file: " + fifo},
      {"a link to a pipe", fifoLink, "output file is not a regular file: " + fifoLink},
      {"a directory", folder, "output file is not a regular file: " + folder},
      {"a thumbnail that is a pipe", dir_.File("tpipe.mp4"),
       "thumbnail is not a regular file: " + thumbFifo},
      {"a thumbnail that is a directory", dir_.File("tdir.mkv"),
       "thumbnail is not a regular file: " + dir_.File("tdir.png")},
      {"a thumbnail that is a link to a pipe", dir_.File("tlink.mp4"),
       "thumbnail is not a regular file: " + thumbLink},
      {"a link to a regular file", regularLink, ""},
      {"a dangling link", dangling, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runCommand({input_, c.output});
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.ran.has_value());
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    EXPECT_FALSE(r.ran.has_value());
  }
  EXPECT_EQ(readFile(regular), "old");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("nowhere.mp4")));
}

// The run writes the thumbnail first and then the video: neither may land on a file the run
// reads, and the thumbnail may not land on the video.
TEST_F(CommandTest, RefusesOutputsThatOverwriteAnotherFile) {
  const std::string audioPNG = dir_.File("episode.png");
  writeFile(audioPNG, "audio");
  const std::string hardLink = dir_.File("link.mp4");
  ASSERT_EQ(::link(input_.c_str(), hardLink.c_str()), 0);
  const std::string symLink = dir_.File("sym.mp4");
  ASSERT_EQ(::symlink(input_.c_str(), symLink.c_str()), 0);
  // An existing video whose thumbnail name is a second name of it.
  const std::string video = dir_.File("video.mp4");
  writeFile(video, "old video");
  ASSERT_EQ(::link(video.c_str(), dir_.File("video.png").c_str()), 0);
  const std::string dotted = dir_.Path().string() + "/./in.wav";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"output is the input", {input_, input_}, "output file \"" + input_ + "\" is the input file"},
      {"another spelling of the input",
       {input_, dotted},
       "output file \"" + dotted + "\" is the input file"},
      {"a hard link to the input",
       {input_, hardLink},
       "output file \"" + hardLink + "\" is the input file"},
      {"a symbolic link to the input",
       {input_, symLink},
       "output file \"" + symLink + "\" is the input file"},
      {"output ending in .png",
       {input_, dir_.File("clip.png")},
       "thumbnail \"" + dir_.File("clip.png") + "\" would overwrite the output file"},
      {"thumbnail is a second name of the output",
       {input_, video},
       "thumbnail \"" + dir_.File("video.png") + "\" would overwrite the output file"},
      {"thumbnail is the input",
       {audioPNG, dir_.File("episode.mp4")},
       "thumbnail \"" + audioPNG + "\" would overwrite the input file"},
      {"thumbnail is the thumbnail picture",
       {input_, dir_.File("episode.mp4"), "--thumbnail-image", audioPNG},
       "thumbnail \"" + audioPNG + "\" would overwrite the thumbnail image"},
      {"thumbnail is the background picture",
       {input_, dir_.File("episode.mkv"), "--background-image", audioPNG},
       "thumbnail \"" + audioPNG + "\" would overwrite the background image"},
      {"output is the background picture",
       {input_, picture_, "--background-image", picture_},
       "output file \"" + picture_ + "\" is the background image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runCommand(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: " + c.message));
    EXPECT_FALSE(r.ran.has_value());
  }
  EXPECT_EQ(readFile(input_), "RIFF audio");
  EXPECT_EQ(readFile(audioPNG), "audio");
  EXPECT_EQ(readFile(video), "old video");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("clip.png")));
}

// SIGINT and SIGTERM wait from the run's start for its view, which acts on them; a run that
// ends on its own before any view drops them instead of dying of them once it has ended.
TEST_F(CommandTest, InterruptsWaitForTheViewAndARunWithoutOneDropsThem) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_EQ(sigismember(&before, SIGINT), 0);
  ASSERT_EQ(sigismember(&before, SIGTERM), 0);
  commandEnv env;
  std::FILE* err = std::tmpfile();
  env.err = err;
  bool heldDuringValidation = false;
  env.detect = [&] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    heldDuringValidation = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
    return probeList(true, false, false, false);  // NVENC works
  };
  bool pendingInRun = false;
  env.generate = [&](const runConfig&) {
    raise(SIGTERM);
    raise(SIGINT);
    sigset_t pending;
    sigpending(&pending);
    pendingInRun = sigismember(&pending, SIGINT) == 1 && sigismember(&pending, SIGTERM) == 1;
    return 1;  // failed before any view
  };
  const std::vector<std::string> args{"orvane-visualiser", input_, output_, "--encoder", "nvenc"};
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  EXPECT_EQ(cmd::Run(argv, env), 1) << testsupport::ReadAll(err);
  std::fclose(err);
  EXPECT_TRUE(heldDuringValidation);
  EXPECT_TRUE(pendingInRun);
  sigset_t after, pending;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&after, SIGINT), 0) << "mask put back";
  EXPECT_EQ(sigismember(&after, SIGTERM), 0) << "mask put back";
  EXPECT_EQ(sigismember(&pending, SIGINT), 0) << "dropped";
  EXPECT_EQ(sigismember(&pending, SIGTERM), 0) << "dropped";
}

TEST(ValidateExistingPathTest, Outcomes) {
  testsupport::TempDir dir;
  const std::string file = dir.File("f");
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> message;  // nullopt: passes
  };
  const Case cases[] = {
      {"regular file", file, std::nullopt},
      {"directory", dir.Path().string(), std::nullopt},
      {"device", "/dev/null", std::nullopt},
      {"missing", dir.File("nope"), "thing does not exist: " + dir.File("nope")},
      {"under a regular file", file + "/x",
       "checking thing \"" + file + "/x\": stat " + file + "/x: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = validateExistingPath("thing", c.path, statPath);
    ASSERT_EQ(s.has_value(), !c.message.has_value());
    if (!s) {
      EXPECT_EQ(s.error().Text(), *c.message);
    }
  }
}

TEST(ValidateExistingPathTest, OtherFailuresKeepTheQueryErrorAndQuoteThePath) {
  const base::Error denied = base::ErrnoError(EACCES, "stat {}", "a\"b\n");
  StatQuery refuse = [&](const std::string&) -> base::Result<struct stat> {
    return base::Fail(denied);
  };
  auto s = validateExistingPath("input file", "a\"b\n", refuse);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "checking input file \"a\\\"b\\n\": " + denied.Text());
  EXPECT_TRUE(base::Is(s.error(), denied));
  // A query failure that carries no errno is not taken for "does not exist".
  StatQuery opaque = [](const std::string&) -> base::Result<struct stat> {
    return base::Fail(base::Error::New("no answer"));
  };
  auto o = validateExistingPath("input file", "p", opaque);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().Text(), "checking input file \"p\": no answer");
}

TEST(FormatEncoderNamesTest, Joins) {
  struct Case {
    std::vector<std::string> names;
    const char* want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"auto"}, "auto"},
      {{"auto", "software"}, "auto, or software"},
      {{"a", "b", "c"}, "a, b, or c"},
      {encoder::ValidCLIEncoderNames(), "auto, nvenc, qsv, vaapi, vulkan, or software"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatEncoderNames(c.names), c.want);
}

TEST(SetRuntimeColorTest, FillsOrLeavesUnset) {
  config::OptionalColor color;
  ASSERT_TRUE(setRuntimeColor(color, "bar-color", ""));
  EXPECT_FALSE(color.Set);
  ASSERT_TRUE(setRuntimeColor(color, "bar-color", "#0a0b0c"));
  EXPECT_EQ(color, (config::OptionalColor{10, 11, 12, true}));

  config::OptionalColor untouched;
  auto bad = setRuntimeColor(untouched, "text-color", "GGGGGG");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(untouched.Set);
  // The colour parser's error stays the cause.
  auto parsed = config::ParseHexColor("GGGGGG");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(bad.error().Text(), "invalid --text-color: " + parsed.error().Text());
  ASSERT_TRUE(bad.error().Cause());
  EXPECT_EQ(bad.error().Cause()->Text(), parsed.error().Text());
}

}  // namespace
}  // namespace cmd
