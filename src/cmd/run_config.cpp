#include "cmd/run_config.h"

#include <cerrno>
#include <charconv>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "base/quote.h"
#include "cli/cli.h"
#include "cmd/interrupts.h"
#include "cmd/pipeline.h"
#include "cmd/thumbnail_path.h"
#include "encoder/encoder.h"

namespace cmd {

namespace {

constexpr std::string_view kDescription = "Spin your podcast .wav into a groovy MP4 visualiser.";

// A whole base-10 integer with an optional sign; nullopt for anything else or out of range.
struct intParse {
  std::optional<int64_t> value;
  bool outOfRange = false;
};
intParse parseBase10(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars takes a minus sign itself but never a plus; refuse "+-1".
  if (digits.empty() || (digits.size() < text.size() && digits.front() == '-')) return {};
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  if (ec == std::errc::result_out_of_range) return {std::nullopt, true};
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return {};
  return {v, false};
}

// CLI11 reads integers in base 0 and clamps; this keeps them base-10 and range-checked.
CLI::Validator base10Int64() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        intParse p = parseBase10(s);
        if (p.value) return {};
        if (p.outOfRange) return fmt::format("value {} is out of range", base::Quote(s));
        return fmt::format("value {} is not a base-10 integer", base::Quote(s));
      },
      "");
}

// Whether both paths name one existing file (any names, links included).
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The run writes the thumbnail and then the video; neither may land on a file the run reads
// (the audio, the pictures), and the thumbnail may not land on the video.
base::Status validateOutputPaths(const cliOptions& opts) {
  struct input {
    std::string_view label;
    const std::string& path;
  };
  const input inputs[] = {{"input file", opts.Input},
                          {"background image", opts.BackgroundImage},
                          {"thumbnail image", opts.ThumbnailImage}};
  for (const auto& in : inputs) {
    if (!in.path.empty() && sameFile(opts.Output, in.path)) {
      return base::Fail(
          base::Errorf("output file {} is the {}", base::Quote(opts.Output), in.label));
    }
  }
  const std::string thumb = thumbnailOutputPath(opts.Output);
  if (thumb == opts.Output || sameFile(thumb, opts.Output)) {
    return base::Fail(base::Errorf(
        "thumbnail {} would overwrite the output file; give the output another extension",
        base::Quote(thumb)));
  }
  for (const auto& in : inputs) {
    if (!in.path.empty() && sameFile(thumb, in.path)) {
      return base::Fail(
          base::Errorf("thumbnail {} would overwrite the {}", base::Quote(thumb), in.label));
    }
  }
  return base::Ok();
}

// The container follows the name alone. Pass 2 would refuse a name that picks none, or a
// container that cannot store H.264 and AAC, only after pass 1 and the thumbnail.
base::Status validateOutputFormat(const std::string& output) {
  constexpr std::string_view kSuggestion = "use .mp4, .mkv or .mov";
  auto format = encoder::GuessOutputFormat(output);
  if (!format) {
    return base::Fail(base::Wrap("no container format for output file {} ({}): {}",
                                 base::Quote(output), kSuggestion, format.error()));
  }
  if (auto s = encoder::CheckOutputCodecs(*format); !s) {
    return base::Fail(
        base::Wrap("output file {}: {} ({})", base::Quote(output), s.error(), kSuggestion));
  }
  return base::Ok();
}

// An output that is already there must be a regular file (or a link to one): opening a pipe
// blocks until a reader comes, a device or a socket takes the bytes elsewhere, and a directory
// cannot be written. A path that cannot be examined is left to the open, which reports it.
base::Status validateRegularIfPresent(std::string_view label, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return base::Ok();
  return base::Fail(base::Errorf("{} is not a regular file: {}", label, path));
}

