#include "platform/tui/widgets/progress_bar.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <tuple>

#include "platform/style/sgr.h"

namespace tui {
namespace {

constexpr std::string_view kFilledGlyph = "\u258C";  // left half block
constexpr std::string_view kEmptyGlyph = "\u2591";   // light shade
constexpr style::Color kEmptyColor{0x60, 0x60, 0x60};

constexpr int kFPS = 60;
constexpr double kAngularFrequency = 18;
constexpr double kDamping = 1;  // critically damped: no overshoot
constexpr double kRestDistance = 0.001;
constexpr double kRestSpeed = 0.01;

int64_t nextID() {
  static std::atomic<int64_t> last{0};
  return ++last;
}

base::Duration frameInterval() {
  return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(1.0 / kFPS));
}

}  // namespace

ProgressBar::ProgressBar(int width, style::Color from, style::Color to)
    : id_(nextID()),
      from_(from),
      to_(to),
      spring_(spring::NewSpring(spring::FPS(kFPS), kAngularFrequency, kDamping)) {
  SetWidth(width);
}

void ProgressBar::SetWidth(int width) {
  width_ = std::max(width, 0);
  buildCells();
}

void ProgressBar::buildCells() {
  filledCells_.clear();
  filledCells_.reserve(static_cast<size_t>(width_));
  const int colors = 2 * width_;
  const style::ColorF a = style::ToColorF(from_);
  const style::ColorF b = style::ToColorF(to_);
  auto colorAt = [&](int k) {
    const double t = colors > 1 ? static_cast<double>(k) / (colors - 1) : 0.0;
    return style::ToColor(style::BlendLab(a, b, t));
  };
  for (int i = 0; i < width_; ++i) {
    std::string cell;
    style::sgr::AppendFg(cell, colorAt(2 * i));
    style::sgr::AppendBg(cell, colorAt(2 * i + 1));
    cell.append(kFilledGlyph);
    cell.append(style::sgr::Reset());
    filledCells_.push_back(std::move(cell));
  }
}

Cmd ProgressBar::nextFrame() { return After(frameInterval(), ProgressFrameMsg{id_, ++tag_}); }

Cmd ProgressBar::SetPercent(double target) {
  // NaN would never settle; take it as empty.
  target_ = std::isnan(target) ? 0.0 : std::clamp(target, 0.0, 1.0);
  return nextFrame();
}

bool ProgressBar::IsAnimating() const {
  return std::abs(shown_ - target_) >= kRestDistance || std::abs(velocity_) >= kRestSpeed;
}

Cmd ProgressBar::Update(const Msg& msg) {
  if (const auto* frame = msg.As<ProgressFrameMsg>()) return Update(*frame);
  return {};
}

Cmd ProgressBar::Update(const ProgressFrameMsg& frame) {
  // The first frame due after a step takes the next step, toward whatever the target is now;
  // the frames issued before that step are spent with it. So targets set faster than the frame
  // rate neither cancel the step that is due nor add steps of their own.
  if (frame.id != id_ || frame.tag <= spent_) return {};
  spent_ = tag_;
  if (!IsAnimating()) return {};
  std::tie(shown_, velocity_) = spring_.Update(shown_, velocity_, target_);
  return nextFrame();
}

std::string ProgressBar::View() const { return ViewAs(shown_); }

std::string ProgressBar::ViewAs(double fraction) const {
  std::string out;
  AppendViewAs(out, fraction);
  return out;
}

void ProgressBar::AppendViewAs(std::string& out, double fraction) const {
  if (std::isnan(fraction)) fraction = 0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int filled = std::clamp(static_cast<int>(std::lround(width_ * fraction)), 0, width_);
  for (int i = 0; i < filled; ++i) out.append(filledCells_[static_cast<size_t>(i)]);
  if (filled < width_) {
    style::sgr::AppendFg(out, kEmptyColor);
    for (int i = filled; i < width_; ++i) out.append(kEmptyGlyph);
    out.append(style::sgr::Reset());
  }
}

}  // namespace tui
