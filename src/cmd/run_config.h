#pragma once

// The command line: the parser's option record, the validated run configuration, and the command's
// entry, which answers help, version, probe and the bare command and validates everything else.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/podcast_meta.h"
#include "config/runtime_config.h"
#include "encoder/hw_registry.h"

namespace cmd {

// The program's version, fixed at build time.
inline constexpr std::string_view kVersion = ORVANE_VERSION;
inline constexpr std::string_view kProgramName = "orvane-visualiser";
// The exit status for a command line that does not parse.
inline constexpr int kParseErrorStatus = 80;

// What the parser fills, in the order of the flags in the help.
struct cliOptions {
  std::string Input;
  std::string Output;
  std::optional<int64_t> Episode;
  std::string Title = "Podcast Title";
  int64_t Channels = 1;
  std::string BarColor;
  std::string TextColor;
  std::string BackgroundImage;
  std::string ThumbnailImage;
  bool NoPreview = false;
  std::string Encoder = "auto";
  bool Version = false;
  bool Probe = false;
};

// The validated run settings; made once by newRunConfig and only read afterwards.
struct runConfig {
  std::string inputFile;
  std::string outputFile;
  int channels = 1;  // 1 or 2
  bool noPreview = false;
  encoder::HWAccelType hwAccel;  // "auto", "none", "nvenc", "qsv", "vaapi" or "vulkan"
  config::RuntimeConfig runtimeConfig;
  renderer::PodcastMeta meta;
};

// A file-system status query that follows links.
using StatQuery = std::function<base::Result<struct stat>(const std::string& path)>;
// The ordinary one: stat(2).
base::Result<struct stat> statPath(const std::string& path);

// Probes the hardware encoders (encoder::DetectHWEncoders outside tests).
using DetectFunc = std::function<std::vector<encoder::HWEncoder>()>;

// Passes when `path` exists (a file, a directory or anything else).
base::Status validateExistingPath(std::string_view label, const std::string& path,
                                  const StatQuery& stat);
// Passes when `path` is a regular file or a link to one; the input is read twice, from the
// start each time, which a pipe or a device would not allow.
base::Status validateRegularFile(std::string_view label, const std::string& path,
                                 const StatQuery& stat);
// The family an --encoder value names.
base::Result<encoder::HWAccelType> parseEncoderFlag(std::string_view value);
// "a", "a, or b", "a, b, or c".
std::string formatEncoderNames(std::span<const std::string> names);
// Passes when the requested family can be used; probes only for a named hardware family.
base::Status validateRequestedEncoder(std::string_view value, std::string_view type,
                                      const DetectFunc& detect);
// Fills `color` from a --bar-color/--text-color value; an empty value leaves it unset.
base::Status setRuntimeColor(config::OptionalColor& color, std::string_view flag,
                             std::string_view value);
base::Result<config::RuntimeConfig> newRuntimeConfig(const cliOptions& opts);
base::Result<runConfig> newRunConfig(const cliOptions& opts, const DetectFunc& detect);
// Prints the probe listing of the four hardware encoders; returns the failed write.
base::Status probeHardwareEncoders(std::FILE* out, const DetectFunc& detect);

// Where the command writes and what it calls; tests replace the probe and the run.
struct commandEnv {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  DetectFunc detect;                              // empty: encoder::DetectHWEncoders
  std::function<int(const runConfig&)> generate;  // empty: generateVideo
};

// The whole command on `args` (the program's own name first); returns the exit status.
int Run(std::span<const char* const> args, const commandEnv& env);

}  // namespace cmd
