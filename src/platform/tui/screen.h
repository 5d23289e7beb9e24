#pragma once

#include <string>
#include <string_view>

#include "platform/tui/program.h"

namespace tui::detail {

// Turns successive views into the bytes that redraw the terminal: the whole frame each time
// (home, every line with the rest of it erased, the rest of the screen erased), entering or
// leaving the alternate screen as the view asks. Lines are cut to the terminal's width and,
// when the view is taller than the terminal, its top lines are kept and the rest is not drawn.
class Screen {
 public:
  // Bytes for this view; empty when it is the view already on screen.
  std::string Frame(const View& view);
  // The terminal's size; 0 when unknown (then nothing is cut). The next frame is drawn whole.
  void Resize(int width, int height);
  // Bytes that leave the terminal as it was: cursor below an inline view, alternate screen off.
  std::string Restore() const;
  // The terminal was put back (Restore was written): the next frame starts over on the main
  // screen, entering the alternate screen again if the view asks for it.
  void Forget();
  // Something else may have written over the frame: the next one is drawn whole, entering the
  // alternate screen again if it is on it.
  void Redraw();
  // Whether the frames so far left the terminal on the alternate screen.
  bool AltScreen() const { return alt_; }

 private:
  std::string last_;
  bool drawn_ = false;
  bool alt_ = false;
  bool reenter_ = false;  // the next frame enters the alternate screen even if on it
  int lines_ = 0;         // lines of the frame on screen
  int width_ = 0;
  int height_ = 0;
};

// The line cut to `width` cells; escape sequences are kept so styles still close.
std::string CutLine(std::string_view line, int width);

}  // namespace tui::detail
