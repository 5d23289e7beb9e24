#include "cmd/pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/style/width.h"
#include "tests/support/ffprobe.h"
#include "tests/support/stream.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unwritable.h"
#include "tests/support/wav.h"

namespace cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(DurationFromSecondsTest, TruncatesToWholeNanoseconds) {
  struct Case {
    double seconds;
    int64_t nanos;
  };
  // The cases with a fraction tell truncation from rounding: 0.9999999999 s is 999,999,999.9 ns
  // and must lose its last 0.9 rather than become a full second, and 1e-10 s is 0.1 ns and becomes
  // 0.
  for (const Case& c : {Case{2.5, 2'500'000'000}, Case{0.0, 0}, Case{1e-10, 0},
                        Case{0.9999999999, 999'999'999}, Case{3600.0, 3'600'000'000'000}}) {
    EXPECT_EQ(durationFromSeconds(c.seconds).count(), c.nanos) << c.seconds;
  }
}

// Exact comparison of doubles is right here because the values are copied without arithmetic. Only
// Duration is converted, from 2.5 seconds to 2,500,000,000 ns.
TEST(AnalysisCompleteMessageTest, CarriesTheProfile) {
  audio::Profile profile;
  profile.GlobalPeak = 3.5;
  profile.GlobalRMS = 0.25;
  profile.DynamicRange = 14.0;
  profile.OptimalBaseScale = 0.85 / 3.5;
  profile.Duration = 2.5;
  const ui::AnalysisComplete msg = analysisCompleteMessage(profile, std::chrono::milliseconds(7));
  EXPECT_EQ(msg.PeakMagnitude, 3.5);
  EXPECT_EQ(msg.RMSLevel, 0.25);
  EXPECT_EQ(msg.DynamicRange, 14.0);
  EXPECT_EQ(msg.OptimalScale, 0.85 / 3.5);
  EXPECT_EQ(msg.Duration.count(), 2'500'000'000);
  EXPECT_EQ(msg.AnalysisTime, std::chrono::milliseconds(7));
}

class PipelineTest : public ::testing::Test {
 protected:
  // Writes a mono 330 Hz sine at half of full scale and returns its path. The length is given in
  // samples, not seconds, so a test can place the end of the file exactly on a hop boundary or
  // inside a hop.
  std::string writeTone(const std::string& name, int64_t samples, int rate = 44100) {
    const std::string path = dir_.File(name);
    testsupport::WriteWav16(
        path, rate, 1, testsupport::MakeSamples(samples, 1, [rate](int64_t i, int) {
          return 0.5 * std::sin(2 * std::numbers::pi * 330 * static_cast<double>(i) / rate);
        }));
    return path;
  }

  runConfig config(const std::string& input, const std::string& output) {
    runConfig cfg;
    cfg.inputFile = input;
    cfg.outputFile = output;
    cfg.hwAccel = "none";
    cfg.noPreview = true;
    cfg.meta.Title = "Pipeline";
    return cfg;
  }

  testsupport::TempDir dir_;
};

TEST_F(PipelineTest, EstimateIsTheWholeHopsInTheSamples) {
  struct Case {
    const char* name;
    int rate;
    int64_t samples;
    int64_t frames;
  };
  // At 30 frames a second, 44100 Hz gives hops of 1470 samples, so 88200 samples are 60 hops and
  // 1000 samples are none. At 8000 Hz a hop averages 266.67 samples: 266 * 30 + 265 = 8245 samples
  // hold 30.9 of them, and the part hop is dropped.
  for (const Case& c :
       {Case{"twoSeconds44k", 44100, 88200, 60}, Case{"lessThanOneHop", 44100, 1000, 0},
        Case{"oneSecond96k", 96000, 96000, 30}, Case{"partHopDropped", 8000, 266 * 30 + 265, 30},
        // Hops of 266 and 267 samples: a minute is 1800 frames, not 1804.
        Case{"minuteAt8k", 8000, 8000 * 60, 1800}, Case{"minuteAt11k", 11025, 11025 * 60, 1800}}) {
    auto got = estimateAnalysisFrames(writeTone(std::string(c.name) + ".wav", c.samples, c.rate));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.frames) << c.name;
  }
}

TEST_F(PipelineTest, EstimateFailures) {
  auto missing = estimateAnalysisFrames(dir_.File("missing.wav"));
  ASSERT_FALSE(missing.has_value());
  // Only a metadata failure gets this prefix. The rate errors below are passed on unchanged, so
  // their whole text is compared.
  EXPECT_THAT(missing.error().Text(), StartsWith("reading audio metadata: "));

  // 20 samples a second cannot fill 30 frames a second with even one sample each.
  auto slow = estimateAnalysisFrames(writeTone("slow.wav", 100, 20));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().Text(), "input sample rate too low for 30 FPS: 20 Hz");

