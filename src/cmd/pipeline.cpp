#include "cmd/pipeline.h"

#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audio/analysis.h"
#include "cli/cli.h"
#include "cmd/interrupts.h"
#include "cmd/standard_streams.h"
#include "cmd/thumbnail_path.h"
#include "renderer/thumbnail.h"

namespace cmd {
namespace {

// The exit that does not wait for the worker: after an interruption, a failed completion or a
// failed view. It flushes the output and skips every destructor on purpose: the worker's
// jthread would wait for pass 2 to finish the whole file, and the static objects would be torn
// down under a thread that still uses them. The view has already restored the terminal. Output
// still held that cannot be written makes a successful end a failed one.
[[noreturn]] void exitLeavingWorker(int status) {
  status = FlushStandardOutput(status);
  std::fflush(stderr);
  std::_Exit(status);
}

// The view's loop; an exception out of it becomes the loop's failure.
base::Result<ui::Model> runViewCatching(const ViewRunner& runView, progressProgram& program) {
  try {
    return runView(program);
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(e.what()));
  }
}

}  // namespace

base::Duration durationFromSeconds(double seconds) {
  // The cast truncates towards zero.
  return base::Duration(static_cast<int64_t>(seconds * 1e9));
}

base::Result<base::Duration> generateThumbnail(const runConfig& cfg) {
  const base::MonoTime start = base::Now();
  if (auto st = renderer::GenerateThumbnail(thumbnailOutputPath(cfg.outputFile), cfg.meta.Title,
                                            cfg.runtimeConfig);
      !st) {
    return base::Fail(st.error());
  }
  return base::Since(start);
}

base::Result<int64_t> estimateAnalysisFrames(const std::string& inputFile) {
  auto meta = audio::GetMetadata(inputFile);
  if (!meta) return base::Fail(base::Wrap("reading audio metadata: {}", meta.error()));
  if (auto st = audio::CheckSampleRate(meta->SampleRate); !st) return base::Fail(st.error());
  return audio::WholeHops(meta->NumSamples, meta->SampleRate);
}

std::unique_ptr<progressProgram> newProgressProgram(bool noPreview) {
  return std::make_unique<progressProgram>(ui::NewModel(noPreview));
}

ui::AnalysisComplete analysisCompleteMessage(const audio::Profile& profile,
                                             base::Duration analysisTime) {
  ui::AnalysisComplete msg;
  msg.PeakMagnitude = profile.GlobalPeak;
  msg.RMSLevel = profile.GlobalRMS;
  msg.DynamicRange = profile.DynamicRange;
  msg.Duration = durationFromSeconds(profile.Duration);
  msg.OptimalScale = profile.OptimalBaseScale;
  msg.AnalysisTime = analysisTime;
  return msg;
}

workerResult runAnalysisAndPass2(const PostFunc& post, const runConfig& cfg, int64_t estimate,
                                 base::Duration thumbnailTime, base::MonoTime runStart) {
  const base::MonoTime start = base::Now();
  const audio::AnalysisProgressFunc progress = [&](int frames, std::span<const double> bars,
                                                   base::Duration elapsed, double rms,
                                                   double peak) {
    ui::AnalysisProgress msg;
    msg.Frame = frames;
    msg.TotalFrames = estimate;
    msg.CurrentRMS = rms;
    msg.CurrentPeak = peak;
    msg.BarHeights.assign(bars.begin(), bars.end());  // the analyser reuses its array
    msg.Duration = elapsed;
    post(std::move(msg));
  };
  // Pass 2's reader, picture and font are made beside pass 1; none of it writes anything.
  std::shared_ptr<std::future<pass2Inputs>> prepared;
  try {
    prepared = std::make_shared<std::future<pass2Inputs>>(std::async(std::launch::async, [&cfg] {
      return preparePass2Inputs(cfg.inputFile, cfg.runtimeConfig);
    }));
  } catch (const std::system_error&) {
    // No thread for it: pass 2 makes them itself.
  }
  auto profile = audio::AnalyzeAudio(cfg.inputFile, progress);
  const base::Duration analysisTime = base::Since(start);
  if (!profile) {
    post(tui::QuitMsg{});
    return workerResult{profile.error(), std::nullopt};
  }
  post(analysisCompleteMessage(*profile, analysisTime));

  pass2Args args;
  args.post = post;
  args.profile = &*profile;
  args.inputFile = cfg.inputFile;
  args.outputFile = cfg.outputFile;
  args.channels = cfg.channels;
  args.noPreview = cfg.noPreview;
  args.hwAccel = cfg.hwAccel;
  args.runtimeConfig = &cfg.runtimeConfig;
  args.title = cfg.meta.Title;
  args.episode = cfg.meta.Episode;
  args.thumbnailTime = thumbnailTime;
  args.runStart = runStart;
  args.prepared = std::move(prepared);
  return workerResult{std::nullopt, runPass2(std::move(args))};
}

