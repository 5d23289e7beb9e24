// The program's text as it reaches real outputs: the colour profile each output gets from the
// environment and whether it is a terminal, user text with control characters in it, and the
// command line's edges (closed or full outputs, the order of a usage and its error).
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace e2e {
namespace {

// The colour forms of every SGR sequence in a text.
struct SgrForms {
  int sequences = 0;
  int trueColor = 0;  // 38;2;R;G;B or 48;2;R;G;B
  int ansi256 = 0;    // 38;5;N or 48;5;N
  int ansi16 = 0;     // 30–37, 40–47, 90–97, 100–107
};

SgrForms sgrForms(const std::string& text) {
  SgrForms f;
  for (size_t i = text.find('\x1b'); i != std::string::npos; i = text.find('\x1b', i + 1)) {
    if (i + 1 >= text.size() || text[i + 1] != '[') continue;
    size_t end = i + 2;
    while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
    if (end >= text.size() || text[end] != 'm') continue;
    ++f.sequences;
    std::vector<std::string> params;
    std::string cur;
    for (size_t k = i + 2; k < end; ++k) {
      if (text[k] == ';') {
        params.push_back(cur);
        cur.clear();
      } else {
        cur += text[k];
      }
    }
    params.push_back(cur);
    for (size_t k = 0; k < params.size(); ++k) {
      const std::string& p = params[k];
      if ((p == "38" || p == "48") && k + 1 < params.size()) {
        if (params[k + 1] == "2") {
          ++f.trueColor;
          k += 4;
        } else if (params[k + 1] == "5") {
          ++f.ansi256;
          k += 2;
        }
        continue;
      }
      const int v = p.empty() ? 0 : std::stoi(p);
      if ((v >= 30 && v <= 37) || (v >= 40 && v <= 47) || (v >= 90 && v <= 97) ||
          (v >= 100 && v <= 107)) {
        ++f.ansi16;
      }
    }
  }
  return f;
}

enum class Want { None, Ansi16, Ansi256, TrueColor };

// `text` carries colours of the profile's form and of no other; None: no SGR sequence at all.
void expectProfile(const std::string& what, const std::string& text, Want want) {
  const SgrForms f = sgrForms(text);
  SCOPED_TRACE(what);
  if (want == Want::None) {
    EXPECT_EQ(f.sequences, 0) << text;
    return;
  }
  EXPECT_EQ(f.trueColor > 0, want == Want::TrueColor) << f.trueColor;
  EXPECT_EQ(f.ansi256 > 0, want == Want::Ansi256) << f.ansi256;
  EXPECT_EQ(f.ansi16 > 0, want == Want::Ansi16) << f.ansi16;
}

// The part of `log` between two marker lines that the pane script echoes.
std::string between(const std::string& log, const std::string& from, const std::string& to) {
  const size_t a = log.find(from);
  if (a == std::string::npos) return {};
  const size_t start = a + from.size();
  const size_t b = to.empty() ? std::string::npos : log.find(to, start);
  return log.substr(start, b == std::string::npos ? std::string::npos : b - start);
}

struct ProfileCase {
  const char* name;
  std::vector<std::string> env;  // for the program, after NO_COLOR and COLORTERM are cleared
  bool terminal;                 // standard output and error on a tmux pane, else piped
  Want want;
};

class ColourProfileTest : public testing::TestWithParam<ProfileCase> {};

// The help, an error line and a whole run (view and summary) in one environment: every
// escape sequence that sets colours is of the profile's form, the none profile has none.
// Standard error decides by its own terminal-ness.
TEST_P(ColourProfileTest, HelpErrorAndSummaryFollowTheProfile) {
  const ProfileCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 2);
  std::string env = "env -u NO_COLOR -u COLORTERM";
  for (const std::string& a : c.env) env += " " + ShellQuote(a);
  const std::string prog = env + " " + ShellQuote(ProgramPath());
  const std::string missing = ShellQuote(dir.File("missing.wav"));
  const std::string output = ShellQuote(dir.File("out.mp4"));

  if (!c.terminal) {
    const std::string script = prog + " --help | cat > help.txt; " + prog + " " + missing +
                               " x.mp4 2>&1 | cat > err.txt; " + prog + " " + ShellQuote(input) +
                               " " + output + " 2>&1 | cat";
    const Exit e = e2e::Run({"/bin/sh", "-c", script}, dir.Path());
    ASSERT_TRUE(e.Exited(0)) << e.err;
    const std::string help = ReadFile(dir.File("help.txt"));
    EXPECT_NE(help.find("Usage:"), std::string::npos) << help;
    EXPECT_EQ(help.find('\x1b'), std::string::npos) << "an escape sequence in piped help";
    const std::string err = ReadFile(dir.File("err.txt"));
    EXPECT_NE(err.find("Error: input file does not exist"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_NE(e.out.find("Encoding Complete!"), std::string::npos) << e.out;
    expectProfile("run", e.out, Want::None);
    return;
  }

  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux(dir.Path().string(), 100, 60);
  const std::string script = prog + " --help; echo @@error@@; " + prog + " " + missing +
                             " x.mp4; echo @@plain@@; " + prog + " " + missing +
                             " x.mp4 2>err.txt; echo @@run@@; " + prog + " " + ShellQuote(input) +
                             " " + output + " --title Profiles";
  tmux.Start({"/bin/sh", "-c", script});
  ASSERT_TRUE(WaitFor([&] { return tmux.Status().has_value(); }, 180s)) << tmux.Capture();
  EXPECT_EQ(*tmux.Status(), 0) << tmux.Capture();

  const std::string log = tmux.Log();
  const std::string help = log.substr(0, log.find("@@error@@"));
  EXPECT_NE(StripAnsi(help).find("Usage:"), std::string::npos) << help;
  expectProfile("help", help, c.want);
  const std::string error = between(log, "@@error@@", "@@plain@@");
  EXPECT_NE(StripAnsi(error).find("Error: input file does not exist"), std::string::npos) << error;
  expectProfile("error line on the terminal", error, c.want);
  const std::string err = ReadFile(dir.File("err.txt"));
  EXPECT_NE(err.find("Error: input file does not exist"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << "standard error in a file: " << err;
  const std::string run = between(log, "@@run@@", "");
  EXPECT_NE(StripAnsi(run).find("Encoding Complete!"), std::string::npos);
  expectProfile("live view and summary", run, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ColourProfileTest,
    testing::Values(
        ProfileCase{"no_color",
                    {"NO_COLOR=1", "TERM=xterm-256color", "COLORTERM=truecolor"},
                    true,
                    Want::None},
        ProfileCase{"dumb", {"TERM=dumb", "COLORTERM=truecolor"}, true, Want::None},
        ProfileCase{"pipe", {"TERM=xterm-256color", "COLORTERM=truecolor"}, false, Want::None},
        ProfileCase{"xterm_256color", {"TERM=xterm-256color"}, true, Want::Ansi256},
        ProfileCase{"truecolor", {"TERM=xterm", "COLORTERM=truecolor"}, true, Want::TrueColor},
        ProfileCase{"xterm", {"TERM=xterm"}, true, Want::Ansi16}),
    [](const testing::TestParamInfo<ProfileCase>& p) { return std::string(p.param.name); });

// No byte of a control character from user text reaches an output raw.
void expectNoRawControls(const std::string& what, const std::string& text) {
  SCOPED_TRACE(what);
  EXPECT_EQ(text.find('\a'), std::string::npos) << "a raw BEL";
  EXPECT_EQ(text.find("\x1b]"), std::string::npos) << "a raw OSC";
  EXPECT_EQ(text.find("\x1b"
                      "c"),
            std::string::npos)
      << "a raw terminal reset";
}

// An output name holding ESC and BEL (a window title, a terminal reset) and paths holding a newline
// (a fake second message line) reach standard output and standard error escaped.
TEST(UserTextTest, ControlCharactersReachTheOutputsEscaped) {
  testsupport::TempDir dir;
  const std::string input = WriteTone(dir, 1);
  const std::string output = dir.File(
      "out\x1b]0;owned\a\x1b"
      "c.mp4");
  // A directory passes the existence check and fails to load: a warning naming the path.
  const std::string picture = dir.File("pic\nWarning: fake");
  std::filesystem::create_directory(picture);
  const Exit run = RunProgram({input, output, "--background-image", picture}, dir.Path());
  ASSERT_TRUE(run.Exited(0)) << run.err;
  EXPECT_NE(run.out.find("Output:   " + dir.File("out\\x1b]0;owned\\a\\x1bc.mp4")),
            std::string::npos)
      << run.out;
  expectNoRawControls("summary", run.out);
  const std::vector<std::string> warnings = LinesStartingWith(run.err, "Warning: ");
  ASSERT_EQ(warnings.size(), 1u) << run.err;
  EXPECT_NE(warnings[0].find(dir.File("pic\\nWarning: fake")), std::string::npos) << run.err;
  EXPECT_EQ(LinesStartingWith(run.err, "Warning: fake").size(), 0u) << run.err;

  const std::string fake = dir.File("in\nError: fake.wav");
  const Exit missing = RunProgram({fake, output}, dir.Path());
  EXPECT_TRUE(missing.Exited(1));
  EXPECT_EQ(missing.err,
            "Error: input file does not exist: " + dir.File("in\\nError: fake.wav") + "\n");
  expectNoRawControls("error line", missing.err);

  const Exit parse = RunProgram({"--bo\x1b]0;owned\agus"}, dir.Path());
  EXPECT_TRUE(parse.Exited(80));
  EXPECT_EQ(parse.err,
            "orvane-visualiser: error: The following argument was not expected: "
            "--bo\\x1b]0;owned\\agus\n");
}

struct EdgeCase {
  const char* name;
  std::string script;  // run by sh in the case's directory; $P is the program
  int status;
  std::string outEnd;  // what standard output (with standard error where merged) ends with
};

class CommandLineEdgeTest : public testing::TestWithParam<EdgeCase> {};

// Full and closed outputs never abort: standard error's keep the path's own status, and standard
// output's fail the mode that writes it (status 1) but keep a parse error's 80; a usage and its
// blank line come before the message on one pipe; "=" after a switch or an unknown option blames
// the right argument.
TEST_P(CommandLineEdgeTest, EndsAsItShould) {
  const EdgeCase& c = GetParam();
  testsupport::TempDir dir;
  const Exit e =
      e2e::Run({"/bin/sh", "-c", "P=" + ShellQuote(ProgramPath()) + "; " + c.script}, dir.Path());
  EXPECT_EQ(e.signal, 0) << "ended by a signal";
  EXPECT_TRUE(e.Exited(c.status)) << "status " << e.status << "\n" << e.err;
  EXPECT_TRUE(StripAnsi(e.out).ends_with(c.outEnd)) << e.out;
}

const std::string kUnexpected =
    "orvane-visualiser: error: The following argument was not expected: ";

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineEdgeTest,
    testing::Values(
        EdgeCase{"parse_error_stderr_full", "exec \"$P\" --bogus 2>/dev/full", 80, "\n\n"},
        EdgeCase{"parse_error_stderr_closed", "exec \"$P\" a.wav b.mp4 --title 2>&-", 80, "\n\n"},
        EdgeCase{"validation_error_stderr_full", "exec \"$P\" missing.wav b.mp4 2>/dev/full", 1,
                 ""},
        EdgeCase{"help_stdout_full", "exec \"$P\" --help >/dev/full", 1, ""},
        EdgeCase{"version_stdout_closed", "exec \"$P\" --version >&-", 1, ""},
        EdgeCase{"parse_error_both_full", "exec \"$P\" --bogus >/dev/full 2>&1", 80, ""},
        EdgeCase{"usage_blank_line_then_message_on_one_pipe",
                 "{ \"$P\" --bogus 2>&1; echo \"status $?\"; } | cat", 0,
                 "\n\n" + kUnexpected + "--bogus\nstatus 80\n"},
        EdgeCase{"missing_value_single_blank", "exec \"$P\" a.wav b.mp4 --title 2>&1", 80,
                 "\n\norvane-visualiser: error: --title: 1 required missing\n"},
        EdgeCase{"switch_with_empty_value", "exec \"$P\" --no-preview= missing.wav b.mp4 2>&1", 1,
                 "Error: input file does not exist: missing.wav\n"},
        EdgeCase{"version_with_empty_value", "exec \"$P\" --version= a.wav b.mp4 2>&1", 0,
                 "Version: 0.5.2\n"},
        EdgeCase{"probe_with_empty_value", "exec \"$P\" --probe= a.wav b.mp4 2>&1", 0,
                 "(h264_vulkan): ✗ not available\n\n"},
        EdgeCase{"unknown_option_with_empty_value", "exec \"$P\" --bogus= a.wav b.mp4 2>&1", 80,
                 "\n\n" + kUnexpected + "--bogus=\n"}),
    [](const testing::TestParamInfo<EdgeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
