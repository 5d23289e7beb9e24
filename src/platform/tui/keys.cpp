#include "platform/tui/keys.h"

#include <array>
#include <cstdint>
#include <utility>

namespace tui {

namespace {

struct Named {
  std::string_view seq;  // the bytes after ESC
  std::string_view name;
};

// CSI and SS3 sequences as xterm-like terminals send them.
constexpr std::array kSequences = {
    Named{"[A", "up"},    Named{"[B", "down"},    Named{"[C", "right"},     Named{"[D", "left"},
    Named{"[H", "home"},  Named{"[F", "end"},     Named{"OA", "up"},        Named{"OB", "down"},
    Named{"OC", "right"}, Named{"OD", "left"},    Named{"OH", "home"},      Named{"OF", "end"},
    Named{"OP", "f1"},    Named{"OQ", "f2"},      Named{"OR", "f3"},        Named{"OS", "f4"},
    Named{"[1~", "home"}, Named{"[2~", "insert"}, Named{"[3~", "delete"},   Named{"[4~", "end"},
    Named{"[5~", "pgup"}, Named{"[6~", "pgdown"}, Named{"[Z", "shift+tab"},
};

std::string controlName(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x09:
      return "tab";
    case 0x0d:
      return "enter";
    case 0x1b:
      return "esc";
    case 0x7f:
      return "backspace";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    default:
      break;
  }
  std::string name = "ctrl+";
  name.push_back(static_cast<char>('a' + (c - 1)));
  return name;
}

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  if (lead >= 0xe0) return lead <= 0xef ? 3 : 1;
  if (lead >= 0xc2) return 2;
  return 1;
}

// One key starting at pos (not an escape); returns its name and advances pos.
std::string plainKey(std::string_view in, std::size_t& pos) {
  const auto c = static_cast<unsigned char>(in[pos]);
  if (c < 0x20 || c == 0x7f) {
    ++pos;
    return controlName(c);
  }
  if (c == ' ') {
    ++pos;
    return " ";
  }
  std::size_t n = utf8Length(c);
  if (n == 1 && c >= 0x80) {  // stray continuation or invalid lead byte
    ++pos;
    return {};
  }
  if (pos + n > in.size()) n = in.size() - pos;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(in[pos + i]) & 0xc0) != 0x80) {
      ++pos;
      return {};
    }
  }
  std::string key(in.substr(pos, n));
  pos += n;
  return key;
}

// Length after ESC of a CSI ("[" params final) or SS3 ("O" one byte) sequence; 0 if none.
std::size_t sequenceLength(std::string_view rest) {
  if (rest.size() >= 2 && rest[0] == 'O') return 2;
  if (rest.empty() || rest[0] != '[') return 0;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const auto b = static_cast<unsigned char>(rest[i]);
    if (b >= 0x40 && b <= 0x7e) return i + 1;
    if (b < 0x20 || b > 0x3f) return 0;  // not a CSI parameter or intermediate byte
  }
  return 0;  // cut off
}

}  // namespace

std::vector<KeyMsg> ParseKeys(std::string_view in) {
  std::vector<KeyMsg> keys;
  std::size_t pos = 0;
  while (pos < in.size()) {
    if (in[pos] != '\x1b') {
      std::string name = plainKey(in, pos);
      if (!name.empty()) keys.push_back(KeyMsg{std::move(name)});
      continue;
    }
    std::string_view rest = in.substr(pos + 1);
    if (std::size_t len = sequenceLength(rest); len > 0) {
      std::string_view seq = rest.substr(0, len);
      for (const Named& n : kSequences) {
        if (n.seq == seq) {
          keys.push_back(KeyMsg{std::string(n.name)});
          break;
        }
      }
      pos += 1 + len;
      continue;
    }
    if (!rest.empty() && rest[0] == '[') {  // a cut-off or malformed CSI: drop its introducer
      pos += 2;
      continue;
    }
    if (rest.empty() || rest[0] == '\x1b') {
      keys.push_back(KeyMsg{"esc"});
      pos += 1;
      continue;
    }
    ++pos;
    std::string name = plainKey(in, pos);
    if (!name.empty()) keys.push_back(KeyMsg{"alt+" + name});
  }
  return keys;
}

}  // namespace tui
