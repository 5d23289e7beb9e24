/*
 * Lays rows of text out as a grid with optional borders and returns it as one string. The setters
 * store a value and return the table for chaining, and Row appends. Render works in two passes: it
 * first styles, splits and measures the cells, because borders and padding can be drawn only once
 * column widths and row heights are known, then builds the output line by line.
 */
#include "platform/style/table.h"

#include <algorithm>

namespace style {

Table& Table::SetBorder(const style::Border& b) {
  border_ = b;
  return *this;
}
Table& Table::BorderTop(bool on) {
  top_ = on;
  return *this;
}
Table& Table::BorderBottom(bool on) {
  bottom_ = on;
  return *this;
}
Table& Table::BorderLeft(bool on) {
  left_ = on;
  return *this;
}
Table& Table::BorderRight(bool on) {
  right_ = on;
  return *this;
}
Table& Table::BorderColumn(bool on) {
  column_ = on;
  return *this;
}
Table& Table::BorderRow(bool on) {
  row_ = on;
  return *this;
}
Table& Table::SetStyleFunc(StyleFunc f) {
  styleFunc_ = std::move(f);
  return *this;
}
Table& Table::Row(std::vector<std::string> cells) {
  rows_.push_back(std::move(cells));
  return *this;
}

std::string Table::Render() const {
  std::size_t cols = 0;
  for (const auto& r : rows_) cols = std::max(cols, r.size());
  // With no rows, or only rows without cells, the result is empty even when borders are on.
  if (rows_.empty() || cols == 0) return {};

  // Render every cell once; a cell may span several lines.
  std::vector<std::vector<std::vector<std::string_view>>> lines(rows_.size());
  // Owns the styled text that the views in lines point into, so a string must not be moved or
  // changed once it is split.
  std::vector<std::vector<std::string>> rendered(rows_.size());
  std::vector<int> widths(cols, 0);
  std::vector<std::size_t> heights(rows_.size(), 1);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    rendered[r].resize(cols);
    lines[r].resize(cols);
    for (std::size_t c = 0; c < cols; ++c) {
      // A row shorter than the longest one is filled up with empty cells, which go through the
      // style function too.
      std::string_view text = c < rows_[r].size() ? std::string_view(rows_[r][c]) : "";
      rendered[r][c] = styleFunc_
                           ? styleFunc_(static_cast<int>(r), static_cast<int>(c)).Render(text)
                           : std::string(text);
      const std::string& cell = rendered[r][c];
      // Measured after styling, so whatever the style adds counts towards the column.
      widths[c] = std::max(widths[c], Width(cell));
      std::size_t start = 0;
      while (true) {
        std::size_t nl = cell.find('\n', start);
        lines[r][c].push_back(std::string_view(cell).substr(
            start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      heights[r] = std::max(heights[r], lines[r][c].size());
    }
  }

  std::vector<std::string> out;
  auto rule = [&](const std::string& left, const std::string& fill, const std::string& cross,
                  const std::string& right) {
    std::string line;
    if (left_) line += left;
    for (std::size_t c = 0; c < cols; ++c) {
      // Crossings appear only when text rows have column lines, which keeps both equally long:
      // widths 3 and 2 with all edges on give 1 + 3 + 1 + 2 + 1 = 8 cells, if each glyph takes
      // one.
      if (c > 0 && column_) line += cross;
      std::string run;
      for (int i = 0; i < widths[c]; ++i) run += fill;
      line += run;
    }
    if (right_) line += right;
    out.push_back(std::move(line));
  };

  if (top_) rule(border_.topLeft, border_.top, border_.middleTop, border_.topRight);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (r > 0 && row_) rule(border_.middleLeft, border_.top, border_.middle, border_.middleRight);
    for (std::size_t k = 0; k < heights[r]; ++k) {
      std::string line;
      if (left_) line += border_.left;
      for (std::size_t c = 0; c < cols; ++c) {
        if (c > 0 && column_) line += border_.left;
        // A cell with fewer lines than its row stays blank below its text.
        std::string_view cell = k < lines[r][c].size() ? lines[r][c][k] : std::string_view{};
        line.append(cell);
        // Without a right edge, blanks after the last cell would only make the line wrap
        // early on a narrow terminal.
        if (c + 1 < cols || right_) {
          // Pads by cells, not bytes: "é" in a column of width 3 gets 2 blanks although it is two
          // bytes long.
          line.append(static_cast<std::size_t>(std::max(0, widths[c] - Width(cell))), ' ');
        }
      }
      if (right_) line += border_.right;
      out.push_back(std::move(line));
    }
  }
  if (bottom_) rule(border_.bottomLeft, border_.bottom, border_.middleBottom, border_.bottomRight);

  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += out[i];
  }
  return text;
}

}  // namespace style
