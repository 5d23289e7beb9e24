/*
 * Builds the text of the live screen for the analysis and rendering passes. Model::renderProgress
 * puts the title and caption first, lets the current phase choose the body, adds the spectrum and
 * preview when there are bar heights, and wraps the whole in a border. The render methods only
 * read model state; recordSpeedSample is the one that changes it, filling the history that the
 * speed card draws. Timing figures and card text come from free functions that take their inputs
 * as arguments.
 */
#include <fmt/format.h>

#include <array>
#include <string>

#include "base/video_format.h"
#include "platform/style/style.h"
#include "platform/style/width.h"
#include "theme/theme.h"
#include "ui/cards.h"
#include "ui/format.h"
#include "ui/model.h"

namespace ui {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::size_t kSpeedHistory = 12;

// Built on the first call and then shared by reference, as are the other style helpers below.
const style::Style& titleStyle() {
  static const style::Style s = style::Style().Bold().Foreground(theme::Gold);
  return s;
}
const style::Style& captionStyle() {
  static const style::Style s = style::Style().Foreground(theme::DarkOrange);
  return s;
}
const style::Style& waitingStyle() {
  static const style::Style s = style::Style().Faint();
  return s;
}
const style::Style& frameLabelStyle() {
  static const style::Style s = style::Style().Foreground(theme::DarkGoldenrod);
  return s;
}
const style::Style& countsStyle() {
  static const style::Style s = style::Style().Bold();
  return s;
}

// Length of video that the frames cover, in nanoseconds. Multiplying before dividing loses less
// than one nanosecond to truncation; the product fits in 64 bits up to about 9.2 billion frames.
int64_t videoNanos(int64_t frames) { return frames * kNanosPerSecond / base::kVideoFPS; }

// Truncates, so 2 of 3 gives 66, and does not cap, so 105 of 100 gives 105. Callers rule out a
// total of 0 first.
int64_t percentOf(int64_t frame, int64_t total) {
  return static_cast<int64_t>(static_cast<double>(frame) / static_cast<double>(total) * 100);
}

// Once a start time is known the view's own clock decides, so elapsed time keeps moving between
// progress messages; the message's figure is only the fallback.
base::Duration elapsedFor(std::optional<base::MonoTime> start, base::MonoTime now,
                          const RenderProgress& msg) {
  if (!start) return msg.Elapsed;
  return std::chrono::duration_cast<base::Duration>(now - *start);
}

}  // namespace

void writeProgressRow(std::string& buf, const std::string& bar, int64_t percent) {
  buf += bar;
  // The percent sign is attached before padding, so number and sign are right-aligned together in
  // five columns. A longer value widens the row instead of being cut.
  fmt::format_to(std::back_inserter(buf), "{:>5}", fmt::format("{}%", percent));
}

LiveRenderStats liveRenderStatsFromProgress(std::optional<base::MonoTime> start, base::MonoTime now,
                                            const RenderProgress& msg) {
  LiveRenderStats s;
  s.elapsed = elapsedFor(start, now, msg);
  // Without frames there is no fraction to divide by, so only elapsed is filled in.
  if (msg.TotalFrames == 0 || msg.Frame == 0) return s;
  const double fraction = static_cast<double>(msg.Frame) / static_cast<double>(msg.TotalFrames);
  // Assumes the remaining frames take as long as those done: 900 of 2700 frames after 90 s gives a
  // total of 270 s and 180 s remaining.
  s.total = base::Duration(static_cast<int64_t>(static_cast<double>(s.elapsed.count()) / fraction));
  s.remaining = s.total - s.elapsed;
  if (s.elapsed.count() > 0) {
    // Video time over wall time, so 1.0 is real time. The ratio relies on Duration counting
    // nanoseconds, as videoNanos does.
    s.speed = static_cast<double>(videoNanos(msg.Frame)) / static_cast<double>(s.elapsed.count());
  }
  return s;
}

void Model::recordSpeedSample(const RenderProgress& msg) {
  if (msg.TotalFrames == 0) return;
  const base::Duration elapsed = elapsedFor(pass2StartTime_, clock_(), msg);
  // A zero elapsed time would divide by zero below, so such a sample is dropped.
  if (elapsed.count() <= 0) return;
  speedHistory_.push_back(static_cast<double>(videoNanos(msg.Frame)) /
                          static_cast<double>(elapsed.count()));
  if (speedHistory_.size() > kSpeedHistory) {
    // Drops the oldest samples and keeps the newest 12; the size check above keeps the iterator
    // arithmetic in range.
    speedHistory_.erase(speedHistory_.begin(),
                        speedHistory_.end() - static_cast<std::ptrdiff_t>(kSpeedHistory));
  }
}