  // One sample under a header claiming the highest rate the field holds: refused before pass 1
  // would make a hop buffer of 71 million samples.
  auto fast = estimateAnalysisFrames(writeTone("fast.wav", 1, 2147483647));
  ASSERT_FALSE(fast.has_value());
  EXPECT_EQ(fast.error().Text(), "input sample rate too high (above 768000 Hz): 2147483647 Hz");
}

// The messages of both passes, in the order the view would take them.
struct Recorded {
  std::vector<tui::Msg> msgs;
  PostFunc poster() {
    // The function holds a pointer to this object, so the object must outlive it and stay where it
    // is. Returning true reports the message as taken, which is why a pass-2 failure counts as
    // delivered and stays out of `unreported`.
    return [this](tui::Msg m) {
      msgs.push_back(std::move(m));
      return true;
    };
  }
  template <class T>
  std::vector<const T*> all() const {
    // The pointers lead into `msgs`, so they hold only until the next message is recorded; the
    // tests collect them after the passes have returned.
    std::vector<const T*> out;
    for (const auto& m : msgs) {
      if (const T* v = m.As<T>()) out.push_back(v);
    }
    return out;
  }
};

TEST_F(PipelineTest, WorkerPostsBothPassesInOrder) {
  const std::string input = writeTone("in.wav", 44100);
  const runConfig cfg = config(input, dir_.File("out.mp4"));
  Recorded rec;
  // One second at 44100 Hz is 30 hops of 1470 samples, hence the estimate of 30 that each progress
  // message must repeat.
  const workerResult res =
      runAnalysisAndPass2(rec.poster(), cfg, 30, std::chrono::milliseconds(1), base::Now());
  ASSERT_FALSE(res.analysis.has_value()) << res.analysis->Text();
  EXPECT_FALSE(res.unreported.has_value());

  // Pass 1: every third frame, then once more at the end.
  const auto progress = rec.all<ui::AnalysisProgress>();
  ASSERT_FALSE(progress.empty());
  // The last message is left out because it carries the final count, which need not follow the
  // step of three. Index 0 must be frame 3, index 1 frame 6, and so on.
  for (size_t i = 0; i + 1 < progress.size(); ++i)
    EXPECT_EQ(progress[i]->Frame, 3 * int64_t(i + 1));
  for (const auto* p : progress) {
    EXPECT_EQ(p->TotalFrames, 30);
    EXPECT_EQ(p->BarHeights.size(), 64u);
  }
  ASSERT_EQ(rec.all<ui::AnalysisComplete>().size(), 1u);
  ASSERT_EQ(rec.all<ui::RenderComplete>().size(), 1u);
  EXPECT_FALSE(rec.all<ui::RenderComplete>()[0]->Err.has_value());

  // Order: pass-1 progress, its completion, pass 2, one completion last.
  size_t analysisDone = 0;
  for (size_t i = 0; i < rec.msgs.size(); ++i) {
    if (rec.msgs[i].Is<ui::AnalysisComplete>()) analysisDone = i;
  }
  // With N progress messages at indices 0 to N - 1, the completion must sit at index N; a pass-2
  // message posted early would push it further back.
  EXPECT_EQ(analysisDone, progress.size());
  EXPECT_TRUE(rec.msgs.back().Is<ui::RenderComplete>());
  // Pass 2 must render as many frames as pass 1 counted, which is the measured count and not the
  // estimate.
  EXPECT_EQ(rec.all<ui::RenderComplete>()[0]->TotalFrames, progress.back()->Frame);
}

