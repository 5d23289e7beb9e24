#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/style/color.h"
#include "platform/tui/command.h"
#include "platform/tui/message.h"

namespace tui {

// Steps a spinner to its next frame. `tag` keeps a second tick chain from doubling the speed.
struct SpinnerTickMsg {
  int64_t id = 0;
  int64_t tag = 0;
};

// The braille dots "⣾ " "⣽ " "⣻ " "⢿ " "⡿ " "⣟ " "⣯ " "⣷ ", a frame every 100 ms.
struct SpinnerFrames {
  std::vector<std::string> frames;
  base::Duration interval{0};
};
SpinnerFrames DotSpinner();

// A cycling list of frames, drawn in an optional foreground colour.
class Spinner {
 public:
  explicit Spinner(SpinnerFrames frames = DotSpinner(),
                   std::optional<style::Color> color = std::nullopt);

  // The first tick, delivered at once.
  Cmd Tick() const;
  // On this spinner's current tick: the next frame, and the tick after one interval. Any other
  // message changes nothing and returns no command.
  Cmd Update(const Msg& msg);
  Cmd Update(const SpinnerTickMsg& tick);

  // The current frame in the spinner's colour.
  std::string View() const;
  int Frame() const { return frame_; }

 private:
  SpinnerFrames frames_;
  std::optional<style::Color> color_;
  int64_t id_;
  int64_t tag_ = 0;
  int frame_ = 0;
};

}  // namespace tui
