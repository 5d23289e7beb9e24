/*
 * Renders key bindings as styled text, either on one line or in columns, and tests whether a key
 * belongs to a binding. Both views skip disabled bindings and build their text through
 * HelpStyle::AppendRendered. Layout is measured with style::Width on the styled text, because
 * escape sequences add bytes but take no cells.
 */
#include "platform/tui/widgets/help.h"

#include <algorithm>

#include "platform/style/sgr.h"
#include "platform/style/width.h"

namespace tui {

bool Binding::Matches(const KeyMsg& key) const {
  // The name must match exactly, case included, and a disabled binding matches nothing.
  return enabled && std::find(keys.begin(), keys.end(), key.Name) != keys.end();
}

void HelpStyle::AppendRendered(std::string& out, std::string_view text) const {
  // Without a style no reset is written either, so plain text stays free of escapes.
  if (!foreground && !faint) {
    out.append(text);
    return;
  }
  if (faint) out.append(style::sgr::Faint());
  if (foreground) style::sgr::AppendFg(out, *foreground);
  out.append(text);
  out.append(style::sgr::Reset());
}

std::string HelpStyle::Render(std::string_view text) const {
  std::string out;
  AppendRendered(out, text);
  return out;
}

HelpStyles DefaultDarkHelpStyles() {
  const HelpStyle key{style::Color{0x62, 0x62, 0x62}};
  const HelpStyle desc{style::Color{0x4A, 0x4A, 0x4A}};
  const HelpStyle sep{style::Color{0x3C, 0x3C, 0x3C}};
  return {.ellipsis = sep,
          .shortKey = key,
          .shortDesc = desc,
          .shortSeparator = sep,
          .fullKey = key,
          .fullDesc = desc,
          .fullSeparator = sep};
}

std::string Help::ShortHelpView(std::span<const Binding> bindings) const {
  std::string out;
  int used = 0;
  bool first = true;
  for (const Binding& b : bindings) {
    if (!b.enabled) continue;
    std::string item;
    if (!first) styles.shortSeparator.AppendRendered(item, shortSeparator);
    styles.shortKey.AppendRendered(item, b.helpKey);
    item.push_back(' ');
    styles.shortDesc.AppendRendered(item, b.helpDesc);
    const int cells = style::Width(item);
    // The separator is measured as part of the item it precedes. With width 10, "q quit" uses 6
    // cells and a following " • ? more" needs 9, so it is refused.
    if (width > 0 && used + cells > width) {
      const std::string tail = " " + styles.ellipsis.Render(ellipsis);
      // The ellipsis has to fit as well: after 6 of 10 cells its 2 go in, but with the limit at 7
      // the line ends without it.
      if (used + style::Width(tail) <= width) out.append(tail);
      break;
    }
    out.append(item);
    used += cells;
    first = false;
  }
  return out;
}

std::string Help::FullHelpView(std::span<const std::vector<Binding>> groups) const {
  // Each column is a list of lines padded to the column's width; columns are then laid side by
  // side, line by line.
  std::vector<std::vector<std::string>> columns;
  std::vector<int> widths;
  size_t height = 0;
  for (const std::vector<Binding>& group : groups) {
    std::vector<std::string> lines;
    int w = 0;
    for (const Binding& b : group) {
      if (!b.enabled) continue;
      std::string line;
      styles.fullKey.AppendRendered(line, b.helpKey);
      line.push_back(' ');
      styles.fullDesc.AppendRendered(line, b.helpDesc);
      w = std::max(w, style::Width(line));
      lines.push_back(std::move(line));
    }
    // A group with nothing enabled gets no column, and so no stray separator.
    if (lines.empty()) continue;
    height = std::max(height, lines.size());
    columns.push_back(std::move(lines));
    widths.push_back(w);
  }
  const std::string sep = styles.fullSeparator.Render(fullSeparator);
  static const std::string kNoCell;
  std::string out;
  for (size_t row = 0; row < height; ++row) {
    if (row > 0) out.push_back('\n');
    // A line ends at its last cell, not at the padding of shorter columns after it.
    size_t last = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      // Some column is as tall as height, so each row finds at least one cell.
      if (row < columns[c].size()) last = c;
    }
    for (size_t c = 0; c <= last; ++c) {
      if (c > 0) out.append(sep);
      const std::string& cell = row < columns[c].size() ? columns[c][row] : kNoCell;
      out.append(cell);
      // A missing cell has width 0 and is padded to the full column, which keeps later columns
      // aligned. widths holds the column's maximum, so the difference is never negative.
      if (c < last) out.append(static_cast<size_t>(widths[c] - style::Width(cell)), ' ');
    }
  }
  return out;
}

}  // namespace tui
