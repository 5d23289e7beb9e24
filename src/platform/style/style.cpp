#include "platform/style/style.h"

#include <algorithm>
#include <vector>

namespace style {
namespace {

// Returns at least one line, so empty text gives one empty line and "a\n" gives "a" and "". The
// lines are views into `text`, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Looks only at the ends of `seq`, so callers first make sure that it is an escape sequence. The
// shortest match is "\x1b[m", three bytes.
bool isSgr(std::string_view seq) { return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm'; }

// A longer sequence that begins with a reset, such as "\x1b[0;1m", does not count. It joins the
// active run, and replaying it there has the same effect.
bool isSgrReset(std::string_view seq) { return seq == "\x1b[0m" || seq == "\x1b[m"; }

// Greedy word wrap of one line into segments no wider than `width` cells.
class Wrapper {
 public:
  Wrapper(int width, std::vector<std::string>& out) : width_(width), out_(out) {}

  // Blanks are counted rather than written, so that a break can drop them. An object serves one
  // line: the last segment is moved out without resetting the counters. An empty line still yields
  // one empty segment.
  void Run(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size()) {
      if (line[pos] == ' ') {
        ++pendingSpaces_;
        ++pos;
        continue;
      }
      std::size_t start = pos;
      int cells = 0;
      while (pos < line.size() && line[pos] != ' ') {
        Piece p = NextPiece(line, pos);
        cells += p.cells;
        pos += p.size;
      }
      word(line.substr(start, pos - start), cells);
    }
    // Trailing blanks are kept only as far as they fit: "abc" and four blanks at width 5 keep two.
    int trailing = std::min(pendingSpaces_, std::max(0, width_ - curCells_));
    cur_.append(static_cast<std::size_t>(trailing), ' ');
    out_.push_back(std::move(cur_));
  }

 private:
  void word(std::string_view w, int cells) {
    // At width 10, "the" and "quick" take 3 + 1 + 5 = 9 cells and share a segment, but "brown"
    // would bring it to 15 and starts a new one.
    if (curCells_ + pendingSpaces_ + cells <= width_) {
      cur_.append(static_cast<std::size_t>(pendingSpaces_), ' ');
      cur_.append(w);
      curCells_ += pendingSpaces_ + cells;
      pendingSpaces_ = 0;
      return;
    }
    // The blanks at a break are dropped.
    pendingSpaces_ = 0;
    // Text of zero cells, such as a lone escape sequence, is not flushed. It stays in cur_ and
    // leads the next word instead of making an empty segment.
    if (curCells_ > 0) flush();
    if (cells <= width_) {
      cur_.append(w);
      curCells_ = cells;
      return;
    }
    for (std::size_t pos = 0; pos < w.size();) {
      Piece p = NextPiece(w, pos);
      // The first test keeps a glyph wider than the whole width from flushing an empty segment; it
      // gets a segment to itself.
      if (curCells_ > 0 && curCells_ + p.cells > width_) flush();
      cur_.append(w.substr(pos, p.size));
      curCells_ += p.cells;
      pos += p.size;
    }
  }

  void flush() {
    out_.push_back(std::move(cur_));
    // A moved-from string has unspecified content, so it is cleared before reuse.
    cur_.clear();
    curCells_ = 0;
  }

  int width_;
  std::vector<std::string>& out_;
  std::string cur_;
  int curCells_ = 0;
  // Blanks seen since the last word, not yet included in cur_ or curCells_.
  int pendingSpaces_ = 0;
};

// Wraps `line` and, where a styled run crosses a break, closes it at the end of the segment and
// opens it again at the start of the next, so frames around the text keep their own colours.
void wrapInto(std::string_view line, int width, std::vector<std::string>& out) {
  // `out` may already hold segments of earlier lines, which must not be touched.
  std::size_t first = out.size();
  Wrapper(width, out).Run(line);
  if (out.size() - first < 2 || line.find('\x1b') == std::string_view::npos) return;
  std::string active;
  for (std::size_t i = first; i < out.size(); ++i) {
    std::string& seg = out[i];
    // Taken before the scan, as this is what was active where the segment starts. In a bold "aaa
    // bbb" broken in two, the first half gets a reset at its end and the second gets the bold
    // sequence at its front.
    std::string opened = active;
    for (std::size_t pos = 0; pos < seg.size();) {
      Piece p = NextPiece(seg, pos);
      std::string_view s = std::string_view(seg).substr(pos, p.size);
      if (p.escape && isSgr(s)) {
        if (isSgrReset(s)) {
          active.clear();
        } else {
          active.append(s);
        }
      }
      pos += p.size;
    }
    if (!active.empty()) seg.append(sgr::Reset());
    // Inserted after the scan, so the reopened sequences are not added to `active` a second time.
    seg.insert(0, opened);
  }
}

void appendSpaces(std::string& out, int n) {
  if (n > 0) out.append(static_cast<std::size_t>(n), ' ');
}

void appendRepeated(std::string& out, std::string_view part, int cells) {
  // At least 1, or a part of no width would never advance the loop and would make the remainder
  // below divide by zero. A two-cell part over 5 cells is drawn twice and followed by one blank.
  int w = std::max(1, style::Width(part));
  for (int i = 0; i + w <= cells; i += w) out.append(part);
  appendSpaces(out, cells % w);
}

}  // namespace

// The values follow the field order of Border: top and bottom come before left and right.
Border RoundedBorder() { return {"─", "─", "│", "│", "╭", "╮", "╰", "╯", "├", "┤", "┼", "┬", "┴"}; }

Border HiddenBorder() { return {" ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " "}; }

Style Style::Foreground(std::optional<Color> c) const {
  Style s = *this;
  s.fg_ = c;
  return s;
}

Style Style::Background(std::optional<Color> c) const {
  Style s = *this;
  s.bg_ = c;
  return s;
}

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}

Style Style::Italic(bool on) const {
  Style s = *this;
  s.italic_ = on;
  return s;
}

Style Style::Faint(bool on) const {
  Style s = *this;
  s.faint_ = on;
  return s;
}

Style Style::Padding(int all) const { return Padding(all, all, all, all); }
Style Style::Padding(int vertical, int horizontal) const {
  return Padding(vertical, horizontal, vertical, horizontal);
}
Style Style::Padding(int top, int right, int bottom, int left) const {
  return withSides(&Style::padding_, top, right, bottom, left);
}

Style Style::Margin(int vertical, int horizontal) const {
  return Margin(vertical, horizontal, vertical, horizontal);
}
Style Style::Margin(int top, int right, int bottom, int left) const {
  return withSides(&Style::margin_, top, right, bottom, left);
}

Style Style::withSides(Sides Style::*sides, int top, int right, int bottom, int left) const {
  Style s = *this;
  Sides& set = s.*sides;
  set[kTop] = std::max(0, top);
  set[kRight] = std::max(0, right);
  set[kBottom] = std::max(0, bottom);
  set[kLeft] = std::max(0, left);
  return s;
}

Style Style::Width(int cells) const {
  Style s = *this;
  // 0 means no fixed width: Render then fits the block to its widest line.
  s.width_ = std::max(0, cells);
  return s;
}

Style Style::Align(style::Align a) const {
  Style s = *this;
  s.align_ = a;
  return s;
}

Style Style::Border(const style::Border& b) const {
  Style s = *this;
  s.border_ = b;
  return s;
}

Style Style::BorderForeground(std::optional<Color> c) const {
  Style s = *this;
  s.borderFg_ = c;
  return s;
}

int Style::HorizontalFrameSize() const {
  // The qualified name is needed because plain Width here means the member that sets the width.
  int border = border_ ? style::Width(border_->left) + style::Width(border_->right) : 0;
  return padding_[kLeft] + padding_[kRight] + margin_[kLeft] + margin_[kRight] + border;
}

std::string Style::Render(std::string_view text) const {
  std::vector<std::string_view> raw = splitLines(text);
  int borderLeft = border_ ? style::Width(border_->left) : 0;
  int borderRight = border_ ? style::Width(border_->right) : 0;

  std::vector<std::string> wrapped;
  std::vector<std::string_view> lines;
  int textWidth = 0;
  if (width_ > 0) {
    // Width 12 with padding 2 and a one-cell border on both sides leaves 6. If the frame uses up
    // the width, the text still gets one cell and the block grows wider than asked.
    textWidth = std::max(1, width_ - padding_[kLeft] - padding_[kRight] - borderLeft - borderRight);
    wrapped.reserve(raw.size());
    for (std::string_view line : raw) {
      if (style::Width(line) <= textWidth) {
        wrapped.emplace_back(line);
      } else {
        wrapInto(line, textWidth, wrapped);
      }
    }
    // The views are made only once `wrapped` is complete, since growth may move its strings and
    // leave earlier views dangling.
    lines.assign(wrapped.begin(), wrapped.end());
  } else {
    lines = std::move(raw);
    for (std::string_view line : lines) textWidth = std::max(textWidth, style::Width(line));
  }

  std::string open;
  if (bold_) open.append(sgr::Bold());
  if (faint_) open.append(sgr::Faint());
  if (italic_) open.append(sgr::Italic());
  if (fg_) sgr::AppendFg(open, *fg_);
  if (bg_) sgr::AppendBg(open, *bg_);
  std::string borderOpen;
  if (borderFg_) sgr::AppendFg(borderOpen, *borderFg_);

  const int innerWidth = padding_[kLeft] + textWidth + padding_[kRight];
  std::string out;
  out.reserve((lines.size() + 4) * static_cast<std::size_t>(innerWidth + 32));
  bool firstLine = true;
  auto newLine = [&] {
    // The break comes before every line but the first, which is why the result has no final one. A
    // top margin row writes nothing itself; the next line supplies its break.
    if (!firstLine) out.push_back('\n');
    firstLine = false;
  };
  auto borderPiece = [&](auto&& draw) {
    if (!borderOpen.empty()) out.append(borderOpen);
    draw();
    // The reset keeps the border colour from running into the text or margin.
    if (!borderOpen.empty()) out.append(sgr::Reset());
  };
  auto edgeLine = [&](const std::string& left, const std::string& mid, const std::string& right) {
    newLine();
    appendSpaces(out, margin_[kLeft]);
    borderPiece([&] {
      out.append(left);
      appendRepeated(out, mid, innerWidth);
      out.append(right);
    });
    appendSpaces(out, margin_[kRight]);
  };
  auto bodyLine = [&](std::string_view content, int contentWidth) {
    newLine();
    appendSpaces(out, margin_[kLeft]);
    if (border_) borderPiece([&] { out.append(border_->left); });
    int fill = std::max(0, textWidth - contentWidth);
    // Centring 2 cells in 5 leaves 3 blanks, 1 before and 2 after, so the odd one goes to the
    // right.
    int before = align_ == style::Align::Right    ? fill
                 : align_ == style::Align::Center ? fill / 2
                                                  : 0;
    int lead = padding_[kLeft] + before;
    int trail = fill - before + padding_[kRight];
    // A row with neither blanks nor text gets no escape sequences.
    if (lead + trail > 0 || !content.empty()) {
      // Only the background shows on blanks, so they share the text's attributes.
      out.append(open);
      appendSpaces(out, lead);
      out.append(content);
      appendSpaces(out, trail);
      if (!open.empty()) out.append(sgr::Reset());
    }
    if (border_) borderPiece([&] { out.append(border_->right); });
    appendSpaces(out, margin_[kRight]);
  };

  for (int i = 0; i < margin_[kTop]; ++i) newLine();
  if (border_) edgeLine(border_->topLeft, border_->top, border_->topRight);
  for (int i = 0; i < padding_[kTop]; ++i) bodyLine({}, 0);
  for (std::string_view line : lines) bodyLine(line, style::Width(line));
  for (int i = 0; i < padding_[kBottom]; ++i) bodyLine({}, 0);
  if (border_) edgeLine(border_->bottomLeft, border_->bottom, border_->bottomRight);
  for (int i = 0; i < margin_[kBottom]; ++i) newLine();
  return out;
}

std::string Wrap(std::string_view text, int cells) {
  std::vector<std::string> segments;
  for (std::string_view line : splitLines(text)) wrapInto(line, std::max(1, cells), segments);
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(segments[i]);
  }
  return out;
}

namespace {

// A template because the public overloads pass different containers, whose elements both read as
// string_view.
template <class Blocks>
std::string joinHorizontal(const Blocks& blocks) {
  struct Block {
    std::vector<std::string_view> lines;
    int width;
  };
  std::vector<Block> split;
  std::size_t height = 0;
  std::size_t bytes = 0;
  for (std::string_view b : blocks) {
    split.push_back({splitLines(b), style::Width(b)});
    height = std::max(height, split.back().lines.size());
    bytes += b.size();
  }
  std::string out;
  out.reserve(bytes + height * 16);
  for (std::size_t row = 0; row < height; ++row) {
    if (row > 0) out.push_back('\n');
    for (const Block& b : split) {
      // A block with no line left in this row is treated as empty and filled to its full width, so
      // the blocks to its right stay in their columns.
      std::string_view line = row < b.lines.size() ? b.lines[row] : std::string_view{};
      out.append(line);
      appendSpaces(out, b.width - style::Width(line));
    }
  }
  return out;
}

template <class Blocks>
std::string joinVertical(const Blocks& blocks) {
  int width = 0;
  std::size_t bytes = 0;
  for (std::string_view b : blocks) {
    // The widest line of all blocks must be known before the first line can be filled, hence two
    // passes.
    width = std::max(width, style::Width(b));
    bytes += b.size() + 1;
  }
  std::string out;
  out.reserve(bytes);
  // Declared outside both loops so that a break also separates one block from the next.
  bool first = true;
  for (std::string_view b : blocks) {
    for (std::string_view line : splitLines(b)) {
      if (!first) out.push_back('\n');
      first = false;
      out.append(line);
      appendSpaces(out, width - style::Width(line));
    }
  }
  return out;
}

}  // namespace

std::string JoinHorizontal(std::span<const std::string> blocks) { return joinHorizontal(blocks); }
std::string JoinHorizontal(std::initializer_list<std::string_view> blocks) {
  return joinHorizontal(blocks);
}
std::string JoinVertical(std::span<const std::string> blocks) { return joinVertical(blocks); }
std::string JoinVertical(std::initializer_list<std::string_view> blocks) {
  return joinVertical(blocks);
}

}  // namespace style