TEST_F(PipelineTest, PassOneFailureQuitsTheViewAndComesBack) {
  const std::string input = dir_.File("not-audio.wav");
  std::FILE* f = std::fopen(input.c_str(), "wb");
  std::fputs("plainly not audio", f);
  std::fclose(f);
  Recorded rec;
  // The config is a temporary that lives until the call returns, although the preparation thread
  // refers to it. That is long enough: the future from std::async waits in its destructor, and on
  // this path it is destroyed before the function returns.
  const workerResult res =
      runAnalysisAndPass2(rec.poster(), config(input, dir_.File("out.mp4")), 0, {}, base::Now());
  ASSERT_TRUE(res.analysis.has_value());
  EXPECT_THAT(res.analysis->Text(), StartsWith("failed to open audio: "));
  ASSERT_FALSE(rec.msgs.empty());
  EXPECT_TRUE(rec.msgs.back().Is<tui::QuitMsg>());
  EXPECT_TRUE(rec.all<ui::RenderComplete>().empty());
}

// The input is good, so pass 1 succeeds and the unusable output name fails only when the encoder
// is set up. The error must then appear once, in the completion message, or generateVideo would
// print it a second time.
TEST_F(PipelineTest, PassTwoFailureStaysOutOfTheHandOff) {
  const std::string input = writeTone("in.wav", 44100);
  Recorded rec;
  const workerResult res = runAnalysisAndPass2(
      rec.poster(), config(input, dir_.File("out.unknownformat")), 0, {}, base::Now());
  EXPECT_FALSE(res.analysis.has_value());
  EXPECT_FALSE(res.unreported.has_value()) << "the view took the failure";
  ASSERT_EQ(rec.all<ui::RenderComplete>().size(), 1u);
  ASSERT_TRUE(rec.all<ui::RenderComplete>()[0]->Err.has_value());
  EXPECT_THAT(rec.all<ui::RenderComplete>()[0]->Err->Text(), StartsWith("initialising encoder: "));
}

// The live view's loop on a pipe instead of a terminal, with the worker of startPasses.
class HandOffTest : public PipelineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(keys_), 0);
    devNull_ = open("/dev/null", O_WRONLY);
    ASSERT_GE(devNull_, 0);
  }
  void TearDown() override {
    close(keys_[0]);
    close(keys_[1]);
    close(devNull_);
  }
  // Output is discarded and keys come from the pipe. Nothing is written to the pipe, but its write
  // end stays open until TearDown, so the loop sees neither a key nor an end of input.
  tui::Options options() const {
    tui::Options o;
    o.output = devNull_;
    o.input = keys_[0];
    o.catchSignals = false;
    return o;
  }
  // -1 is no valid descriptor, so when SetUp stops early, TearDown's close of an unopened one
  // merely fails.
  int keys_[2] = {-1, -1};
  int devNull_ = -1;
};

// The view quits on its own two seconds after the completion.
TEST_F(HandOffTest, SuccessfulRunEndsTheViewWithASummary) {
  const runConfig cfg = config(writeTone("in.wav", 20000), dir_.File("out.mp4"));
  progressProgram program(ui::NewModel(true), options());
  passes work = startPasses(program, cfg, 13, std::chrono::milliseconds(2), base::Now());
  auto model = program.Run();
  ASSERT_TRUE(model.has_value()) << model.error().Text();
  EXPECT_FALSE(model->RenderError().has_value());
  EXPECT_FALSE(model->Interrupted());
  EXPECT_THAT(model->CompletionSummary(), HasSubstr("Encoding Complete!"));
  // get() blocks until the worker has stored its result, which is its last step, so the join after
  // it is short.
  const auto result = work.result.get();
  work.worker.join();
  EXPECT_FALSE(result.analysis.has_value());
  EXPECT_FALSE(result.unreported.has_value());
}

