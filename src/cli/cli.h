#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Everything the program prints outside the live view. Nothing here throws or ends the process
// when an output is closed or full: the printers of standard output return the failed write, and
// the error and warning lines, having nowhere left to report to, drop theirs.
namespace cli {

// Writes `text` to `out` in one write and flushes it, its styles mapped down to the colour profile
// of the output (style::ProfileFor). A failed write or flush comes back as an errno error,
// "writing to standard output: <the system's text>" ("standard error" when `out` is stderr or
// fd 2; any other stream stands in for standard output).
base::Status Write(std::FILE* out, std::string_view text);

// Flushes `out`, with Write's failure.
base::Status Flush(std::FILE* out);

// Whether a failed write is a broken pipe: the reader has gone (seen only when SIGPIPE is
// ignored, else the signal ends the process first).
bool IsBrokenPipe(const base::Error& failure);

// Reports a failed write of standard output with PrintError, except a broken pipe, which is
// left quiet: nobody reads the output any more and the status says enough.
void PrintOutputError(const base::Error& failure, std::FILE* err = stderr);

// One positional argument of the help.
struct argument {
  std::string name;  // "<input>", "[<input>]", "<files> ..."
  std::string help;
};

// One option of the help.
struct flag {
  std::string flags;  // "-h, --help", "--title", "--size=N"
  std::string help;
  std::string defaultVal;  // empty: no default note
};

// One probed hardware encoder.
struct EncoderInfo {
  std::string Name;  // FFmpeg encoder name, e.g. "h264_nvenc"
  std::string Description;
  bool Available = false;
};

// The styled help as the parser's formatter:
// `app.formatter(std::make_shared<StyledHelpPrinter>())`. It reads from the parser: the program
// name, the positionals in order (a name, required or not, how many values) and the options in
// order (long and short names, help, a default shown when `default_str` is not empty, the option
// text as the placeholder; a flag is a switch and shows neither). Hidden options (no group) and the
// parser's own help option are left out; a fixed "-h, --help" row comes first.
class StyledHelpPrinter : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
};

// The whole help text for `app`, as the printer makes it.
std::string HelpText(const CLI::App& app);
// Writes HelpText in one write.
base::Status PrintHelp(const CLI::App& app, std::FILE* out = stdout);

std::vector<argument> getArguments(const CLI::App& app);
std::vector<flag> getFlags(const CLI::App& app);
std::string argumentTable(const std::vector<argument>& rows);
std::string flagTable(const std::vector<flag>& rows);

// The title, an empty line, then "Version: <version>".
base::Status PrintVersion(std::string_view version, std::FILE* out = stdout);
// The title, the heading between empty lines, one line per encoder, an empty line.
base::Status PrintHardwareProbe(std::span<const EncoderInfo> encoders, std::FILE* out = stdout);
// "Error: <message>" and "Warning: <message>" lines; the message is written unstyled and with
// its control characters escaped (base::EscapeControls), so that a path or other user text in it
// can neither drive the terminal nor break the line. Standard output is flushed first.
void PrintError(std::string_view message, std::FILE* err = stderr);
void PrintWarning(std::string_view message, std::FILE* err = stderr);
// The line for a command line that does not parse: "<program>: error: <message>", escaped and
// ordered after standard output the same way.
void PrintParseError(std::string_view program, std::string_view message, std::FILE* err = stderr);

}  // namespace cli
