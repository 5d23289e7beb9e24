/*
 * Builds and inspects commands, which form a tree: a batch holds its children by value, and the
 * queries walk it recursively.
 */
#include "platform/tui/command.h"

#include <utility>

namespace tui {

namespace {

void collectTimers(const Cmd& cmd, std::vector<const Cmd*>& out) {
  if (cmd.kind() == Cmd::Kind::kAfter) out.push_back(&cmd);
  for (const Cmd& child : cmd.Children()) collectTimers(child, out);
}

}  // namespace

bool Cmd::Quits() const {
  if (kind_ == Kind::kQuit) return true;
  for (const Cmd& child : children_) {
    if (child.Quits()) return true;
  }
  return false;
}

// The pointers lead into this command's own tree, so they hold only while it lives and its
// children stay unchanged.
std::vector<const Cmd*> Cmd::Timers() const {
  std::vector<const Cmd*> out;
  collectTimers(*this, out);
  return out;
}

Cmd Quit() {
  Cmd c;
  c.kind_ = Cmd::Kind::kQuit;
  return c;
}

Cmd After(base::Duration delay, Msg msg) {
  Cmd c;
  c.kind_ = Cmd::Kind::kAfter;
  // A negative delay becomes zero.
  c.delay_ = delay < base::Duration::zero() ? base::Duration::zero() : delay;
  c.msg_ = std::move(msg);
  return c;
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  kept.reserve(cmds.size());
  for (Cmd& c : cmds) {
    if (c) kept.push_back(std::move(c));
  }
  if (kept.empty()) return Cmd();
  // Unwrapping a single command keeps its kind visible to callers, with no batch around it.
  if (kept.size() == 1) return std::move(kept.front());
  Cmd c;
  c.kind_ = Cmd::Kind::kBatch;
  c.children_ = std::move(kept);
  return c;
}

}  // namespace tui