// Passing an estimate directly skips estimateAnalysisFrames, which would have refused the missing
// file before any worker started. The view ends on the worker's quit message with nothing to show,
// so the hand-off is the only place the error survives.
TEST_F(HandOffTest, PassOneFailureEndsTheViewAndFillsTheHandOff) {
  const runConfig cfg = config(dir_.File("missing.wav"), dir_.File("out.mp4"));
  progressProgram program(ui::NewModel(true), options());
  passes work = startPasses(program, cfg, 0, {}, base::Now());
  auto model = program.Run();
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->CompletionSummary(), "");
  EXPECT_FALSE(model->Interrupted());
  const auto result = work.result.get();
  work.worker.join();
  ASSERT_TRUE(result.analysis.has_value());
  EXPECT_THAT(result.analysis->Text(), StartsWith("failed to open audio: "));
}

// The worker's life when the view does not end normally. The worker of these runs is still busy
// when the view gives up: it must neither hold the run up nor reach std::terminate.
class WorkerLifeDeathTest : public PipelineTest {
 protected:
  // The threadsafe style runs the test binary again for the child instead of continuing from a
  // bare fork, which matters because the code under test starts threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WorkerLifeDeathTest, AViewThatFailsOrThrowsEndsTheRunWithStatusOne) {
  struct Case {
    const char* name;
    ViewRunner view;
    const char* error;
  };
  const Case cases[] = {
      {"loop fails",
       [](progressProgram&) -> base::Result<ui::Model> {
         return base::Fail(base::Error::New("writing to the terminal: Broken pipe"));
       },
       "running UI: writing to the terminal: Broken pipe"},
      {"loop throws",
       [](progressProgram&) -> base::Result<ui::Model> { throw std::runtime_error("view failed"); },
       "running UI: view failed"},
  };
  const runConfig cfg = config(writeTone("in.wav", 20000), dir_.File("out.mp4"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain return of 1 would fail this check: the process itself has to end inside the call,
    // which shows that the worker was left behind. The message is matched against the child's
    // stderr.
    EXPECT_EXIT(runPassesUnderView(cfg, 13, {}, base::Now(), c.view), ::testing::ExitedWithCode(1),
                c.error);
  }
}

// Whatever else escapes the view passes on, but only once the worker is joined: it has run both
// passes to the end with its posts dropped, so the video is a whole file.
TEST_F(WorkerLifeDeathTest, AnythingElseThatEscapesTheViewWaitsForTheWorker) {
  // Not derived from std::exception, so runViewCatching lets it through. Unwinding then destroys
  // the program before `work`, whose jthread joins the worker.
  struct notAStdException {};
  const std::string out = dir_.File("out.mp4");
  const runConfig cfg = config(writeTone("in.wav", 20000), out);
  EXPECT_THROW(runPassesUnderView(
                   cfg, 13, {}, base::Now(),
                   [](progressProgram&) -> base::Result<ui::Model> { throw notAStdException{}; }),
               notAStdException);
  const auto streams = testsupport::ProbeStreams(out);
  ASSERT_EQ(streams.size(), 2u) << "the video was not finished";
  EXPECT_EQ(streams[0].at("codec_name"), "h264");
  // 20000 samples are 13 whole hops of 1470 and 890 samples over. The estimate drops that
  // remainder, but the passes render it as a frame of its own, hence 14 here against the 13 passed
  // in.
  EXPECT_EQ(streams[0].at("nb_read_frames"), "14");  // every frame pass 1 counted
}

// printFinalModel on the ways a view can end.
class PrintFinalModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    err_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(out_);
    std::fclose(err_);
  }
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

