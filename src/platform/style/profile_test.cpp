/*
 * Tests the route a styled string takes to a terminal: a profile is picked from environment values
 * and a terminal flag, and text rendered in 24-bit colour is then rewritten to suit that profile.
 * Two parameterised tables drive the detection and rewriting checks, while plain tests cover the
 * palette arithmetic that the rewriting relies on. The last test works on settings kept per file
 * descriptor, which outlive a single test, so it puts them back before it ends.
 */
#include "platform/style/profile.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/style/style.h"

namespace style {
namespace {

using Env = std::optional<std::string>;

// The name becomes part of the test's name, so it must be unique in its table and use only
// letters, digits and underscores.
struct DetectCase {
  const char* name;
  Env noColor, term, colorTerm;
  bool isTerminal;
  Profile want;
};

class DetectProfileTest : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectProfileTest, ChoosesOneProfile) {
  const DetectCase& c = GetParam();
  EXPECT_EQ(DetectProfile({c.noColor, c.term, c.colorTerm}, c.isTerminal), c.want);
}

// An absent variable, as distinct from "", which is a variable that is set but holds nothing.
const Env kUnset = std::nullopt;

// A false terminal flag, a non-empty noColor or a term of exactly "dumb" gives None even when
// colorTerm is "truecolor". After those, a recognised colorTerm outranks term: "xterm" with
// "truecolor" gives TrueColor, but with "yes" it falls back to Ansi16.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectProfileTest,
    testing::Values(
        DetectCase{"not_a_terminal", kUnset, "xterm-256color", "truecolor", false, Profile::None},
        DetectCase{"not_a_terminal_bare", kUnset, kUnset, kUnset, false, Profile::None},
        DetectCase{"no_color", "1", "xterm-256color", "truecolor", true, Profile::None},
        DetectCase{"no_color_any_value", "false", "xterm", kUnset, true, Profile::None},
        DetectCase{"no_color_empty_is_unset", "", "xterm-256color", kUnset, true, Profile::Ansi256},
        DetectCase{"dumb", kUnset, "dumb", "truecolor", true, Profile::None},
        DetectCase{"truecolor", kUnset, "xterm", "truecolor", true, Profile::TrueColor},
        DetectCase{"24bit", kUnset, "screen", "24bit", true, Profile::TrueColor},
        DetectCase{"truecolor_without_term", kUnset, kUnset, "truecolor", true, Profile::TrueColor},
        DetectCase{"colorterm_other_value", kUnset, "xterm", "yes", true, Profile::Ansi16},
        DetectCase{"xterm_256color", kUnset, "xterm-256color", kUnset, true, Profile::Ansi256},
        DetectCase{"tmux_256color", kUnset, "tmux-256color", "", true, Profile::Ansi256},
        DetectCase{"xterm", kUnset, "xterm", kUnset, true, Profile::Ansi16},
        DetectCase{"screen", kUnset, "screen", kUnset, true, Profile::Ansi16},
        DetectCase{"term_unset", kUnset, kUnset, kUnset, true, Profile::Ansi16},
        DetectCase{"dumb_is_exact", kUnset, "dumber", kUnset, true, Profile::Ansi16}),
    [](const testing::TestParamInfo<DetectCase>& p) { return std::string(p.param.name); });

// How one style renders in each profile: colours change form, attributes stay, and the None
// profile writes no escape sequence at all.
TEST(ProfileRenderTest, OneStyleInEveryProfile) {
  const Style s = Style()
                      .Bold()
                      .Italic()
                      .Foreground(Color{0xFF, 0xD7, 0x00})
                      .Background(Color{0xA4, 0x00, 0x00});
  // Render writes bold, italic, foreground and background in its own fixed order, whatever order
  // the builders ran in, so the exact bytes can be compared.
  const std::string rendered = s.Render("Hi");
  EXPECT_EQ(rendered, "\x1b[1m\x1b[3m\x1b[38;2;255;215;0m\x1b[48;2;164;0;0mHi\x1b[0m");
  EXPECT_EQ(ForProfile(rendered, Profile::TrueColor), rendered);
  // Gold is in the colour cube at 16 + 36*5 + 6*4 = 220. The dark red is not, and goes to 124 = 16
  // + 36*3, whose red is 175 against 164.
  EXPECT_EQ(ForProfile(rendered, Profile::Ansi256),
            "\x1b[1m\x1b[3m\x1b[38;5;220m\x1b[48;5;124mHi\x1b[0m");
  // Among the 16 colours gold becomes entry 11, written 90 + 3 as a bright foreground, and the red
  // becomes entry 1, written 40 + 1 as a background.
  EXPECT_EQ(ForProfile(rendered, Profile::Ansi16), "\x1b[1m\x1b[3m\x1b[93m\x1b[41mHi\x1b[0m");
  EXPECT_EQ(ForProfile(rendered, Profile::None), "Hi");
  // Frames keep their shape: escape sequences take no cells in any profile.
  const std::string boxed = s.Border(RoundedBorder()).BorderForeground(Color{1, 2, 3}).Render("x");
  for (Profile p : {Profile::None, Profile::Ansi16, Profile::Ansi256}) {
    EXPECT_EQ(StripAnsi(ForProfile(boxed, p)), StripAnsi(boxed));
  }
}

