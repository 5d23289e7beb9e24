#include "platform/tui/screen.h"

#include <vector>

#include "platform/style/sgr.h"
#include "platform/style/width.h"

namespace tui::detail {

namespace {

void appendCursorUp(std::string& out, int n) { out += style::term::CursorUp(n); }

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // Text after the last newline is always a line, even when empty: "" gives one line and "a\n"
      // gives two. The pieces point into the text, which must outlive them.
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

std::string CutLine(std::string_view line, int width) {
  if (width <= 0 || style::Width(line) <= width) return std::string(line);
  std::string out;
  out.reserve(line.size());
  int cells = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    style::Piece p = style::NextPiece(line, pos);
    if (p.size == 0) break;
    if (p.escape || cells + p.cells <= width) {
      out.append(line.substr(pos, p.size));
      if (!p.escape) cells += p.cells;
    }
    // The walk goes on past the cut so that later escapes, such as a closing reset, are still
    // copied.
    pos += p.size;
  }
  return out;
}

void Screen::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  last_.clear();
  // With this cleared, an unchanged view is not skipped. lines_ stays, as an inline redraw must
  // still climb over the old frame.
  drawn_ = false;
}

std::string Screen::Frame(const View& view) {
  if (drawn_ && view.AltScreen == alt_ && view.Content == last_) return {};
  std::string out;
  out.reserve(view.Content.size() + 256);
  if (view.AltScreen && (!alt_ || reenter_)) {
    out += style::term::AltScreenOn();
    out += style::term::ClearScreen();
    alt_ = true;
    lines_ = 0;
  } else if (!view.AltScreen && alt_) {
    out += style::term::AltScreenOff();
    alt_ = false;
    lines_ = 0;
  }
  if (alt_) {
    out += style::term::CursorHome();
  } else {
    appendCursorUp(out, lines_ - 1);
    out += '\r';
  }
  std::vector<std::string_view> lines = splitLines(view.Content);
  // A view taller than the terminal loses its bottom lines: its top holds what matters most,
  // and writing no more lines than the screen has keeps it from scrolling.
  if (height_ > 0 && lines.size() > static_cast<std::size_t>(height_)) {
    lines.resize(static_cast<std::size_t>(height_));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (width_ > 0) {
      out += CutLine(lines[i], width_);
    } else {
      out += lines[i];
    }
    out += style::term::ClearLineRight();
  }
  out += style::term::ClearBelow();
  lines_ = static_cast<int>(lines.size());
  last_ = view.Content;
  drawn_ = true;
  reenter_ = false;
  return out;
}

void Screen::Forget() {
  last_.clear();
  drawn_ = false;
  alt_ = false;
  reenter_ = false;
  lines_ = 0;
}

void Screen::Redraw() {
  last_.clear();
  drawn_ = false;
  reenter_ = alt_;
  if (!alt_) lines_ = 0;
}

std::string Screen::Restore() const {
  std::string out;
  if (!alt_ && lines_ > 0) out += "\n";
  out += style::term::CursorShow();
  if (alt_) out += style::term::AltScreenOff();
  return out;
}

}  // namespace tui::detail
