#include "cli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/styles.h"
#include "platform/style/profile.h"
#include "platform/style/style.h"
#include "tests/support/unwritable.h"
#include "theme/theme.h"

namespace cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Everything `write` prints to a stream, escapes kept.
std::string capture(const std::function<void(std::FILE*)>& write) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  write(f);
  // open_memstream settles `buf` and `size` only on a flush or close, so the close must come
  // before the copy. The buffer then belongs to the caller, hence the free.
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

// The parser binds to these fields by reference and writes parsed values into them, so an Options
// must outlive the app made from it.
struct Options {
  std::string input, output, title = "Podcast Title", encoder = "auto";
  std::optional<int> episode;
  int channels = 1;
  std::string barColor, textColor, background, thumbnail;
  bool noPreview = false, version = false, probe = false;
};

// The command's own option set, declared the way the command declares it.
std::unique_ptr<CLI::App> commandApp(Options& o) {
  auto app = std::make_unique<CLI::App>("Spin your podcast .wav into a groovy MP4 visualiser.",
                                        "orvane-visualiser");
  // Makes app->help() go through HelpText; without it CLI11 would use its own layout.
  app->formatter(std::make_shared<StyledHelpPrinter>());
  app->add_option("input", o.input, "Input WAV file");
  app->add_option("output", o.output, "Output MP4 file");
  app->add_option("--episode", o.episode, "Episode number (omitted from output when not set)");
  // The default note comes from default_str, not from the bound field's value. That is why title,
  // channels and encoder show one and the other options do not.
  app->add_option("--title", o.title, "Podcast title")->default_str("Podcast Title");
  app->add_option("--channels", o.channels, "Audio channels in MP4: 1 (mono) or 2 (stereo)")
      ->default_str("1");
  app->add_option("--bar-color", o.barColor, "Bar color in hex format (e.g., #A40000 or A40000)");
  app->add_option("--text-color", o.textColor,
                  "Text color in hex format (e.g., #F8B31D or F8B31D)");
  app->add_option("--background-image", o.background,
                  "Path to custom background image (PNG, 1280x720)");
  app->add_option("--thumbnail-image", o.thumbnail,
                  "Path to custom thumbnail image (PNG, 1280x720)");
  app->add_flag("--no-preview", o.noPreview, "Disable video preview during encoding");
  app->add_option("--encoder", o.encoder,
                  "Video encoder: auto, nvenc, qsv, vaapi, vulkan, software")
      ->default_str("auto");
  app->add_flag("--version", o.version, "Show version information");
  app->add_flag("--probe", o.probe, "Probe and display available hardware encoders");
  return app;
}

TEST(HelpTest, CommandLayout) {
  Options o;
  auto app = commandApp(o);
  // The help column starts at 22: the longest name, "--background-image", has 18 characters, plus
  // two spaces on either side. HelpText itself writes one newline between the description and
  // "Usage:"; the other two of the three come from the styles. A longer option name moves every
  // row of the flag table.
  const std::string want =
      "Orvane Visualiser ✨\n"
      "\n"
      "Spin your podcast .wav into a groovy MP4 visualiser with spring-driven real-time audio "
      "frequencies.\n"
      "\n"
      "\n"
      "Usage:\n"
      "  orvane-visualiser [<input> [<output>]] [flags]\n"
      "\n"
      "\n"
      "Arguments:\n"
      "  [<input>]   Input WAV file\n"
      "  [<output>]  Output MP4 file\n"
      "\n"
      "\n"
      "Flags:\n"
      "  -h, --help          Show context-sensitive help.\n"
      "  --episode           Episode number (omitted from output when not set)\n"
      "  --title             Podcast title (default: Podcast Title)\n"
      "  --channels          Audio channels in MP4: 1 (mono) or 2 (stereo) (default: 1)\n"
      "  --bar-color         Bar color in hex format (e.g., #A40000 or A40000)\n"
      "  --text-color        Text color in hex format (e.g., #F8B31D or F8B31D)\n"
      "  --background-image  Path to custom background image (PNG, 1280x720)\n"
      "  --thumbnail-image   Path to custom thumbnail image (PNG, 1280x720)\n"
      "  --no-preview        Disable video preview during encoding\n"
      "  --encoder           Video encoder: auto, nvenc, qsv, vaapi, vulkan, software (default: "
      "auto)\n"
      "  --version           Show version information\n"
      "  --probe             Probe and display available hardware encoders\n"
      "\n";
  std::string got = HelpText(*app);
  EXPECT_EQ(style::StripAnsi(got), want);
  // The parser's own help goes through the same printer.
  EXPECT_EQ(app->help(), got);
  // Names and notes carry their styles.
  EXPECT_THAT(got, HasSubstr(helpTitleStyle.Render(kProgramTitle)));
  // Uses the same padding that twoColumnTable gives its first column, so the rendered cell can be
  // found in the output.
  EXPECT_THAT(got, HasSubstr(flagNameStyle.Padding(0, 2).Render("--title")));
  EXPECT_THAT(got, HasSubstr(argumentNameStyle.Padding(0, 2).Render("[<input>]")));
  EXPECT_THAT(got, HasSubstr(defaultValueStyle.Render("(default: auto)")));
  EXPECT_THAT(got, HasSubstr(style::sgr::Fg(theme::Gold)));
}

