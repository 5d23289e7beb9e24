#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/spring/spring.h"
#include "platform/style/color.h"
#include "platform/tui/command.h"
#include "platform/tui/message.h"

namespace tui {

// One animation step of a progress bar. `id` names the bar, `tag` the target it animates toward,
// so a frame of another bar, or one left over from an earlier target, is ignored.
struct ProgressFrameMsg {
  int64_t id = 0;
  int64_t tag = 0;
};

// A horizontal bar of `width` cells: filled cells are U+258C, coloured by a gradient blended in
// CIE L*a*b* from `from` to `to` over 2 x width colours (cell i takes colour 2i as its glyph
// colour and 2i + 1 as its background); empty cells are U+2591 in #606060. The shown fraction
// follows the target on a critically damped spring at 60 frames a second.
class ProgressBar {
 public:
  ProgressBar(int width, style::Color from, style::Color to);

  int Width() const { return width_; }
  // A width below 0 counts as 0.
  void SetWidth(int width);

  // Sets the target (clamped into 0..1) and returns the command of the first animation frame.
  Cmd SetPercent(double target);
  // Handles this bar's animation frames: one spring step and the next frame while the bar still
  // moves. Any other message changes nothing and returns no command.
  Cmd Update(const Msg& msg);
  Cmd Update(const ProgressFrameMsg& frame);

  double Percent() const { return target_; }  // the target
  double Shown() const { return shown_; }     // the fraction drawn now
  // Whether the shown fraction is still away from the target (by 0.001 or more, or moving at
  // 0.01 a second or faster).
  bool IsAnimating() const;

  // The bar at its shown fraction.
  std::string View() const;
  // The bar drawn statically at `fraction` (clamped into 0..1), whatever is shown.
  std::string ViewAs(double fraction) const;
  // The same, appended to `out`.
  void AppendViewAs(std::string& out, double fraction) const;

 private:
  Cmd nextFrame() const;
  void buildCells();

  int64_t id_;
  int64_t tag_ = 0;
  int width_ = 0;
  style::Color from_;
  style::Color to_;
  spring::Spring spring_;
  double target_ = 0;
  double shown_ = 0;
  double velocity_ = 0;
  // The escape sequences of each filled cell, made once per width.
  std::vector<std::string> filledCells_;
};

}  // namespace tui
