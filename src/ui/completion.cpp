/*
 * Renders what is shown once encoding has finished: a box with the full progress bar and four
 * cards, and below it a box with the written summary. Both draw on the stored completion message
 * and the optional audio profile, and fall back to an empty completion when none has arrived. The
 * free functions append to a shared string buffer or return styled text, so the order of calls is
 * the order on screen. Durations are counted in nanoseconds and cut to whole milliseconds for the
 * shares.
 */
#include <fmt/format.h>

#include <array>
#include <string>

#include "base/quote.h"
#include "base/video_format.h"
#include "platform/style/style.h"
#include "platform/style/table.h"
#include "platform/style/width.h"
#include "theme/theme.h"
#include "ui/cards.h"
#include "ui/format.h"
#include "ui/model.h"

namespace ui {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;

struct completionSummaryStyles {
  style::Style dimLabel;
  style::Style header;
  style::Style label;
  style::Style value;
  style::Style highlightValueStyle;
};

completionSummaryStyles newCompletionSummaryStyles() {
  return {
      .dimLabel = style::Style().Faint(),
      .header = style::Style().Bold().Foreground(theme::DarkOrange),
      .label = style::Style().Faint(),
      .value = style::Style(),
      .highlightValueStyle = style::Style().Foreground(theme::DarkOrange),
  };
}

int64_t videoNanos(int64_t frames) { return frames * kNanosPerSecond / base::kVideoFPS; }

// Gives only border and width; each caller adds its own padding before rendering. The width passed
// in is that of the terminal, which boxContentWidth turns into the width the style expects.
style::Style completionBox(int width) {
  return style::Style()
      .Border(style::RoundedBorder())
      .BorderForeground(theme::DarkOrange)
      .Width(boxContentWidth(width));
}

style::Table summaryTable(style::Table::StyleFunc f) {
  style::Table t = theme::BorderlessTable();
  t.SetStyleFunc(std::move(f));
  return t;
}

void writeCompletionOverview(std::string& buf, const RenderComplete& c,
                             const style::Style& dimLabel) {
  auto out = std::back_inserter(buf);
  // The name is the user's: its control characters must not reach the terminal.
  fmt::format_to(out, "{}{}\n", dimLabel.Render("Output:   "), base::EscapeControls(c.OutputFile));
  // Zero frames give a length of zero, and the test below then skips the average, which would be 0
  // / 0.
  const double videoSeconds = static_cast<double>(videoNanos(c.TotalFrames)) / 1e9;
  // The average divides the frames by the playing time, so it gives the frame rate of the video
  // and says nothing of encoding speed: 2700 / 90 = 30.00.
  if (videoSeconds > 0) {
    fmt::format_to(out, "{}{} frames, {:.2f} fps average\n", dimLabel.Render("Video:    "),
                   c.TotalFrames, static_cast<double>(c.TotalFrames) / videoSeconds);
  } else {
    fmt::format_to(out, "{}{} frames\n", dimLabel.Render("Video:    "), c.TotalFrames);
  }
  // Both branches leave one empty line before the next section; the first ends its own line and
  // adds the empty one, the second only adds it.
  if (c.SamplesProcessed > 0) {
    fmt::format_to(out, "{}{} samples processed\n\n", dimLabel.Render("Audio:    "),
                   c.SamplesProcessed);
  } else {
    buf += '\n';
  }
}

// The heading is written even without a profile, followed by one empty line, so the section keeps
// its place in the summary.
void writeAudioAnalysisSummary(std::string& buf, const std::optional<AudioProfile>& profile,
                               const completionSummaryStyles& st) {
  buf += st.header.Render("Pass 1: Audio Analysis");
  buf += '\n';
  if (profile) {
    const style::Style label = st.label.Padding(0, 2, 0, 2);
    const style::Style value = st.value;
    style::Table t =
        summaryTable([label, value](int, int col) { return col == 0 ? label : value; });
    t.Row({"Peak Level:", fmt::format("{:.1f} \u33C8", profile->PeakLevel)});
    t.Row({"RMS Level:", fmt::format("{:.1f} \u33C8", profile->RMSLevel)});
    t.Row({"Dynamic Range:", fmt::format("{:.1f} \u33C8", profile->DynamicRange)});
    t.Row({"Optimal Scale:", fmt::format("{:.3f}", profile->OptimalScale)});
    // The highlight is rendered into the cell text itself, because the style function tells
    // columns apart but not rows.
    t.Row({"Analysis Time:", st.highlightValueStyle.Render(formatDuration(profile->AnalysisTime))});
    buf += t.Render();
    buf += '\n';
  }
  buf += '\n';
}

// Lists the parts of the run with their share of the total time. Shares are not capped: parts that
// are measured longer than the total show more than 100 %.
void writeRenderPerformanceSummary(std::string& buf, const tui::ProgressBar& bar,
                                   const RenderComplete& c, const completionSummaryStyles& st) {
  buf += st.header.Render("Pass 2: Rendering & Encoding");
  buf += '\n';
  const style::Style label = st.label.Padding(0, 2, 0, 2);
  const style::Style padded = st.value.Padding(0, 2, 0, 0);
  const style::Style value = st.value;
  // The two middle columns carry 2 blanks on their right to separate them from what follows; the
  // bar comes last and needs none.
  style::Table t = summaryTable([label, padded, value](int, int col) {
    if (col == 0) return label;
    if (col == 1 || col == 2) return padded;
    return value;
  });
  int64_t totalMs = c.TotalTime.count() / kNanosPerMilli;
  // A run under a millisecond would otherwise divide by zero. Counted as 1 ms, a part of 2 ms
  // shows as 200 %.
  if (totalMs == 0) totalMs = 1;
  // Takes the share from whole milliseconds and cuts it rather than rounding: 34.7 s of 100 s is
  // 34 %, and a part of 900 µs counts as 0. The bar gets the uncut fraction, 0.347.
  auto row = [&](const char* name, base::Duration d) {
    const int64_t ms = d.count() / kNanosPerMilli;
    const double fraction = static_cast<double>(ms) / static_cast<double>(totalMs);
    const auto share =
        static_cast<int64_t>(static_cast<double>(ms) * 100 / static_cast<double>(totalMs));
    t.Row({name, fmt::format("~{}", formatDuration(d)), fmt::format("(~{}%)", share),
           bar.ViewAs(fraction)});
  };
  // Thumbnail and audio rows appear only when they took time, while the two rows between them are
  // written even at zero.
  if (c.ThumbnailTime.count() > 0) row("Thumbnail:", c.ThumbnailTime);
  row("Visualisation:", c.VisTime);
  row("Video encoding:", c.EncodeTime);
  if (c.AudioTime.count() > 0) row("Audio encoding:", c.AudioTime);
  // Time that no part accounts for, such as 100 - 0.3 - 20 - 40 - 5 = 34.7 s. It is zero or
  // negative when the parts reach or exceed the total, and then gets no row.
  const base::Duration remainder =
      c.TotalTime - c.ThumbnailTime - c.VisTime - c.EncodeTime - c.AudioTime;
  if (remainder.count() > 0) row(c.EncoderIsHW ? "GPU pipeline:" : "Runtime:", remainder);
  // The empty cells keep this row at four columns like the others.
  t.Row({"Total time:", st.highlightValueStyle.Render(formatDuration(c.TotalTime)), "", ""});
  buf += t.Render();
}

}  // namespace