// CLI11 reads "--name=" as a missing value and takes the next argument instead; an empty value
// after "=" is meant as the empty text, so hand it over as a separate empty argument. Only for
// options that take a value: a switch or an unknown option keeps its "=" and CLI11 judges it
// as written.
std::vector<std::string> splitEmptyValues(std::span<const char* const> args,
                                          const std::function<bool(std::string_view)>& takesValue) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (i > 0 && !optionsEnded && a == "--") optionsEnded = true;
    if (i > 0 && !optionsEnded && a.size() > 3 && a.starts_with("--") &&
        a.find('=') == a.size() - 1 && takesValue(a.substr(0, a.size() - 1))) {
      out.emplace_back(a.substr(0, a.size() - 1));
      out.emplace_back();
      continue;
    }
    out.emplace_back(a);
  }
  return out;
}

// The parser's message for the error line. CLI11 puts an option's type name between "required"
// and "missing"; these options have none, which would leave two blanks.
std::string parseErrorText(const CLI::ParseError& e) {
  std::string text = e.what();
  constexpr std::string_view kGap = " required  missing";
  if (const size_t at = text.find(kGap); at != std::string::npos) {
    text.replace(at, kGap.size(), " required missing");
  }
  return text;
}

struct parser {
  CLI::App app{std::string(kDescription), std::string(kProgramName)};
  std::string episode;
  std::string channels = "1";
  CLI::Option* episodeOpt = nullptr;

  explicit parser(cliOptions& o) {
    app.formatter(std::make_shared<cli::StyledHelpPrinter>());
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("input", o.Input, "Input WAV file")->type_name("");
    app.add_option("output", o.Output, "Output MP4 file")->type_name("");
    episodeOpt =
        app.add_option("--episode", episode, "Episode number (omitted from output when not set)")
            ->type_name("")
            ->check(base10Int64());
    app.add_option("--title", o.Title, "Podcast title")->type_name("")->default_str(o.Title);
    app.add_option("--channels", channels, "Audio channels in MP4: 1 (mono) or 2 (stereo)")
        ->type_name("")
        ->check(base10Int64())
        ->default_str(channels);
    app.add_option("--bar-color", o.BarColor, "Bar color in hex format (e.g., #A40000 or A40000)")
        ->type_name("");
    app.add_option("--text-color", o.TextColor,
                   "Text color in hex format (e.g., #F8B31D or F8B31D)")
        ->type_name("");
    app.add_option("--background-image", o.BackgroundImage,
                   "Path to custom background image (PNG, 1280x720)")
        ->type_name("");
    app.add_option("--thumbnail-image", o.ThumbnailImage,
                   "Path to custom thumbnail image (PNG, 1280x720)")
        ->type_name("");
    app.add_flag("--no-preview", o.NoPreview, "Disable video preview during encoding");
    app.add_option("--encoder", o.Encoder,
                   "Video encoder: auto, nvenc, qsv, vaapi, vulkan, software")
        ->type_name("")
        ->default_str(o.Encoder);
    app.add_flag("--version", o.Version, "Show version information");
    app.add_flag("--probe", o.Probe, "Probe and display available hardware encoders");
  }

  // After a successful parse: the integers, which the validator has already checked.
  void finish(cliOptions& o) const {
    if (episodeOpt->count() > 0) o.Episode = parseBase10(episode).value;
    o.Channels = parseBase10(channels).value.value_or(1);
  }
};

}  // namespace

base::Result<struct stat> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::ErrnoError(errno, "stat {}", path));
  return st;
}

base::Status validateExistingPath(std::string_view label, const std::string& path,
                                  const StatQuery& stat) {
  auto st = stat(path);
  if (st) return base::Ok();
  const auto* sys = base::As<base::ErrnoErrorNode>(st.error());
  if (sys != nullptr && sys->Errno() == ENOENT) {
    return base::Fail(base::Errorf("{} does not exist: {}", label, path));
  }
  return base::Fail(base::Wrap("checking {} {}: {}", label, base::Quote(path), st.error()));
}

