#pragma once

#include <optional>
#include <string>

#include "platform/style/color.h"

// Colour profiles: how much of a style an output can show. Styles always render 24-bit colours;
// what is written to an output is mapped down to that output's profile, chosen once at start-up.
namespace style {

enum class Profile {
  None,       // no SGR sequence at all: no colour, no bold, italic or faint
  Ansi16,     // the 16 ANSI colours: SGR 30–37, 90–97 and 40–47, 100–107
  Ansi256,    // the xterm 256-colour palette: SGR 38;5;N and 48;5;N
  TrueColor,  // 24-bit colours: SGR 38;2;R;G;B and 48;2;R;G;B
};

// The environment variables the choice reads; nullopt for a variable that is not set.
struct ProfileEnv {
  std::optional<std::string> noColor;    // NO_COLOR
  std::optional<std::string> term;       // TERM
  std::optional<std::string> colorTerm;  // COLORTERM
};

// The values of the process's own environment.
ProfileEnv ReadProfileEnv();

// Whether TERM names a terminal without cursor movement or styles ("dumb", as editors' shell
// buffers set it): it gets plain lines only.
bool DumbTerminal(const ProfileEnv& env);

// None when NO_COLOR is set and not empty, when TERM is "dumb" or when the output is not a
// terminal; TrueColor when COLORTERM is "truecolor" or "24bit"; Ansi256 when TERM contains
// "256color"; else Ansi16.
Profile DetectProfile(const ProfileEnv& env, bool isTerminal);

// The colour of xterm palette entry `index` (0..255): 0–15 the standard and bright colours,
// 16–231 the 6×6×6 cube, 232–255 the grey ramp.
Color Ansi256Color(int index);
// The palette entries nearest to `c` by CIE76 distance (Euclidean in L*a*b*). The 256-colour
// choice is among the cube and the grey ramp (16..255), whose colours are fixed; terminals give
// the first 16 their own theme's colours.
int NearestAnsi256(Color c);
int NearestAnsi16(Color c);  // 0..15

// `text` with each SGR sequence rewritten for `profile`: colours mapped to the nearest the
// profile has, or, for None, the whole sequence dropped. Other escape sequences and all other
// text are kept as they are. TrueColor returns the text unchanged.
std::string ForProfile(std::string text, Profile profile);

// Chooses the profiles of standard output and standard error from the environment and whether
// each is a terminal. Called once, at start-up, before any output and any other thread.
void ChooseStandardProfiles();
// Sets the profile of descriptor 1 or 2 (others are ignored).
void SetStandardProfile(int fd, Profile profile);
// The profile of output descriptor `fd`: the chosen one for standard output and standard error,
// TrueColor before the choice and for every other descriptor.
Profile ProfileFor(int fd);

}  // namespace style
