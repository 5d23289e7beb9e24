#pragma once

#include <string>
#include <string_view>

namespace base {

// A double-quoted form of `text` with Go-style escapes: backslash before '"' and '\\', \n, \t and
// the like for control characters, \xNN for other bytes below 0x20, 0x7f, and for invalid UTF-8,
// and \u0080 … \u009f for the C1 control code points.
std::string Quote(std::string_view text);

// `text` as it is, but with every control character (C0, DEL, C1) and every byte of invalid
// UTF-8 written as Quote writes it, so that user text printed to a terminal can neither send it
// commands nor start a line of its own. Quotes and backslashes stay as they are, so an ordinary
// path prints unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace base