base::Status validateRegularFile(std::string_view label, const std::string& path,
                                 const StatQuery& stat) {
  if (auto s = validateExistingPath(label, path, stat); !s) return s;
  auto st = stat(path);
  if (!st)
    return base::Fail(base::Wrap("checking {} {}: {}", label, base::Quote(path), st.error()));
  if (!S_ISREG(st->st_mode)) {
    return base::Fail(base::Errorf("{} is not a regular file: {}", label, path));
  }
  return base::Ok();
}

base::Result<encoder::HWAccelType> parseEncoderFlag(std::string_view value) {
  if (auto type = encoder::HWAccelTypeForCLIName(value)) return *type;
  const auto names = encoder::ValidCLIEncoderNames();
  return base::Fail(
      base::Errorf("invalid --encoder value: {} (must be {})", value, formatEncoderNames(names)));
}

std::string formatEncoderNames(std::span<const std::string> names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    out += names[i];
    out += ", ";
  }
  out += "or ";
  out += names.back();
  return out;
}

base::Status validateRequestedEncoder(std::string_view value, std::string_view type,
                                      const DetectFunc& detect) {
  if (type == encoder::kHWAccelAuto || type == encoder::kHWAccelNone) return base::Ok();
  const std::vector<encoder::HWEncoder> encoders = detect();
  if (encoder::SelectBestEncoderFrom(encoders, type)) return base::Ok();
  std::string available;
  for (const auto& e : encoders) {
    if (!e.Available) continue;
    if (!available.empty()) available += ", ";
    available += e.Type;
  }
  if (!available.empty()) {
    return base::Fail(
        base::Errorf("requested encoder '{}' is not available. Available hardware encoders: {}",
                     value, available));
  }
  return base::Fail(
      base::Errorf("requested encoder '{}' is not available. No hardware encoders detected; use "
                   "--encoder=software",
                   value));
}

base::Status setRuntimeColor(config::OptionalColor& color, std::string_view flag,
                             std::string_view value) {
  if (value.empty()) return base::Ok();
  auto rgb = config::ParseHexColor(value);
  if (!rgb) return base::Fail(base::Wrap("invalid --{}: {}", flag, rgb.error()));
  color = config::OptionalColor{rgb->R, rgb->G, rgb->B, true};
  return base::Ok();
}

base::Result<config::RuntimeConfig> newRuntimeConfig(const cliOptions& opts) {
  config::RuntimeConfig rc;
  if (auto s = setRuntimeColor(rc.BarColor, "bar-color", opts.BarColor); !s) {
    return base::Fail(s.error());
  }
  if (auto s = setRuntimeColor(rc.TextColor, "text-color", opts.TextColor); !s) {
    return base::Fail(s.error());
  }
  if (!opts.BackgroundImage.empty()) {
    if (auto s = validateExistingPath("background image", opts.BackgroundImage, statPath); !s) {
      return base::Fail(s.error());
    }
    rc.BackgroundImagePath = opts.BackgroundImage;
  }
  if (!opts.ThumbnailImage.empty()) {
    if (auto s = validateExistingPath("thumbnail image", opts.ThumbnailImage, statPath); !s) {
      return base::Fail(s.error());
    }
    rc.ThumbnailImagePath = opts.ThumbnailImage;
  }
  return rc;
}