// The last argument of each card is its inner width. Borders and padding add 4 columns to each, so
// the row is 13 + 12 + 11 + 10 + 16 plus 3 gaps = 65 columns.
std::string renderLivePass2Cards(base::Duration elapsed, base::Duration total,
                                 base::Duration remaining, const std::vector<double>& history,
                                 int64_t fileSize, double speed) {
  const std::array<std::string, 7> blocks = {
      gaugeCard("\u23F1", theme::White, "Time",
                fmt::format("{} / {}", formatClock(elapsed), formatClock(total)), 13),
      " ",
      gaugeCard("\u26A1", theme::DarkGoldenrod, "Speed",
                fmt::format("{:.1f}\u00D7 {}", speed, sparkline(history)), 12),
      " ",
      gaugeCard("\U0001F5AC", theme::DarkOrange, "Size", formatSizeGlyph(fileSize), 11),
      " ",
      gaugeCard("\U0001F78B", style::Color{0xFF, 0x2D, 0x2D}, "ETA", formatClock(remaining), 10),
  };
  return style::JoinHorizontal(blocks);
}

std::string renderLiveFrameSourceLine(const std::string& spinnerText, int width,
                                      const RenderProgress& msg) {
  const std::string left = style::JoinHorizontal(
      {spinnerText, frameLabelStyle().Render("Frame: "),
       countsStyle().Render(fmt::format("{} / {}", msg.Frame, msg.TotalFrames))});
  const std::string right = renderCodecInfo(msg.VideoCodec, msg.AudioCodec, msg.EncoderName);
  std::string out;
  writeFrameLine(out, left, right, width);
  return out;
}

std::string Model::renderProgress() const {
  std::string buf;
  // The preview dominates the size, since each cell carries its own colour sequence: 72 x 20 cells
  // take at least 18 bytes each, or 25,920 in all.
  buf.reserve(cachedPreview_.size() + 4096);
  buf += titleStyle().Render("Orvane Visualiser \u2728");
  buf += '\n';
  buf += captionStyle().Render(phase_ == PhaseAnalysing ? "Pass 1: Analysing Audio"
                                                        : "Pass 2: Rendering & Encoding");
  buf += "\n\n";
  if (phase_ == PhaseAnalysing) {
    renderAnalysisProgress(buf);
  } else {
    renderRenderingProgress(buf);
  }
  // The preview is drawn inside this block too, so a message without bar heights hides both.
  if (phase_ == PhaseRendering && !renderState_.BarHeights.empty()) {
    buf += '\n';
    renderSpectrumAndStats(buf);
  }
  buf += "\n\n";
  buf += renderHelpFooter();
  return style::Style()
      .Border(style::RoundedBorder())
      .BorderForeground(theme::OrangeRed)
      .Padding(1, 2)
      .Width(boxContentWidth(width_))
      .Render(buf);
}

// With no known total there is nothing to divide by, so a spinner stands in for the bar, joined by
// a frame count once frames arrive.
void Model::renderAnalysisProgress(std::string& buf) const {
  const AnalysisProgress& p = analysisProgress_;
  if (p.TotalFrames <= 0) {
    buf += spinner_.View();
    buf += ' ';
    if (p.Frame <= 0) {
      buf += waitingStyle().Render("Starting analysis...");
    } else {
      buf += waitingStyle().Render("Analysing...");
      fmt::format_to(std::back_inserter(buf), "  {} frames  \u2502  Elapsed: {}", p.Frame,
                     formatDuration(p.Duration));
    }
    return;
  }
  writeProgressRow(buf, progressBar_.View(), percentOf(p.Frame, p.TotalFrames));
}

void Model::renderRenderingProgress(std::string& buf) const {
  const RenderProgress& p = renderState_;
  if (p.TotalFrames == 0) {
    buf += spinner_.View();
    buf += ' ';
    buf += waitingStyle().Render("Starting render...");
    return;
  }
  writeProgressRow(buf, progressBar_.View(), percentOf(p.Frame, p.TotalFrames));
  buf += "\n\n";
  const LiveRenderStats s = liveRenderStatsFromProgress(pass2StartTime_, clock_(), p);
  const std::string cards =
      renderLivePass2Cards(s.elapsed, s.total, s.remaining, speedHistory_, p.FileSize, s.speed);
  buf += cards;
  buf += '\n';
  // The cards are measured after rendering so that the frame line ends flush with their right
  // edge.
  buf += renderLiveFrameSourceLine(spinner_.View(), style::Width(cards), p);
}

void Model::renderSpectrumAndStats(std::string& buf) const {
  buf += '\n';
  buf += renderSpectrum(spectrum_.positions, spectrumWidth(width_, noPreview_));
  if (!noPreview_ && !cachedPreview_.empty()) {
    // The cached preview text starts with a newline of its own, so this one leaves a blank line
    // above the frame.
    buf += '\n';
    buf += cachedPreview_;
  }
}

std::string Model::renderHelpFooter() const { return help_.ShortHelpView(keys.ShortHelp()); }

}  // namespace ui