TEST_F(PrintFinalModelTest, SuccessPrintsWarningsThenSummary) {
  ui::Model model = ui::NewModel(true);
  ui::RenderComplete done;
  done.OutputFile = "out.mp4";
  done.TotalFrames = 30;
  done.AssetWarnings = {"first warning", "second warning"};
  model.Update(std::move(done));
  auto outcome = printFinalModel(model, out_, err_);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->interrupted);
  EXPECT_TRUE(outcome->summary.has_value());
  EXPECT_EQ(style::StripAnsi(testsupport::ReadAll(err_)),
            "Warning: first warning\nWarning: second warning\n");
  EXPECT_EQ(testsupport::ReadAll(out_), model.CompletionSummary() + "\n");
}

// A summary that cannot be written comes back as the failed write, after the warnings.
TEST_F(PrintFinalModelTest, SummaryThatCannotBeWrittenIsReturned) {
  struct Case {
    const char* name;
    testsupport::Unwritable kind;
    const char* error;
  };
  const testsupport::IgnoreSigpipe ignoreSigpipe;
  for (const Case& c : {Case{"full", testsupport::Unwritable::kFull,
                             "writing to standard output: No space left on device"},
                        Case{"closed", testsupport::Unwritable::kClosed,
                             "writing to standard output: Bad file descriptor"},
                        Case{"broken pipe", testsupport::Unwritable::kBrokenPipe,
                             "writing to standard output: Broken pipe"}}) {
    SCOPED_TRACE(c.name);
    std::FILE* out = testsupport::OpenUnwritable(c.kind);
    ASSERT_NE(out, nullptr);
    std::FILE* err = std::tmpfile();
    ui::Model model = ui::NewModel(true);
    ui::RenderComplete done;
    done.OutputFile = "out.mp4";
    done.TotalFrames = 30;
    done.AssetWarnings = {"a warning"};
    model.Update(std::move(done));
    base::Result<finalOutcome> outcome;
    EXPECT_NO_THROW(outcome = printFinalModel(model, out, err));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->interrupted);
    ASSERT_FALSE(outcome->summary.has_value());
    EXPECT_EQ(outcome->summary.error().Text(), c.error);
    EXPECT_EQ(style::StripAnsi(testsupport::ReadAll(err)), "Warning: a warning\n")
        << "the caller reports the failure";
    std::fclose(out);
    std::fclose(err);
  }
}

TEST_F(PrintFinalModelTest, FailedCompletionReturnsItsErrorAfterTheWarnings) {
  ui::Model model = ui::NewModel(true);
  ui::RenderComplete failed;
  failed.AssetWarnings = {"could not load embedded font, rendering without centre text: x"};
  failed.Err = base::Error::New("encoding frame 0: boom");
  model.Update(std::move(failed));
  auto result = printFinalModel(model, out_, err_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "encoding frame 0: boom");
  EXPECT_EQ(style::StripAnsi(testsupport::ReadAll(err_)),
            "Warning: could not load embedded font, rendering without centre text: x\n");
  EXPECT_EQ(testsupport::ReadAll(out_), "");
}

TEST_F(PrintFinalModelTest, EndsWithoutCompletionPrintNothing) {
  ui::Model quitByKey = ui::NewModel(false);
  quitByKey.Update(tui::KeyMsg{"q"});
  auto interrupted = printFinalModel(quitByKey, out_, err_);
  ASSERT_TRUE(interrupted.has_value());
  EXPECT_TRUE(interrupted->interrupted);
  EXPECT_TRUE(interrupted->summary.has_value());

  ui::Model endedOtherwise = ui::NewModel(false);
  auto notInterrupted = printFinalModel(endedOtherwise, out_, err_);
  ASSERT_TRUE(notInterrupted.has_value());
  EXPECT_FALSE(notInterrupted->interrupted);
  EXPECT_TRUE(notInterrupted->summary.has_value());

  EXPECT_EQ(testsupport::ReadAll(out_), "");
  EXPECT_EQ(testsupport::ReadAll(err_), "");
}

}  // namespace
}  // namespace cmd