// There is no field for TrueColor because that profile must return the input unchanged.
struct RewriteCase {
  const char* name;
  std::string in;
  std::string none, ansi16, ansi256;
};

class ForProfileTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(ForProfileTest, RewritesSgrOnly) {
  const RewriteCase& c = GetParam();
  EXPECT_EQ(ForProfile(c.in, Profile::None), c.none);
  EXPECT_EQ(ForProfile(c.in, Profile::Ansi16), c.ansi16);
  EXPECT_EQ(ForProfile(c.in, Profile::Ansi256), c.ansi256);
  EXPECT_EQ(ForProfile(c.in, Profile::TrueColor), c.in);
}

// With 16 colours, entries 0 to 7 are written from 30 or 40 and entries 8 to 15 from 90 or 100, so
// pure red, entry 9, is foreground 91 and blue, entry 12, is background 104. Inside a mixed
// sequence only the colour parameters are replaced, and the 1 and 3 around them keep their places.
// None drops a complete sequence ending in 'm' even if its colour is malformed, such as a
// component of 300, but keeps one that the text cuts short.
INSTANTIATE_TEST_SUITE_P(
    Table, ForProfileTest,
    testing::Values(RewriteCase{"plain_text", "caf\xc3\xa9 \xe2\x9c\xa8\n",
                                "caf\xc3\xa9 \xe2\x9c\xa8\n", "caf\xc3\xa9 \xe2\x9c\xa8\n",
                                "caf\xc3\xa9 \xe2\x9c\xa8\n"},
                    RewriteCase{"attributes_and_resets", "\x1b[1ma\x1b[2mb\x1b[m\x1b[0m", "ab",
                                "\x1b[1ma\x1b[2mb\x1b[m\x1b[0m", "\x1b[1ma\x1b[2mb\x1b[m\x1b[0m"},
                    RewriteCase{"foreground_and_background",
                                "\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m#", "#", "\x1b[91m\x1b[104m#",
                                "\x1b[38;5;196m\x1b[48;5;21m#"},
                    RewriteCase{"dark_ansi_colours", "\x1b[38;2;128;0;0m\x1b[48;2;0;128;128m", "",
                                "\x1b[31m\x1b[46m", "\x1b[38;5;88m\x1b[48;5;30m"},
                    RewriteCase{"several_in_one_sequence", "\x1b[1;38;2;255;255;255;48;2;0;0;0;3mx",
                                "x", "\x1b[1;97;40;3mx", "\x1b[1;38;5;231;48;5;16;3mx"},
                    RewriteCase{"indexed_colour", "\x1b[38;5;196m\x1b[48;5;244m", "",
                                "\x1b[91m\x1b[100m", "\x1b[38;5;196m\x1b[48;5;244m"},
                    // Screen control is not colour: the live view needs it in every profile.
                    RewriteCase{"cursor_and_screen", "\x1b[?1049h\x1b[H\x1b[3A\x1b[K\x1b[?25l",
                                "\x1b[?1049h\x1b[H\x1b[3A\x1b[K\x1b[?25l",
                                "\x1b[?1049h\x1b[H\x1b[3A\x1b[K\x1b[?25l",
                                "\x1b[?1049h\x1b[H\x1b[3A\x1b[K\x1b[?25l"},
                    RewriteCase{"malformed_colour_kept", "\x1b[38;2;300;0;0m\x1b[38;2;1m", "",
                                "\x1b[38;2;300;0;0m\x1b[38;2;1m", "\x1b[38;2;300;0;0m\x1b[38;2;1m"},
                    RewriteCase{"unfinished_sequence_kept", "a\x1b[38;2;1", "a\x1b[38;2;1",
                                "a\x1b[38;2;1", "a\x1b[38;2;1"}),
    [](const testing::TestParamInfo<RewriteCase>& p) { return std::string(p.param.name); });

