#pragma once

#include <string>
#include <string_view>

namespace base {

// A double-quoted form of `text` with Go-style escapes: backslash before '"' and '\\', \n, \t and
// the like for control characters, \xNN for other bytes below 0x20, 0x7f, and for invalid UTF-8.
std::string Quote(std::string_view text);

}  // namespace base
