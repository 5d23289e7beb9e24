/*
 * Holds the live view's state and moves it from analysis through rendering to completion as
 * messages arrive. Update finds the message's kind, stores its payload and returns the command to
 * run next; View draws from what was stored. The spectrum tick keeps itself going because its
 * handler returns the next one. AnalysisComplete starts the pass-2 clock and a fresh bar, while
 * RenderComplete stores the outcome that the accessors read later.
 */
#include "ui/model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "theme/theme.h"

namespace ui {

using namespace std::chrono_literals;

const keyMap keys{tui::Binding{{"q", "ctrl+c"}, "q", "quit"}};

namespace {

constexpr base::Duration kTickInterval = 60ms;

tui::Cmd tick() { return tui::After(kTickInterval, tickMsg{}); }

tui::Help newHelp() {
  tui::Help help;
  help.styles = tui::DefaultDarkHelpStyles();
  help.styles.shortKey.foreground = theme::DarkOrange;
  help.styles.shortDesc.foreground = theme::DarkGoldenrod;
  help.styles.shortSeparator.foreground = theme::DarkGoldenrod;
  help.shortSeparator = " \u2022 ";
  help.fullSeparator = "    ";
  help.ellipsis = "\u2026";
  help.width = 0;
  return help;
}

}  // namespace

// A width of 0, the value before a window size has arrived, also gives 80.
int boxContentWidth(int width) { return width >= 1 && width <= 79 ? width : 80; }

// Six cells go to border and padding and five to the percent column: 80 gives 69, and 5 would give
// -6, raised to 1.
int progressBarWidth(int width) { return std::max(1, boxContentWidth(width) - 11); }

int spectrumWidth(int width, bool noPreview) {
  if (!noPreview) return 74;
  return std::max(10, boxContentWidth(width) - 6);
}

tui::ProgressBar newProgressBar(int width) {
  return tui::ProgressBar(width, theme::Crimson, theme::Gold);
}

// The guard keeps log10 from returning minus infinity for 0 or NaN for a negative value.
double toDecibels(double x) { return x <= 0 ? -120.0 : 20.0 * std::log10(x); }

Model::Model()
    : progressBar_(newProgressBar(69)),
      summaryBar_(newProgressBar(30)),
      help_(newHelp()),
      spinner_(tui::DotSpinner(), mutedGrey),
      spectrum_(newSpectrumState(64)),
      completionDelay_(2s),
      clock_(base::Now) {}

Model NewModel(bool noPreview) {
  Model m;
  m.noPreview_ = noPreview;
  return m;
}

// Both chains need this first command; afterwards Update keeps them running.
tui::Cmd Model::Init() { return tui::Batch({tick(), spinner_.Tick()}); }

tui::Cmd Model::Update(tui::Msg msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->Width;
    progressBar_.SetWidth(progressBarWidth(width_));
    return {};
  }
  if (msg.Is<tickMsg>()) {
    spectrum_.advance(renderState_.BarHeights);
    return tick();
  }
  if (msg.Is<tui::SpinnerTickMsg>()) return spinner_.Update(msg);
  if (const auto* key = msg.As<tui::KeyMsg>()) {
    // Must precede the quit binding test, or pressing q on the completion view would count as an
    // interruption.
    if (complete_) return tui::Quit();
    if (keys.Quit.Matches(*key)) {
      interrupted_ = true;
      return tui::Quit();
    }
    return {};
  }
  if (msg.Is<progressQuitMsg>()) return tui::Quit();
  if (auto* progress = msg.As<RenderProgress>()) {
    // The message is moved from here, so the helpers below are given renderState_ instead.
    renderState_ = std::move(*progress);
    recordSpeedSample(renderState_);
    updatePreviewCache(renderState_);
    if (renderState_.TotalFrames > 0) {
      return progressBar_.SetPercent(static_cast<double>(renderState_.Frame) /
                                     static_cast<double>(renderState_.TotalFrames));
    }
    return {};
  }
  if (auto* progress = msg.As<AnalysisProgress>()) {
    analysisProgress_ = std::move(*progress);
    if (analysisProgress_.TotalFrames > 0) {
      return progressBar_.SetPercent(static_cast<double>(analysisProgress_.Frame) /
                                     static_cast<double>(analysisProgress_.TotalFrames));
    }
    return {};
  }
  if (auto* done = msg.As<RenderComplete>()) {
    complete_ = std::move(*done);
    phase_ = PhaseComplete;
    // A failure skips the completion delay; its error stays in complete_ for RenderError.
    if (complete_->Err) return tui::Quit();
    return tui::After(completionDelay_, progressQuitMsg{});
  }
  if (msg.Is<tui::ProgressFrameMsg>()) return progressBar_.Update(msg);
  if (const auto* analysis = msg.As<AnalysisComplete>()) {
    // DynamicRange is a linear ratio and converts like a level: 10 becomes 20 dB, and the 0 sent
    // for a silent RMS becomes -120.
    audioProfile_ = AudioProfile{
        .Duration = analysis->Duration,
        .PeakLevel = toDecibels(analysis->PeakMagnitude),
        .RMSLevel = toDecibels(analysis->RMSLevel),
        .DynamicRange = toDecibels(analysis->DynamicRange),
        .OptimalScale = analysis->OptimalScale,
        .AnalysisTime = analysis->AnalysisTime,
    };
    // A new bar starts empty at once, where setting the old one to 0 would leave its shown
    // position at pass 1's end.
    progressBar_ = newProgressBar(progressBarWidth(width_));
    phase_ = PhaseRendering;
    pass2StartTime_ = clock_();
    return {};
  }
  return {};
}

void Model::updatePreviewCache(const RenderProgress& msg) {
  // Frame numbers alone decide: a second preview for the cached frame is ignored even if its text
  // differs.
  if (noPreview_ || msg.Preview.empty() || msg.PreviewFrame == cachedFrameNum_) return;
  cachedPreview_ = msg.Preview;
  cachedFrameNum_ = msg.PreviewFrame;
}

std::vector<std::string> Model::AssetWarnings() const {
  if (!complete_) return {};
  return complete_->AssetWarnings;
}

std::optional<base::Error> Model::RenderError() const {
  if (!complete_) return std::nullopt;
  return complete_->Err;
}

tui::View Model::View() const {
  return tui::View{phase_ == PhaseComplete ? renderCompletionView() : renderProgress(), true};
}

std::string Model::CompletionSummary() const {
  if (!complete_ || complete_->Err) return {};
  return renderCompletionView();
}

}  // namespace ui
