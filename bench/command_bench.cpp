// Start-up costs of the command: the hardware probe (run during validation of a named family and
// again at encoder set-up) and turning a full command line into a run configuration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/run_config.h"
#include "encoder/hw_registry.h"
#include "tests/support/temp_dir.h"

namespace {

// Measures two costs paid before any encoding: detecting hardware encoders, and taking a command
// line through cmd::Run. Detection is called afresh in each iteration. The command-line benchmark
// prepares its files, arguments and environment once, then times only Run, with a small function
// in place of the generate step so that no video is made.
void BM_DetectHWEncoders(benchmark::State& state) {
  for (auto _ : state) {
    auto encoders = encoder::DetectHWEncoders();
    benchmark::DoNotOptimize(encoders);
  }
}
BENCHMARK(BM_DetectHWEncoders);

void BM_CommandLineToRunConfig(benchmark::State& state) {
  testsupport::TempDir dir;
  const std::string input = dir.File("in.wav");
  const std::string picture = dir.File("bg.png");
  std::ofstream(input) << "x";
  std::ofstream(picture) << "x";
  const std::string output = dir.File("out.mp4");
  // The vector holds bare pointers into input, output and picture, so those strings must stay
  // alive and unchanged until the loop ends. One colour has a leading # and the other has none, so
  // both spellings are parsed.
  const std::vector<const char*> args = {"orvane-visualiser",
                                         input.c_str(),
                                         output.c_str(),
                                         "--episode",
                                         "42",
                                         "--title",
                                         "Show",
                                         "--channels",
                                         "2",
                                         "--bar-color",
                                         "#a40000",
                                         "--text-color",
                                         "F8B31D",
                                         "--background-image",
                                         picture.c_str(),
                                         "--encoder",
                                         "software"};
  // Keeps terminal output out of the timing. The environment holds this raw pointer for both
  // streams, so it may be closed only after the last Run.
  std::FILE* sink = std::fopen("/dev/null", "w");
  cmd::commandEnv env;
  env.out = sink;
  env.err = sink;
  // Reads the parsed channel count, so the configuration has to be built before a status can come
  // back: 0 for the two channels asked for above, 1 for anything else.
  env.generate = [](const cmd::runConfig& cfg) { return cfg.channels == 2 ? 0 : 1; };
  for (auto _ : state) {
    int status = cmd::Run(args, env);
    benchmark::DoNotOptimize(status);
  }
  std::fclose(sink);
}
BENCHMARK(BM_CommandLineToRunConfig);

}  // namespace

BENCHMARK_MAIN();
