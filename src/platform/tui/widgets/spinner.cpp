/*
 * Runs a looping animation driven by delayed messages: Tick() starts a chain and each accepted
 * tick schedules its successor, so the caller must run the returned commands and feed their
 * messages back to Update().
 */
#include "platform/tui/widgets/spinner.h"

#include <atomic>
#include <chrono>

#include "platform/style/sgr.h"

namespace tui {
namespace {

int64_t nextID() {
  // Ids begin at 1, so a default SpinnerTickMsg, whose id is 0, matches no spinner.
  static std::atomic<int64_t> last{0};
  return ++last;
}

}  // namespace

SpinnerFrames DotSpinner() {
  return {{"\u28FE ", "\u28FD ", "\u28FB ", "\u28BF ", "\u287F ", "\u28DF ", "\u28EF ", "\u28F7 "},
          std::chrono::milliseconds(100)};
}

Spinner::Spinner(SpinnerFrames frames, std::optional<style::Color> color)
    : frames_(std::move(frames)), color_(color), id_(nextID()) {}

Cmd Spinner::Tick() const { return After(base::Duration::zero(), SpinnerTickMsg{id_, tag_}); }

Cmd Spinner::Update(const Msg& msg) {
  if (const auto* tick = msg.As<SpinnerTickMsg>()) return Update(*tick);
  return {};
}

Cmd Spinner::Update(const SpinnerTickMsg& tick) {
  // The empty check also keeps the modulo below from dividing by zero.
  if (tick.id != id_ || tick.tag != tag_ || frames_.frames.empty()) return {};
  frame_ = (frame_ + 1) % static_cast<int>(frames_.frames.size());
  // Bumped before the next tick is built, so another tick still carrying the old tag is dropped.
  ++tag_;
  return After(frames_.interval, SpinnerTickMsg{id_, tag_});
}

std::string Spinner::View() const {
  if (frames_.frames.empty()) return {};
  const std::string& text = frames_.frames[static_cast<size_t>(frame_)];
  if (!color_) return text;
  std::string out = style::sgr::Fg(*color_);
  out.append(text);
  out.append(style::sgr::Reset());
  return out;
}

}  // namespace tui
