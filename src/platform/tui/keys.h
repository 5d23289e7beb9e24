#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/message.h"

namespace tui {

// Splits raw terminal input into named keys: printable characters by themselves ("q", "é"),
// control bytes as "ctrl+a".."ctrl+z" (with "enter", "tab", "backspace", "esc" for the usual
// ones), common CSI/SS3 sequences ("up", "pgdown", "f1", ...), and ESC before a character as
// "alt+<key>". Sequences it does not know are dropped whole.
std::vector<KeyMsg> ParseKeys(std::string_view input);

}  // namespace tui