TEST(HelpTest, HelpFlagIsAnsweredByThePrinter) {
  Options o;
  auto app = commandApp(o);
  // CLI11 expects the arguments of this parse overload in reverse order, which makes no difference
  // with a single one.
  std::vector<std::string> args = {"--help"};
  try {
    app->parse(args);
    // CLI11 reports a help request by throwing, so reaching this line means --help was not
    // recognised.
    FAIL() << "no help request";
  } catch (const CLI::CallForHelp&) {
    EXPECT_EQ(app->help(), HelpText(*app));
  }
}

TEST(HelpTest, ModelWithoutArguments) {
  CLI::App app("d", "tool");
  std::string s;
  app.add_option("--name", s, "");
  std::string got = style::StripAnsi(HelpText(app));
  EXPECT_THAT(got, Not(HasSubstr("Arguments:")));
  // The arguments section is gone, but the usage line still names input and output, because
  // HelpText writes that part as fixed text.
  EXPECT_THAT(got, HasSubstr("  tool [<input> [<output>]] [flags]\n\n\nFlags:\n  -h, --help"));
}

TEST(HelpTest, ArgumentAndFlagRows) {
  CLI::App app("d", "tool");
  std::string in;
  std::vector<std::string> files;
  std::string size = "10";
  bool verbose = false;
  // Declares help with its names swapped and its own description; the fixed row must still appear
  // once, with its own wording.
  app.set_help_flag("--help,-h", "Print this");
  app.add_option("input", in, "required one")->required();
  // Binding to a vector lets the option take many values, which is what adds the dots to its name.
  app.add_option("files", files, "many");
  app.add_option("-s,--size", size, "")->default_str("10")->option_text("n");
  app.add_flag("-v,--verbose", verbose, "Talk more")->default_str("false");
  // An empty group hides the option, so it must appear in neither list.
  app.add_option("--secret", in, "hidden")->group("");

  std::vector<argument> args = getArguments(app);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].name, "<input>");
  EXPECT_EQ(args[0].help, "required one");
  EXPECT_EQ(args[1].name, "[<files> ...]");

  struct Want {
    std::string flags, help, defaultVal;
  };
  const Want want[] = {
      {"-h, --help", "Show context-sensitive help.", ""},
      {"-s, --size=N", "", "10"},
      {"-v, --verbose", "Talk more", ""},  // a switch never shows a default
  };
  std::vector<flag> flags = getFlags(app);
  // Three rows from five named options and a positional pair: the help row is fixed, --size and
  // --verbose follow in declaration order, and --secret is left out.
  ASSERT_EQ(flags.size(), std::size(want));
  for (std::size_t i = 0; i < flags.size(); ++i) {
    EXPECT_EQ(flags[i].flags, want[i].flags) << i;
    EXPECT_EQ(flags[i].help, want[i].help) << i;
    EXPECT_EQ(flags[i].defaultVal, want[i].defaultVal) << i;
  }
  // A default with no help shows the note alone.
  EXPECT_EQ(style::StripAnsi(flagTable(flags)),
            "  -h, --help     Show context-sensitive help.\n"
            "  -s, --size=N   (default: 10)\n"
            "  -v, --verbose  Talk more");
}

TEST(VersionTest, Layout) {
  std::string got = capture([](std::FILE* f) { PrintVersion("0.5.2", f); });
  // PrintVersion writes one newline after the title, so the empty line between them comes from the
  // banner style.
  EXPECT_EQ(style::StripAnsi(got), "Orvane Visualiser ✨\n\nVersion: 0.5.2\n");
  EXPECT_THAT(got, HasSubstr(bannerStyle.Render(kProgramTitle)));
  EXPECT_THAT(got,
              HasSubstr(dimLabelStyle.Render("Version:") + " " + strongValueStyle.Render("0.5.2")));
}

