#pragma once

#include <unistd.h>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/tui/command.h"
#include "platform/tui/message.h"

namespace tui {

// What a model draws: the whole screen as text, and whether it wants the alternate screen.
struct View {
  std::string Content;
  bool AltScreen = false;
};

// A model is driven by the loop: Init once, then Update per message, View after changes.
template <class M>
concept ProgramModel = requires(M m, const M cm, Msg msg) {
  { m.Init() } -> std::same_as<Cmd>;
  { m.Update(std::move(msg)) } -> std::same_as<Cmd>;
  { cm.View() } -> std::same_as<View>;
};

// A terminal, given or not, is only touched while it is the process's controlling terminal and
// the process is in its foreground process group: a background job changes no modes, reads no
// keys and draws nothing (any of these would stop it), and takes the terminal when it is brought
// to the foreground; a process in a session of its own leaves the terminal alone, and one whose
// terminal hangs up runs on without it. Standard output on a terminal whose TERM is "dumb" gets
// no frames, as a pipe.
struct Options {
  // Where frames go. Unset: standard output, drawn on only when it is a terminal (a pipe or a
  // log gets no frames). A given descriptor that is not a terminal is written whatever it is
  // (tests read frames from a file).
  std::optional<int> output;
  // Where keys come from. Unset: standard input, read only when it is a terminal. A given
  // descriptor that is not a terminal is read whatever it is (tests feed keys through a pipe).
  std::optional<int> input;
  // Handle SIGINT, SIGTERM, SIGWINCH, SIGCONT and SIGTSTP while the loop runs (one loop at a
  // time may): a stop hands the terminal back first and a continue in the foreground takes it
  // again. Put the terminal back before any other signal ends the process. The loop's thread
  // takes these signals even where its caller blocked them: one held back until the loop
  // starts acts then, and the mask is put back when the loop ends.
  bool catchSignals = true;
  // Upper bound on frames written per second.
  int maxFps = 60;
};

// The error of a loop ended by an interrupt signal from outside.
const base::Error& ErrInterrupted();

namespace detail {
class Inbox;

// The model-independent part of the loop: terminal, input, signals, timers, frames.
class Loop {
 public:
  struct Hooks {
    std::function<Cmd()> init;
    std::function<Cmd(Msg)> update;
    std::function<View()> view;
  };

  explicit Loop(Options options);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  base::Status Run(const Hooks& hooks);
  const std::shared_ptr<Inbox>& inbox() const { return inbox_; }

 private:
  Options options_;
  std::shared_ptr<Inbox> inbox_;
  bool ran_ = false;
};
}  // namespace detail

// Posts messages to a running loop from any thread.
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Inbox> inbox) : inbox_(std::move(inbox)) {}

  // Waits until the loop takes msg (true), or returns false once the loop has ended, without
  // blocking. Messages from one thread arrive in the order sent. Before the loop starts it
  // waits for it.
  bool Send(Msg msg) const;
  // Asks the loop to quit, as its own Quit command would.
  bool Quit() const { return Send(QuitMsg{}); }

 private:
  std::shared_ptr<detail::Inbox> inbox_;
};

// A model/update/view program. Run it once, on the thread that should own the model.
template <ProgramModel M>
class Program {
 public:
  explicit Program(M model, Options options = {})
      : model_(std::move(model)), loop_(std::move(options)) {}

  // Runs the loop until a quit; returns the final model, or the error that ended the loop.
  base::Result<M> Run() {
    detail::Loop::Hooks hooks{
        [this] { return model_.Init(); },
        [this](Msg msg) { return model_.Update(std::move(msg)); },
        [this] { return std::as_const(model_).View(); },
    };
    if (auto st = loop_.Run(hooks); !st) return base::Fail(st.error());
    return std::move(model_);
  }

  tui::Sender Sender() const { return tui::Sender(loop_.inbox()); }
  bool Send(Msg msg) const { return Sender().Send(std::move(msg)); }

 private:
  M model_;
  detail::Loop loop_;
};

}  // namespace tui