base::Result<runConfig> newRunConfig(const cliOptions& opts, const DetectFunc& detect) {
  if (opts.Input.empty() || opts.Output.empty()) {
    return base::Fail(base::Error::New("<input> and <output> are required"));
  }
  if (auto s = validateRegularFile("input file", opts.Input, statPath); !s) {
    return base::Fail(s.error());
  }
  if (opts.Channels != 1 && opts.Channels != 2) {
    return base::Fail(base::Errorf("invalid channels value: {} (must be 1 or 2)", opts.Channels));
  }
  auto hwAccel = parseEncoderFlag(opts.Encoder);
  if (!hwAccel) return base::Fail(hwAccel.error());
  if (auto s = validateRequestedEncoder(opts.Encoder, *hwAccel, detect); !s) {
    return base::Fail(s.error());
  }
  auto rc = newRuntimeConfig(opts);
  if (!rc) return base::Fail(rc.error());
  if (auto s = validateOutputPaths(opts); !s) return base::Fail(s.error());
  if (auto s = validateOutputFormat(opts.Output); !s) return base::Fail(s.error());
  if (auto s = validateRegularIfPresent("output file", opts.Output); !s) {
    return base::Fail(s.error());
  }
  if (auto s = validateRegularIfPresent("thumbnail", thumbnailOutputPath(opts.Output)); !s) {
    return base::Fail(s.error());
  }

  runConfig cfg;
  cfg.inputFile = opts.Input;
  cfg.outputFile = opts.Output;
  cfg.channels = static_cast<int>(opts.Channels);
  cfg.noPreview = opts.NoPreview;
  cfg.hwAccel = *hwAccel;
  cfg.runtimeConfig = std::move(*rc);
  cfg.meta = renderer::PodcastMeta{opts.Title, opts.Episode};
  return cfg;
}

base::Status probeHardwareEncoders(std::FILE* out, const DetectFunc& detect) {
  std::vector<cli::EncoderInfo> infos;
  for (const auto& e : detect()) infos.push_back({e.Name, e.Description, e.Available});
  return cli::PrintHardwareProbe(infos, out);
}

namespace {

// The status of a mode that ends as soon as its output is written: a failed write of
// standard output is reported (a broken pipe quietly) and turns success into 1; a status that
// already says what went wrong (a command line that does not parse) stays.
int afterWriting(const base::Status& written, int status, std::FILE* err) {
  if (written) return status;
  cli::PrintOutputError(written.error(), err);
  return status == 0 ? 1 : status;
}

}  // namespace

int Run(std::span<const char* const> args, const commandEnv& env) {
  const DetectFunc detect = env.detect ? env.detect : DetectFunc(encoder::DetectHWEncoders);
  cliOptions opts;
  parser p(opts);
  const std::vector<std::string> words = splitEmptyValues(args, [&p](std::string_view name) {
    const CLI::Option* opt = p.app.get_option_no_throw(std::string(name));
    return opt != nullptr && opt->get_expected_max() > 0;
  });
  std::vector<const char*> argv;
  argv.reserve(words.size());
  for (const auto& w : words) argv.push_back(w.c_str());
  try {
    // CLI11 reads the arguments after the program's own name.
    p.app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    return afterWriting(cli::PrintHelp(p.app, env.out), 0, env.err);
  } catch (const CLI::ParseError& e) {
    // The usage and its blank line are out before the message, in one write. When they cannot
    // be written, that failure is named first and the parse error's line and status still
    // follow: the command line is what the user has to mend.
    const base::Status usage = cli::Write(env.out, cli::HelpText(p.app) + "\n");
    if (!usage) cli::PrintOutputError(usage.error(), env.err);
    cli::PrintParseError(kProgramName, parseErrorText(e), env.err);
    return kParseErrorStatus;
  }
  p.finish(opts);

  if (opts.Version) return afterWriting(cli::PrintVersion(kVersion, env.out), 0, env.err);
  if (opts.Probe) return afterWriting(probeHardwareEncoders(env.out, detect), 0, env.err);
  if (opts.Input.empty() && opts.Output.empty()) {
    return afterWriting(cli::PrintHelp(p.app, env.out), 0, env.err);
  }
  // From here on SIGINT and SIGTERM wait for the live view, which acts on them.
  const interruptHold held;
  auto cfg = newRunConfig(opts, detect);
  if (!cfg) {
    cli::PrintError(cfg.error().Text(), env.err);
    return 1;
  }
  std::fflush(env.out);
  return env.generate ? env.generate(*cfg) : generateVideo(*cfg);
}

}  // namespace cmd