TEST(ProbeTest, Listings) {
  struct Case {
    const char* name;
    std::vector<EncoderInfo> encoders;
    std::string want;
  };
  // An empty list still prints the title and heading. It ends in three newlines: one from the
  // heading's style, one after the heading and the closing one.
  const Case cases[] = {
      {"none", {}, "Orvane Visualiser ✨\n\n\nHardware Encoder Probe\n\n\n"},
      {"two",
       {{"h264_nvenc", "NVIDIA NVENC", false}, {"h264_qsv", "Intel Quick Sync", true}},
       "Orvane Visualiser ✨\n\n\nHardware Encoder Probe\n\n"
       "  NVIDIA NVENC (h264_nvenc): ✗ not available\n"
       "  Intel Quick Sync (h264_qsv): ✓ available\n"
       "\n"},
  };
  for (const Case& c : cases) {
    std::string got = capture([&](std::FILE* f) { PrintHardwareProbe(c.encoders, f); });
    EXPECT_EQ(style::StripAnsi(got), c.want) << c.name;
  }
  std::vector<EncoderInfo> one = {{"h264_vaapi", "VA-API", false}};
  std::string got = capture([&](std::FILE* f) { PrintHardwareProbe(one, f); });
  // Spelled out as raw sequences to pin the order: bold, then colour, then the text, with the
  // reset before the newline so no style runs into the next line.
  std::string deepRedBold = std::string(style::sgr::Bold()) + style::sgr::Fg(theme::DeepRed);
  EXPECT_THAT(got,
              HasSubstr(deepRedBold + "✗ not available" + std::string(style::sgr::Reset()) + "\n"));
}

// Every printer of standard output hands back a failed write instead of throwing or dropping
// it, whether the stream buffers the text (the failure shows at the flush) or not (at the write).
TEST(UnwritableOutputTest, PrintersReturnTheFailedWrite) {
  Options o;
  auto app = commandApp(o);
  const std::vector<EncoderInfo> encoders = {{"h264_nvenc", "NVIDIA NVENC", false}};
  struct Printer {
    const char* name;
    std::function<base::Status(std::FILE*)> print;
  };
  const Printer printers[] = {
      {"help", [&](std::FILE* f) { return PrintHelp(*app, f); }},
      {"version", [](std::FILE* f) { return PrintVersion("0.5.2", f); }},
      {"probe", [&](std::FILE* f) { return PrintHardwareProbe(encoders, f); }},
      {"text", [](std::FILE* f) { return Write(f, "a summary\n"); }},
  };
  struct Stream {
    const char* name;
    testsupport::Unwritable kind;
    bool buffered;
    const char* error;
  };
  using testsupport::Unwritable;
  const Stream streams[] = {
      {"full", Unwritable::kFull, true, "writing to standard output: No space left on device"},
      {"full, unbuffered", Unwritable::kFull, false,
       "writing to standard output: No space left on device"},
      {"closed", Unwritable::kClosed, true, "writing to standard output: Bad file descriptor"},
      {"broken pipe", Unwritable::kBrokenPipe, true, "writing to standard output: Broken pipe"},
  };
  const testsupport::IgnoreSigpipe ignoreSigpipe;
  for (const Printer& p : printers) {
    for (const Stream& s : streams) {
      SCOPED_TRACE(std::string(p.name) + " on " + s.name);
      std::FILE* f = testsupport::OpenUnwritable(s.kind);
      ASSERT_NE(f, nullptr);
      if (!s.buffered) std::setvbuf(f, nullptr, _IONBF, 0);
      base::Status st;
      EXPECT_NO_THROW(st = p.print(f));
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), s.error);
      EXPECT_EQ(IsBrokenPipe(st.error()), s.kind == Unwritable::kBrokenPipe);
      std::fclose(f);
    }
    SCOPED_TRACE(std::string(p.name) + " on a working stream");
    base::Status st;
    EXPECT_FALSE(capture([&](std::FILE* f) { st = p.print(f); }).empty());
    EXPECT_TRUE(st.has_value());
  }
}

// A failed write is named on standard error, except a broken pipe: its reader has gone.
TEST(UnwritableOutputTest, OutputErrorLineLeavesBrokenPipesQuiet) {
  const base::Error full = base::ErrnoError(ENOSPC, "writing to standard output");
  EXPECT_EQ(style::StripAnsi(capture([&](std::FILE* f) { PrintOutputError(full, f); })),
            "Error: writing to standard output: No space left on device\n");
  const base::Error brokenPipe = base::ErrnoError(EPIPE, "writing to standard output");
  EXPECT_EQ(capture([&](std::FILE* f) { PrintOutputError(brokenPipe, f); }), "");
  EXPECT_FALSE(IsBrokenPipe(base::Error::New("writing to standard output: Broken pipe")))
      << "only the errno counts, not the words";
}