// Without a profile the audio length is 0; it is not worked out from the frames.
FinalProgressStats finalProgressStatsFromComplete(const RenderComplete& complete,
                                                  const std::optional<AudioProfile>& profile) {
  FinalProgressStats s;
  s.totalTime = complete.TotalTime;
  s.fileSize = complete.FileSize;
  s.audioDuration = profile ? profile->Duration : base::Duration(0);
  // Speed is playing time over elapsed time, so 90 s of video made in 100 s gives 0.9. A total of
  // zero or less leaves the field at its default instead of dividing.
  if (complete.TotalTime.count() > 0) {
    s.speed = static_cast<double>(videoNanos(complete.TotalFrames)) /
              static_cast<double>(complete.TotalTime.count());
  }
  return s;
}

// Four cards of 12 + 4 cells and three blanks between them make a row of 67 cells.
std::string renderFinalProgressCards(base::Duration totalTime, base::Duration audioDuration,
                                     int64_t fileSize, double speed) {
  const std::array<std::string, 7> blocks = {
      gaugeCard("\u23F1", theme::White, "Time", formatDuration(totalTime), 12),
      " ",
      gaugeCard("\u26A1", theme::DarkGoldenrod, "Speed", fmt::format("{:.1f}\u00D7", speed), 12),
      " ",
      gaugeCard("\U0001F5AC", theme::DarkOrange, "Size", formatSizeGlyph(fileSize), 12),
      " ",
      gaugeCard("\U0001F39C", style::Color{0xFF, 0x2D, 0x2D}, "Duration",
                formatDuration(audioDuration), 12),
  };
  return style::JoinHorizontal(blocks);
}

