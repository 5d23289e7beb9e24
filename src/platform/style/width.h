#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace style {

// One step through a text: an escape sequence (no cells), a line break, or one code point.
struct Piece {
  std::size_t size = 0;  // bytes
  int cells = 0;         // terminal cells
  bool escape = false;   // an escape sequence (CSI, OSC or a two-byte ESC sequence)
};

// The piece that starts at byte `pos` (< text.size()). Invalid UTF-8 counts as one byte of one
// cell, as a terminal shows a replacement glyph for it.
Piece NextPiece(std::string_view text, std::size_t pos);

// Display width in terminal cells; escape sequences take none; of several lines the widest counts.
int Width(std::string_view text);
// Number of lines: one more than the line breaks.
int Height(std::string_view text);
// The text without its escape sequences.
std::string StripAnsi(std::string_view text);

}  // namespace style
