#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "cmd/pass2.h"
#include "cmd/run_config.h"
#include "platform/tui/program.h"
#include "ui/messages.h"
#include "ui/model.h"

namespace cmd {

// The run itself: thumbnail, pass 1 and pass 2 under the live view, then the final output.
// Returns the exit status once the worker is done; when the worker must be left behind (an
// interruption, a failed completion, a failed view) it flushes the output and ends the process
// itself, so that nothing of the still-running worker is torn down under it.
int generateVideo(const runConfig& cfg);

// Writes the thumbnail beside the video; returns how long that took.
base::Result<base::Duration> generateThumbnail(const runConfig& cfg);

// Frames pass 1 will analyse, from the header alone: the whole hops in its samples. May be 0.
// Refuses a rate that pass 1 would refuse.
base::Result<int64_t> estimateAnalysisFrames(const std::string& inputFile);

using progressProgram = tui::Program<ui::Model>;

// The live view over a fresh model, with the framework's default settings.
std::unique_ptr<progressProgram> newProgressProgram(bool noPreview);

// The worker's one result: pass 1's error, or else a pass-2 failure that no view received
// (the view had ended, for example on a termination signal), which must not be lost.
struct workerResult {
  std::optional<base::Error> analysis;
  std::optional<base::Error> unreported;
};

// The worker and the hand-off with room for its one result. The worker is a jthread, so it is
// joined on every way out of its owner's scope, an exception included, and never left joinable
// for std::terminate. Its owner must let the view program go first (declare it after this), so
// that no post of the worker waits for a loop that will not run.
struct passes {
  std::future<workerResult> result;
  std::jthread worker;
};

// Runs the view's event loop on the calling thread: the program's own Run outside tests.
using ViewRunner = std::function<base::Result<ui::Model>(progressProgram&)>;

// generateVideo from the view program on: starts the worker, runs the view with `runView` and
// turns the outcome into the exit status. An exception from the view's loop ends the run as the
// loop's own failure does; on the ways out that must not wait for the worker the process ends
// here (exitLeavingWorker).
int runPassesUnderView(const runConfig& cfg, int64_t estimate, base::Duration thumbnailTime,
                       base::MonoTime runStart, const ViewRunner& runView);

// Starts the worker on both passes and returns at once.
passes startPasses(const progressProgram& program, const runConfig& cfg, int64_t estimate,
                   base::Duration thumbnailTime, base::MonoTime runStart);

// The worker's body: pass 1 with its progress posts, AnalysisComplete, then pass 2, which
// reports through its completion message. On a pass-1 failure it posts the view's quit message
// first.
workerResult runAnalysisAndPass2(const PostFunc& post, const runConfig& cfg, int64_t estimate,
                                 base::Duration thumbnailTime, base::MonoTime runStart);

// What AnalysisComplete carries for a profile.
ui::AnalysisComplete analysisCompleteMessage(const audio::Profile& profile,
                                             base::Duration analysisTime);

// Seconds as whole nanoseconds, any fraction of a nanosecond dropped.
base::Duration durationFromSeconds(double seconds);

// What printFinalModel leaves to its caller after a view that ended without a failed completion.
struct finalOutcome {
  bool interrupted = false;
  base::Status summary;  // the summary's write; a failure ends the run with status 1
};

// Prints the final model's warnings and then its summary; returns whether the user
// interrupted and how the summary's write went, or the completion's error (printed by the
// caller).
base::Result<finalOutcome> printFinalModel(const ui::Model& model, std::FILE* out = stdout,
                                           std::FILE* err = stderr);

}  // namespace cmd
