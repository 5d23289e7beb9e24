/*
 * Builds the text widgets of the terminal view: a one-row sparkline and a bordered card of a
 * header over a value. gaugeCard draws its first line with headerLine, and both cut overlong text
 * with truncateCells before it is styled, so the style layer gets text that already fits. Widths
 * are counted in terminal cells, not bytes.
 */
#include "ui/cards.h"

#include <algorithm>

#include "platform/style/style.h"
#include "platform/style/width.h"
#include "theme/theme.h"
#include "ui/spectrum.h"

namespace ui {
namespace {

// Writes the three-byte UTF-8 form, which is right only for U+0800 to U+FFFF: U+2581 becomes E2 96
// 81.
void appendGlyph(std::string& out, char32_t cp) {
  out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string sparkline(std::span<const double> values) {
  std::string out;
  if (values.empty()) return out;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double range = *hi - *lo;
  out.reserve(values.size() * 3);
  for (double v : values) {
    // Equal values would divide by zero, so they take the middle, 0.5, which picks index 3.
    const double f = range > 0 ? (v - *lo) / range : 0.5;
    appendGlyph(out, sparkGlyphs[static_cast<size_t>(blockClamp(f))]);
  }
  return out;
}

std::string truncateCells(std::string_view text, int width) {
  if (style::Width(text) <= width) return std::string(text);
  int used = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const style::Piece p = style::NextPiece(text, pos);
    // Pieces of zero cells still pass once the width is used up, so an escape sequence right after
    // the last glyph that fits is kept.
    if (used + p.cells > width) break;
    used += p.cells;
    pos += p.size;
  }
  return std::string(text.substr(0, pos));
}

std::string headerLine(std::string_view icon, style::Color iconColor, std::string_view label,
                       int width) {
  std::string joined(icon);
  joined.push_back(' ');
  joined.append(label);
  // Outer blanks are left out of the measurement, so an empty icon does not cost a cell for its
  // separator.
  const std::string_view text = trimSpace(joined);
  const style::Style labelStyle = style::Style().Foreground(theme::DarkGoldenrod);
  if (style::Width(text) > width) {
    return labelStyle.Width(width).Render(truncateCells(text, width));
  }
  std::string line = style::Style().Foreground(iconColor).Render(icon);
  line.push_back(' ');
  line += labelStyle.Render(label);
  return style::Style().Width(width).Render(line);
}

std::string gaugeCard(std::string_view icon, style::Color iconColor, std::string_view label,
                      std::string_view value, int width) {
  width = std::max(width, 1);
  const std::string valueLine = style::Style()
                                    .Bold()
                                    .Foreground(theme::Gold)
                                    .Width(width)
                                    .Render(truncateCells(value, width));
  std::string body = headerLine(icon, iconColor, label, width);
  body.push_back('\n');
  // With both lines at most `width` cells, nothing wraps; border and padding add 4, so 12 gives
  // 16.
  body += valueLine;
  return style::Style()
      .Border(style::RoundedBorder())
      .BorderForeground(theme::DarkOrange)
      .Padding(0, 1)
      .Render(body);
}

}  // namespace ui