std::string renderFinalFrameLine(int width, const RenderProgress& progress,
                                 const RenderComplete& complete) {
  const std::string left =
      style::JoinHorizontal({style::Style().Foreground(mutedGrey).Render("\u2713 "),
                             style::Style().Foreground(theme::DarkGoldenrod).Render("Frame: "),
                             style::Style().Bold().Render(fmt::format(
                                 "{} / {}", complete.TotalFrames, complete.TotalFrames))});
  // The encoder named by the last progress message wins; the completion's name fills in only when
  // that one is empty.
  const std::string& encoder =
      progress.EncoderName.empty() ? complete.EncoderName : progress.EncoderName;
  const std::string right = renderCodecInfo(progress.VideoCodec, progress.AudioCodec, encoder);
  std::string out;
  writeFrameLine(out, left, right, width);
  return out;
}

std::string renderCompleteTitle() {
  return style::Style().Bold().Foreground(theme::Gold).Render("\u2713 Encoding Complete!");
}

void Model::writeFinalFrameLine(std::string& buf, int width) const {
  buf += renderFinalFrameLine(width, renderState_, complete_ ? *complete_ : RenderComplete{});
}

std::string Model::renderFinalProgress() const {
  std::string buf;
  buf += style::Style().Bold().Foreground(theme::Gold).Render("Orvane Visualiser \u2728");
  buf += '\n';
  buf += style::Style().Foreground(theme::DarkOrange).Render("Pass 2: Rendering & Encoding");
  buf += "\n\n";
  // The bar is drawn full whatever the last progress message said.
  writeProgressRow(buf, progressBar_.ViewAs(1.0), 100);
  buf += "\n\n";
  const FinalProgressStats s =
      finalProgressStatsFromComplete(complete_ ? *complete_ : RenderComplete{}, audioProfile_);
  const std::string cards =
      renderFinalProgressCards(s.totalTime, s.audioDuration, s.fileSize, s.speed);
  buf += cards;
  buf += '\n';
  // The cards must be rendered first, as their measured width sets how far to the right the codec
  // text goes.
  writeFinalFrameLine(buf, style::Width(cards));
  return completionBox(width_).Padding(1, 2).Render(buf);
}

std::string Model::renderComplete() const {
  // A named local, so that the reference below stays valid to the end of the function and the
  // stored completion need not be copied.
  const RenderComplete empty;
  const RenderComplete& c = complete_ ? *complete_ : empty;
  const completionSummaryStyles st = newCompletionSummaryStyles();
  std::string buf = renderCompleteTitle();
  buf += "\n\n";
  writeCompletionOverview(buf, c, st.dimLabel);
  writeAudioAnalysisSummary(buf, audioProfile_, st);
  writeRenderPerformanceSummary(buf, summaryBar_, c, st);
  std::string out = completionBox(width_).Padding(1).Render(buf);
  out += '\n';
  return out;
}

std::string Model::renderCompletionView() const {
  std::string out = renderFinalProgress();
  // The first box comes without a final line break, so one is added here; renderComplete ends with
  // its own.
  out += '\n';
  out += renderComplete();
  return out;
}

}  // namespace ui
