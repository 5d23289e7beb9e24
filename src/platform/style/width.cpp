/*
 * Measures and strips terminal text by walking it piece by piece. NextPiece classifies what starts
 * at a byte, and Width and StripAnsi advance by the size it returns, which is at least 1, so their
 * loops end.
 */
#include "platform/style/width.h"

#include <utf8proc.h>

#include <algorithm>

namespace style {
namespace {

constexpr char kEsc = '\x1b';

// Expects ESC at pos and counts it in the result, which never reaches past the end of the text.
// For ESC "[31m" the scan stops after "m" and returns 5.
std::size_t escapeLength(std::string_view text, std::size_t pos) {
  std::size_t n = text.size();
  if (pos + 1 >= n) return 1;
  char kind = text[pos + 1];
  if (kind == '[') {  // CSI: parameters and intermediates, then one final byte 0x40..0x7E
    std::size_t i = pos + 2;
    while (i < n) {
      auto c = static_cast<unsigned char>(text[i++]);
      if (c >= 0x40 && c <= 0x7e) break;
    }
    return i - pos;
  }
  if (kind == ']') {  // OSC: up to BEL or ESC '\'
    std::size_t i = pos + 2;
    while (i < n) {
      if (text[i] == '\a') return i + 1 - pos;
      if (text[i] == kEsc && i + 1 < n && text[i + 1] == '\\') return i + 2 - pos;
      ++i;
    }
    // Without a terminator the rest of the text belongs to the sequence.
    return n - pos;
  }
  return 2;
}

}  // namespace

Piece NextPiece(std::string_view text, std::size_t pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c == static_cast<unsigned char>(kEsc)) return {escapeLength(text, pos), 0, true};
  // ASCII control bytes, tab included, take no cells.
  if (c < 0x80) return {1, (c < 0x20 || c == 0x7f) ? 0 : 1, false};
  utf8proc_int32_t cp = 0;
  auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                              static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (len <= 0) return {1, 1, false};
  return {static_cast<std::size_t>(len), std::max(0, utf8proc_charwidth(cp)), false};
}

int Width(std::string_view text) {
  int widest = 0;
  int line = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // Handled before NextPiece, which would give the break zero cells and let the lines add up:
    // "ab\nabcd" is 4 wide, not 6.
    if (text[pos] == '\n') {
      widest = std::max(widest, line);
      line = 0;
      ++pos;
      continue;
    }
    Piece p = NextPiece(text, pos);
    line += p.cells;
    pos += p.size;
  }
  // The last line has no break after it, so it is compared here.
  return std::max(widest, line);
}

int Height(std::string_view text) {
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string StripAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Piece p = NextPiece(text, pos);
    if (!p.escape) out.append(text.substr(pos, p.size));
    pos += p.size;
  }
  return out;
}

}  // namespace style
