#pragma once

#include <vector>

#include "base/clock.h"
#include "platform/tui/message.h"

namespace tui {

// What Update asks the loop to do next. A default Cmd does nothing. Commands are plain data, so
// tests can look into them instead of running a loop.
class Cmd {
 public:
  enum class Kind { kNone, kQuit, kAfter, kBatch };

  Cmd() = default;

  Kind kind() const { return kind_; }
  explicit operator bool() const { return kind_ != Kind::kNone; }

  // kAfter: the span before the message is delivered and the message itself.
  base::Duration Delay() const { return delay_; }
  const Msg& Message() const { return msg_; }
  Msg& Message() { return msg_; }
  // kBatch: the commands it runs together.
  const std::vector<Cmd>& Children() const { return children_; }
  std::vector<Cmd>& Children() { return children_; }

  // Whether this command, or any command in its batch, quits.
  bool Quits() const;
  // Every timer message this command would deliver, in batch order (a test helper too).
  std::vector<const Cmd*> Timers() const;

  friend Cmd Quit();
  friend Cmd After(base::Duration delay, Msg msg);
  friend Cmd Batch(std::vector<Cmd> cmds);

 private:
  Kind kind_ = Kind::kNone;
  base::Duration delay_{0};
  Msg msg_;
  std::vector<Cmd> children_;
};

// Ends the loop after the current update.
Cmd Quit();
// Delivers msg once, after delay (0: at once, after the current update).
Cmd After(base::Duration delay, Msg msg);
// Runs several commands; empty commands are dropped, and a batch of one is that command.
Cmd Batch(std::vector<Cmd> cmds);

}  // namespace tui
