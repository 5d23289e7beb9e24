#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/style/color.h"
#include "platform/style/sgr.h"
#include "platform/style/width.h"

namespace style {

enum class Align { Left, Center, Right };

// The thirteen parts of a frame; a style uses the outer eight, a table all of them.
struct Border {
  std::string top, bottom, left, right;
  std::string topLeft, topRight, bottomLeft, bottomRight;
  std::string middleLeft, middleRight, middle, middleTop, middleBottom;
};

Border RoundedBorder();  // ╭─╮ │ ╰─╯
Border HiddenBorder();   // the same shape drawn in blanks

// An immutable text style in the manner of a CSS box: attributes and colour for the text, then
// padding, border and margin around it. Builders return a modified copy.
//
//   style::Style().Bold().Foreground(gold).Padding(0, 1).Border(style::RoundedBorder())
class Style {
 public:
  Style Foreground(std::optional<Color> c) const;  // nullopt: the terminal's own colour
  Style Background(std::optional<Color> c) const;
  Style Bold(bool on = true) const;
  Style Italic(bool on = true) const;
  Style Faint(bool on = true) const;

  // CSS order: all sides; vertical, horizontal; top, right, bottom, left.
  Style Padding(int all) const;
  Style Padding(int vertical, int horizontal) const;
  Style Padding(int top, int right, int bottom, int left) const;
  // Margins are whole blank lines above and below and blank cells left and right, in CSS order:
  // vertical, horizontal; top, right, bottom, left.
  Style Margin(int vertical, int horizontal) const;
  Style Margin(int top, int right, int bottom, int left) const;

  // Fixed width in cells, padding and border included (margins excluded). Longer lines wrap at
  // word boundaries (words longer than the line are split); shorter ones are filled with blanks.
  Style Width(int cells) const;
  Style Align(style::Align a) const;
  Style Border(const style::Border& b) const;
  Style BorderForeground(std::optional<Color> c) const;

  // Cells taken by padding, border and margin across.
  int HorizontalFrameSize() const;

  // The text laid out and wrapped in escape sequences, one line per output line, with no final
  // line break. Escape sequences already in the text take no cells and are never split.
  std::string Render(std::string_view text) const;

 private:
  enum Side { kTop, kRight, kBottom, kLeft };
  using Sides = int[4];  // indexed by Side

  // A copy with the four sides of `sides` (padding or margin) set, negative values as 0.
  Style withSides(Sides Style::*sides, int top, int right, int bottom, int left) const;

  std::optional<Color> fg_;
  std::optional<Color> bg_;
  std::optional<Color> borderFg_;
  bool bold_ = false;
  bool italic_ = false;
  bool faint_ = false;
  Sides padding_ = {0, 0, 0, 0};
  Sides margin_ = {0, 0, 0, 0};
  int width_ = 0;
  style::Align align_ = style::Align::Left;
  std::optional<style::Border> border_;
};

// Blocks side by side, tops aligned; each block is filled with blanks to its width and height.
std::string JoinHorizontal(std::span<const std::string> blocks);
std::string JoinHorizontal(std::initializer_list<std::string_view> blocks);
// Blocks one under the other, left aligned; every line is filled with blanks to the widest.
std::string JoinVertical(std::span<const std::string> blocks);
std::string JoinVertical(std::initializer_list<std::string_view> blocks);

// Word-wraps each line of `text` to `cells`, without filling; see Style::Width.
std::string Wrap(std::string_view text, int cells);

}  // namespace style