TEST(MessageTest, ErrorAndWarningLines) {
  // A message is data, never a format: braces and percent signs print as they are.
  const std::string message = "bad {} 100% \"x\"";
  std::string err = capture([&](std::FILE* f) { PrintError(message, f); });
  EXPECT_EQ(style::StripAnsi(err), "Error: " + message + "\n");
  // The raw comparison shows that the style ends with the label and the message carries none.
  EXPECT_EQ(err, errorLabelStyle.Render("Error:") + " " + message + "\n");
  std::string warn = capture([&](std::FILE* f) { PrintWarning(message, f); });
  EXPECT_EQ(warn, warningLabelStyle.Render("Warning:") + " " + message + "\n");
  EXPECT_THAT(warn, HasSubstr(style::sgr::Fg(theme::Orange)));
}

// User text in a message can neither drive the terminal nor start a line of its own.
TEST(MessageTest, ControlCharactersAreEscaped) {
  struct Case {
    std::string message, shown;
  };
  const Case cases[] = {
      {"open in\nError: fake.wav: x", "open in\\nError: fake.wav: x"},
      {"out\x1b]0;owned\a.mp4", "out\\x1b]0;owned\\a.mp4"},
      {"\x1b[2J\r\t", "\\x1b[2J\\r\\t"},
      {"c1 \xc2\x9b"
       "31m and raw \x9b",
       "c1 \\u009b31m and raw \\x9b"},
      {"caf\xc3\xa9 \"q\" back\\slash", "caf\xc3\xa9 \"q\" back\\slash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // StripAnsi removes the label's styling only. A sequence let through from the message would be
    // stripped as well, and the comparison with its escaped form would fail.
    EXPECT_EQ(style::StripAnsi(capture([&](std::FILE* f) { PrintError(c.message, f); })),
              "Error: " + c.shown + "\n");
    EXPECT_EQ(style::StripAnsi(capture([&](std::FILE* f) { PrintWarning(c.message, f); })),
              "Warning: " + c.shown + "\n");
    // Compared without stripping, since this line has no styled label.
    EXPECT_EQ(capture([&](std::FILE* f) { PrintParseError("prog", c.message, f); }),
              "prog: error: " + c.shown + "\n");
  }
}

// What reaches descriptor `fd` while `write` runs, with that descriptor's profile set to `p`.
std::string throughStandardStream(int fd, style::Profile p, const std::function<void()>& write) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // Keeps a copy of the real stream so it can be put back after `write`.
  const int saved = dup(fd);
  dup2(fds[1], fd);
  // `fd` now holds the write end; this second copy must go, or the read loop below would never see
  // end of file.
  close(fds[1]);
  style::SetStandardProfile(fd, p);
  // Nothing reads the pipe until `write` returns, so its output must fit in the pipe's buffer. It
  // must also flush before returning, which Write does, or the bytes would reach the restored
  // stream instead.
  write();
  // Sets TrueColor rather than the profile that was there before, so later tests start from
  // TrueColor on this descriptor.
  style::SetStandardProfile(fd, style::Profile::TrueColor);
  // Restoring the stream also closes the last write end, which lets the read loop end.
  dup2(saved, fd);
  close(saved);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

// Each standard stream is written in its own profile; the label's bold DeepRed in each.
TEST(MessageTest, LinesFollowTheProfileOfStandardError) {
  struct Case {
    style::Profile profile;
    std::string want;
  };
  // One red in each depth: 164;0;0 is sent exactly in true colour. In the 256-colour palette it
  // becomes 124, which is 16 + 36 * 3, a cube entry with red only. With 16 colours it becomes 31,
  // the standard red. Profile None drops the bold and the reset too.
  const Case cases[] = {
      {style::Profile::TrueColor, "\x1b[1m\x1b[38;2;164;0;0mError:\x1b[0m disk full\n"},
      {style::Profile::Ansi256, "\x1b[1m\x1b[38;5;124mError:\x1b[0m disk full\n"},
      {style::Profile::Ansi16, "\x1b[1m\x1b[31mError:\x1b[0m disk full\n"},
      {style::Profile::None, "Error: disk full\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.profile));
    EXPECT_EQ(
        throughStandardStream(STDERR_FILENO, c.profile, [] { PrintError("disk full", stderr); }),
        c.want);
  }
  // Standard output's profile does not touch standard error, nor the other way round.
  EXPECT_EQ(throughStandardStream(STDOUT_FILENO, style::Profile::None,
                                  [] { PrintVersion("1.0", stdout); }),
            "Orvane Visualiser \u2728\n\nVersion: 1.0\n");
}

}  // namespace
}  // namespace cli
