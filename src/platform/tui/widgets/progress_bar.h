#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/spring/spring.h"
#include "platform/style/color.h"
#include "platform/tui/command.h"
#include "platform/tui/message.h"

namespace tui {

// One animation step of a progress bar. `id` names the bar and `tag` counts the frames it has
// issued, so a frame of another bar, or one issued before the bar's latest step, is ignored.
struct ProgressFrameMsg {
  int64_t id = 0;
  int64_t tag = 0;
};

// A horizontal bar of `width` cells: filled cells are U+258C, coloured by a gradient blended in
// CIE L*a*b* from `from` to `to` over 2 x width colours (cell i takes colour 2i as its glyph
// colour and 2i + 1 as its background); empty cells are U+2591 in #606060. The shown fraction
// follows the target on a critically damped spring at 60 frames a second, however often the
// target changes.
class ProgressBar {
 public:
  ProgressBar(int width, style::Color from, style::Color to);

  int Width() const { return width_; }
  // A width below 0 counts as 0.
  void SetWidth(int width);

  // Sets the target (clamped into 0..1) and returns the command of an animation frame 1/60 s
  // later. A frame already on its way still takes its step, now toward the new target.
  Cmd SetPercent(double target);
  // Handles this bar's animation frames: the first frame after a step takes one spring step
  // and asks for the next frame while the bar still moves; frames issued before that step are
  // ignored. Any other message changes nothing and returns no command.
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
  Cmd nextFrame();
  void buildCells();

  int64_t id_;
  int64_t tag_ = 0;    // the last frame issued
  int64_t spent_ = 0;  // frames up to this one were issued before the last step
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
