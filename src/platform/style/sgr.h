#pragma once

#include <string>
#include <string_view>

#include "platform/style/color.h"

// Every terminal escape sequence the program writes, by name. Callers never spell "\x1b[" out.
namespace style::sgr {

// Select Graphic Rendition.
std::string_view Reset();  // "\x1b[0m": all attributes off
std::string_view Bold();
std::string_view Faint();
std::string_view Italic();
std::string Fg(Color c);  // 24-bit foreground, "\x1b[38;2;R;G;Bm"
std::string Bg(Color c);  // 24-bit background, "\x1b[48;2;R;G;Bm"
// The same without a temporary, for loops that reuse one buffer.
void AppendFg(std::string& out, Color c);
void AppendBg(std::string& out, Color c);
// The opening of a 24-bit background, "\x1b[48;2;", for writers that print R;G;B and 'm'
// themselves.
std::string_view BgPrefix();

}  // namespace style::sgr

// Screen and cursor control for the full-screen view.
namespace style::term {

std::string_view AltScreenOn();
std::string_view AltScreenOff();
std::string_view CursorHide();
std::string_view CursorShow();
std::string_view CursorHome();
std::string CursorUp(int lines);    // nothing for 0 or fewer
std::string_view ClearScreen();     // the whole screen
std::string_view ClearLineRight();  // from the cursor to the end of its line
std::string_view ClearBelow();      // from the cursor to the end of the screen

}  // namespace style::term
