#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "platform/style/color.h"
#include "platform/tui/command.h"
#include "platform/tui/message.h"
#include "platform/tui/program.h"
#include "platform/tui/widgets/help.h"
#include "platform/tui/widgets/progress_bar.h"
#include "platform/tui/widgets/spinner.h"
#include "ui/messages.h"
#include "ui/spectrum.h"

namespace ui {

// What the model keeps of AnalysisComplete; the levels are in decibels.
struct AudioProfile {
  base::Duration Duration{0};
  double PeakLevel = 0;
  double RMSLevel = 0;
  double DynamicRange = 0;
  double OptimalScale = 0;
  base::Duration AnalysisTime{0};
};

enum Phase : int {
  PhaseAnalysing = 0,  // pass 1 shown
  PhaseRendering = 1,  // pass 2 shown
  PhaseComplete = 2,   // a RenderComplete arrived: the completion view
};

// Drives the spectrum springs, every 60 ms for as long as the loop runs.
struct tickMsg {};
// Ends the view once the completion view has been on screen for its delay.
struct progressQuitMsg {};

struct keyMap {
  tui::Binding Quit;
  std::vector<tui::Binding> ShortHelp() const { return {Quit}; }
  std::vector<std::vector<tui::Binding>> FullHelp() const { return {{Quit}}; }
};

// "q" and "ctrl+c" quit; the help shows "q quit".
extern const keyMap keys;
inline constexpr style::Color mutedGrey{0x80, 0x80, 0x80};

// Box width, border and padding included: the terminal width when it is 1..79, else 80.
int boxContentWidth(int width);
// The live bar and its 5-cell percent column fill the box's text area.
int progressBarWidth(int width);
// 74 (the framed preview) with the preview on; else the box's text area, at least 10.
int spectrumWidth(int width, bool noPreview);

// A bar with the Crimson-to-Gold gradient and no percentage text.
tui::ProgressBar newProgressBar(int width);

// 20·log10(x); -120 for 0 or less.
double toDecibels(double x);

struct LiveRenderStats {
  base::Duration elapsed{0};
  base::Duration total{0};
  base::Duration remaining{0};
  double speed = 0;  // seconds of video made per second
};

// Elapsed is taken from the clock (now − start), or from the message when pass 2 has no start.
LiveRenderStats liveRenderStatsFromProgress(std::optional<base::MonoTime> start, base::MonoTime now,
                                            const RenderProgress& msg);

// The row of four live pass-2 cards: Time, Speed with its sparkline, Size and ETA.
std::string renderLivePass2Cards(base::Duration elapsed, base::Duration total,
                                 base::Duration remaining, const std::vector<double>& history,
                                 int64_t fileSize, double speed);

// The spinner, "Frame: n / total" and the codec text ending at `width` cells.
std::string renderLiveFrameSourceLine(const std::string& spinnerText, int width,
                                      const RenderProgress& msg);

// The bar text and the percent right-aligned in 5 cells.
void writeProgressRow(std::string& buf, const std::string& bar, int64_t percent);

struct FinalProgressStats {
  base::Duration totalTime{0};
  base::Duration audioDuration{0};
  int64_t fileSize = 0;
  double speed = 0;
};
FinalProgressStats finalProgressStatsFromComplete(const RenderComplete& complete,
                                                  const std::optional<AudioProfile>& profile);
std::string renderFinalProgressCards(base::Duration totalTime, base::Duration audioDuration,
                                     int64_t fileSize, double speed);
std::string renderFinalFrameLine(int width, const RenderProgress& progress,
                                 const RenderComplete& complete);
std::string renderCompleteTitle();

// The live view's state, driven by the terminal UI loop through Init, Update and View.
class Model {
 public:
  tui::Cmd Init();
  tui::Cmd Update(tui::Msg msg);
  tui::View View() const;

  // Read after the loop has returned.
  std::vector<std::string> AssetWarnings() const;
  std::optional<base::Error> RenderError() const;
  std::string CompletionSummary() const;
  bool Interrupted() const { return interrupted_; }

  // Screens.
  std::string renderProgress() const;
  void renderAnalysisProgress(std::string& buf) const;
  void renderRenderingProgress(std::string& buf) const;
  void renderSpectrumAndStats(std::string& buf) const;
  std::string renderHelpFooter() const;
  std::string renderCompletionView() const;
  std::string renderFinalProgress() const;
  void writeFinalFrameLine(std::string& buf, int width) const;
  std::string renderComplete() const;

  void updatePreviewCache(const RenderProgress& msg);
  void recordSpeedSample(const RenderProgress& msg);

  Phase phase() const { return phase_; }
  int width() const { return width_; }
  const tui::ProgressBar& progressBar() const { return progressBar_; }
  const tui::ProgressBar& summaryBar() const { return summaryBar_; }
  const spectrumState& spectrum() const { return spectrum_; }
  const std::vector<double>& speedHistory() const { return speedHistory_; }
  const std::string& cachedPreview() const { return cachedPreview_; }
  int64_t cachedFrameNum() const { return cachedFrameNum_; }
  const std::optional<AudioProfile>& audioProfile() const { return audioProfile_; }
  base::Duration completionDelay() const { return completionDelay_; }

  // The clock that the pass-2 start and the live statistics read (tests pin it).
  void SetClock(std::function<base::MonoTime()> clock) { clock_ = std::move(clock); }

 private:
  friend Model NewModel(bool noPreview);
  Model();

  tui::ProgressBar progressBar_;
  tui::ProgressBar summaryBar_;
  tui::Help help_;
  tui::Spinner spinner_;
  Phase phase_ = PhaseAnalysing;
  std::optional<AudioProfile> audioProfile_;
  AnalysisProgress analysisProgress_;
  RenderProgress renderState_;
  std::optional<RenderComplete> complete_;
  spectrumState spectrum_;
  std::vector<double> speedHistory_;
  std::optional<base::MonoTime> pass2StartTime_;
  int width_ = 0;
  bool noPreview_ = false;
  std::string cachedPreview_;
  int64_t cachedFrameNum_ = 0;
  base::Duration completionDelay_{0};
  bool interrupted_ = false;
  std::function<base::MonoTime()> clock_;
};

// A model in pass 1, with no terminal width yet.
Model NewModel(bool noPreview);

}  // namespace ui