TEST(NearestColorTest, PaletteEntriesMapToThemselves) {
  // The search starts at 16 because the first 16 entries are not valid results here. From 16 up no
  // colour occurs twice, as the cube's greys are 0, 95, 135, 175, 215 and 255 while the ramp's all
  // end in 8, so an exact match is unique.
  for (int i = 16; i < 256; ++i) EXPECT_EQ(NearestAnsi256(Ansi256Color(i)), i) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(NearestAnsi16(Ansi256Color(i)), i) << i;
}

TEST(NearestColorTest, PaletteLayout) {
  EXPECT_EQ(Ansi256Color(1), (Color{0x80, 0, 0}));
  EXPECT_EQ(Ansi256Color(9), (Color{0xff, 0, 0}));
  EXPECT_EQ(Ansi256Color(16), (Color{0, 0, 0}));
  EXPECT_EQ(Ansi256Color(17), (Color{0, 0, 95}));
  // A cube index is 16 + 36*r + 6*g + b with steps from 0 to 5, and step 4 stands for 215.
  EXPECT_EQ(Ansi256Color(16 + 36 * 5 + 6 * 4), (Color{255, 215, 0}));
  EXPECT_EQ(Ansi256Color(231), (Color{255, 255, 255}));
  EXPECT_EQ(Ansi256Color(232), (Color{8, 8, 8}));
  // The ramp rises by 10 from 8 at entry 232, so entry 255 is 8 + 10*23 = 238.
  EXPECT_EQ(Ansi256Color(255), (Color{238, 238, 238}));
}

// Colours off the palette go to the nearest in L*a*b*: a grey between cube steps to the grey
// ramp, saturated colours to the cube, never to the first 16 entries.
TEST(NearestColorTest, OffPaletteColours) {
  struct Case {
    Color c;
    int ansi256, ansi16;
  };
  const Case cases[] = {
      {{0xFF, 0x8C, 0x00}, 208, 9},  // orange: bright red is nearer than yellow
      {{0xDC, 0x14, 0x3C}, 197, 1}, {{0xB8, 0x86, 0x0B}, 136, 3},
      {{100, 100, 100}, 241, 8},  // between cube greys 95 and 135: the ramp's 98
      {{128, 128, 128}, 244, 8},    {{2, 2, 2}, 16, 0},
      {{250, 200, 160}, 223, 7},
  };
  for (const Case& c : cases) {
    // The casts make the trace print numbers, as byte-sized components would be streamed as
    // characters.
    SCOPED_TRACE(testing::Message() << int(c.c.r) << "," << int(c.c.g) << "," << int(c.c.b));
    EXPECT_EQ(NearestAnsi256(c.c), c.ansi256);
    EXPECT_EQ(NearestAnsi16(c.c), c.ansi16);
  }
}

TEST(StandardProfileTest, ChosenForStandardStreamsOnly) {
  // This holds only while nothing earlier in the same process has set a profile for standard
  // output.
  EXPECT_EQ(ProfileFor(STDOUT_FILENO), Profile::TrueColor) << "before the choice";
  SetStandardProfile(STDOUT_FILENO, Profile::None);
  SetStandardProfile(STDERR_FILENO, Profile::Ansi256);
  // Setting a profile for a descriptor other than the standard ones has no effect, so 5 still
  // reports TrueColor below.
  SetStandardProfile(5, Profile::None);
  EXPECT_EQ(ProfileFor(STDOUT_FILENO), Profile::None);
  EXPECT_EQ(ProfileFor(STDERR_FILENO), Profile::Ansi256);
  EXPECT_EQ(ProfileFor(5), Profile::TrueColor);
  EXPECT_EQ(ProfileFor(-1), Profile::TrueColor);
  // Restores the starting state, so that later tests and repeated runs in this process see the
  // default again.
  SetStandardProfile(STDOUT_FILENO, Profile::TrueColor);
  SetStandardProfile(STDERR_FILENO, Profile::TrueColor);
}

}  // namespace
}  // namespace style