passes startPasses(const progressProgram& program, const runConfig& cfg, int64_t estimate,
                   base::Duration thumbnailTime, base::MonoTime runStart) {
  std::promise<workerResult> handOff;
  passes p;
  p.result = handOff.get_future();
  // The worker keeps its own copies: the main thread may end the process without waiting.
  p.worker = std::jthread([handOff = std::move(handOff), sender = program.Sender(), cfg, estimate,
                           thumbnailTime, runStart]() mutable {
    const PostFunc post = [&sender](tui::Msg msg) { return sender.Send(std::move(msg)); };
    workerResult result;
    try {
      result = runAnalysisAndPass2(post, cfg, estimate, thumbnailTime, runStart);
    } catch (const std::exception& e) {
      // Nothing may escape the thread; end the view and hand the failure on instead.
      post(tui::QuitMsg{});
      result = workerResult{std::nullopt, base::Errorf("internal error: {}", e.what())};
    } catch (...) {
      post(tui::QuitMsg{});
      result = workerResult{std::nullopt, base::Error::New("internal error")};
    }
    handOff.set_value(std::move(result));
  });
  return p;
}

base::Result<finalOutcome> printFinalModel(const ui::Model& model, std::FILE* out, std::FILE* err) {
  for (const std::string& warning : model.AssetWarnings()) cli::PrintWarning(warning, err);
  if (auto renderError = model.RenderError()) return base::Fail(*renderError);
  finalOutcome outcome;
  const std::string summary = model.CompletionSummary();
  if (!summary.empty()) outcome.summary = cli::Write(out, summary + "\n");
  outcome.interrupted = model.Interrupted();
  return outcome;
}

int generateVideo(const runConfig& cfg) {
  const base::MonoTime runStart = base::Now();

  auto thumbnailTime = generateThumbnail(cfg);
  if (!thumbnailTime) {
    cli::PrintError(fmt::format("failed to generate thumbnail: {}", thumbnailTime.error().Text()));
    return 1;
  }
  auto estimate = estimateAnalysisFrames(cfg.inputFile);
  if (!estimate) {
    cli::PrintError(estimate.error().Text());
    return 1;
  }

  return runPassesUnderView(cfg, *estimate, *thumbnailTime, runStart, [](progressProgram& program) {
    auto model = program.Run();
    letInterruptsThrough();
    return model;
  });
}

int runPassesUnderView(const runConfig& cfg, int64_t estimate, base::Duration thumbnailTime,
                       base::MonoTime runStart, const ViewRunner& runView) {
  passes work;  // joined last, once the program below has closed its intake
  auto program = newProgressProgram(cfg.noPreview);
  try {
    work = startPasses(*program, cfg, estimate, thumbnailTime, runStart);
  } catch (const std::system_error& e) {
    cli::PrintError(fmt::format("starting worker: {}", e.what()));
    return 1;
  }

  auto finalModel = runViewCatching(runView, *program);
  if (!finalModel) {
    cli::PrintError(fmt::format("running UI: {}", finalModel.error().Text()));
    exitLeavingWorker(1);
  }
  auto outcome = printFinalModel(*finalModel);
  if (!outcome) {
    cli::PrintError(outcome.error().Text());
    exitLeavingWorker(1);  // the worker may still be closing the encoder
  }
  if (outcome->interrupted) exitLeavingWorker(0);
  // The summary that could not be written is reported at once, after the warnings; the video
  // is finished all the same, so the worker is still waited for.
  int status = 0;
  if (!outcome->summary) {
    cli::PrintOutputError(outcome->summary.error());
    status = 1;
  }

  const workerResult result = work.result.get();
  work.worker.join();
  if (result.analysis) {
    cli::PrintError(fmt::format("analysing audio: {}", result.analysis->Text()));
    return 1;
  }
  if (result.unreported) {
    cli::PrintError(result.unreported->Text());
    return 1;
  }
  return status;
}

}  // namespace cmd
