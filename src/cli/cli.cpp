#include "cli/cli.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "base/quote.h"
#include "cli/styles.h"
#include "platform/style/profile.h"
#include "theme/theme.h"

namespace cli {
namespace {

constexpr std::string_view kDescription =
    "Spin your podcast .wav into a groovy MP4 visualiser with spring-driven real-time audio "
    "frequencies.";

// Error and warning lines go to standard error, which is not buffered; whatever standard output
// still holds must come first.
// A failure here has nowhere left to go, so it is dropped.
void writeLine(std::FILE* err, std::string_view label, std::string_view message) {
  std::fflush(stdout);
  (void)Write(err, fmt::format("{} {}\n", label, base::EscapeControls(message)));
}

base::Error writeError(std::FILE* out, int err) {
  // A write that failed without saying why is still a failed write.
  if (err == 0) err = EIO;
  const bool isErr = out == stderr || fileno(out) == STDERR_FILENO;
  return base::ErrnoError(err, "writing to {}", isErr ? "standard error" : "standard output");
}

std::string twoColumnTable(const style::Style& first,
                           const std::vector<std::vector<std::string>>& rows) {
  style::Table table = theme::BorderlessTable();
  // Two spaces on either side: the left pair indents the table, the right pair separates the
  // longest name from its help.
  const style::Style nameCell = first.Padding(0, 2, 0, 2);
  table.SetStyleFunc([nameCell](int, int col) { return col == 0 ? nameCell : style::Style(); });
  for (const auto& row : rows) table.Row(row);
  return table.Render();
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An option that accepts no value at all is a switch.
bool isSwitch(const CLI::Option& opt) { return opt.get_expected_max() == 0; }

}  // namespace

base::Status Write(std::FILE* out, std::string_view text) {
  if (out == nullptr || text.empty()) return base::Ok();
  const std::string bytes = style::ForProfile(std::string(text), style::ProfileFor(fileno(out)));
  // The stream's error flag and errno from before say nothing about this write.
  std::clearerr(out);
  errno = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    const int err = errno;
    std::fflush(out);  // drops what the stream still holds of it
    return base::Fail(writeError(out, err));
  }
  return Flush(out);
}

base::Status Flush(std::FILE* out) {
  if (out == nullptr) return base::Ok();
  errno = 0;
  if (std::fflush(out) != 0) return base::Fail(writeError(out, errno));
  return base::Ok();
}

bool IsBrokenPipe(const base::Error& failure) {
  const auto* node = base::As<base::ErrnoErrorNode>(failure);
  return node != nullptr && node->Errno() == EPIPE;
}

void PrintOutputError(const base::Error& failure, std::FILE* err) {
  if (!IsBrokenPipe(failure)) PrintError(failure.Text(), err);
}

std::vector<argument> getArguments(const CLI::App& app) {
  std::vector<argument> rows;
  for (const CLI::Option* opt : app.get_options()) {
    // An option that can also be given by name is left to getFlags, so it is not listed twice; one
    // with an empty group is hidden.
    if (!opt->get_positional() || opt->nonpositional() || opt->get_group().empty()) continue;
    std::string name = "<" + opt->get_name(true) + ">";
    // The dots go on before the brackets, so an optional list reads "[<files> ...]" and a required
    // one "<files> ...".
    if (opt->get_items_expected_max() > 1) name += " ...";
    if (!opt->get_required()) name = "[" + name + "]";
    rows.push_back({std::move(name), opt->get_description()});
  }
  return rows;
}

std::vector<flag> getFlags(const CLI::App& app) {
  std::vector<flag> rows;
  rows.push_back({"-h, --help", "Show context-sensitive help.", ""});
  for (const CLI::Option* opt : app.get_options()) {
    if (!opt->nonpositional() || opt->get_group().empty()) continue;
    const auto& longNames = opt->get_lnames();
    const auto& shortNames = opt->get_snames();
    // The fixed first row already covers help, so the parser's own help option is skipped, as is
    // an option whose first long name is "help".
    if (opt == app.get_help_ptr() || (!longNames.empty() && longNames.front() == "help")) continue;
    std::string names;
    if (!shortNames.empty()) names = "-" + shortNames.front();
    // Only the first short and first long name are shown: "s" and "size" give "-s, --size", while
    // "size" alone gives "--size".
    if (!longNames.empty()) names += (names.empty() ? "--" : ", --") + longNames.front();
    const bool sw = isSwitch(*opt);
    if (!sw && !opt->get_option_text().empty()) names += "=" + upper(opt->get_option_text());
    // A switch gets an empty default even when the parser holds one such as "false", so flagTable
    // adds no note.
    rows.push_back({std::move(names), opt->get_description(), sw ? "" : opt->get_default_str()});
  }
  return rows;
}

std::string argumentTable(const std::vector<argument>& rows) {
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const argument& a : rows) cells.push_back({a.name, a.help});
  return twoColumnTable(argumentNameStyle, cells);
}

std::string flagTable(const std::vector<flag>& rows) {
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const flag& f : rows) {
    std::string help = f.help;
    if (!f.defaultVal.empty()) {
      std::string note = defaultValueStyle.Render("(default: " + f.defaultVal + ")");
      // Without help text the note stands alone, with no leading space.
      help = help.empty() ? note : help + " " + note;
    }
    cells.push_back({f.flags, std::move(help)});
  }
  return twoColumnTable(flagNameStyle, cells);
}

// The name and mode are ignored, so each formatter mode yields the same text; a null app yields an
// empty string.
std::string StyledHelpPrinter::make_help(const CLI::App* app, std::string,
                                         CLI::AppFormatMode) const {
  return app == nullptr ? std::string() : HelpText(*app);
}

std::string HelpText(const CLI::App& app) {
  std::string out;
  out += helpTitleStyle.Render(kProgramTitle);
  out += "\n";
  out += helpDescriptionStyle.Render(kDescription);
  out += "\n";
  out += helpSectionStyle.Render("Usage:");
  out += "\n  ";
  // Only the program name comes from the parser. The positionals in this line are fixed text and
  // do not follow the options declared on `app`, so a change to those needs a change here.
  out += fmt::format("{} [<input> [<output>]] [flags]", app.get_name());
  out += "\n";
  if (std::vector<argument> args = getArguments(app); !args.empty()) {
    out += "\n";
    out += helpSectionStyle.Render("Arguments:");
    out += "\n";
    out += argumentTable(args);
    out += "\n";
  }
  // getFlags puts in the help row unconditionally, so this section is present even for a parser
  // without options. The arguments section above disappears when it has no rows.
  if (std::vector<flag> flags = getFlags(app); !flags.empty()) {
    out += "\n";
    out += helpSectionStyle.Render("Flags:");
    out += "\n";
    out += flagTable(flags);
    out += "\n";
  }
  out += "\n";
  return out;
}

base::Status PrintHelp(const CLI::App& app, std::FILE* out) { return Write(out, HelpText(app)); }

base::Status PrintVersion(std::string_view version, std::FILE* out) {
  std::string text = bannerStyle.Render(kProgramTitle);
  text += "\n";
  text +=
      fmt::format("{} {}\n", dimLabelStyle.Render("Version:"), strongValueStyle.Render(version));
  return Write(out, text);
}

base::Status PrintHardwareProbe(std::span<const EncoderInfo> encoders, std::FILE* out) {
  std::string text = bannerStyle.Render(kProgramTitle);
  text += "\n";
  text += probeHeaderStyle.Render("Hardware Encoder Probe");
  text += "\n";
  for (const EncoderInfo& e : encoders) {
    std::string mark = e.Available ? availableStyle.Render("✓ available")
                                   : errorLabelStyle.Render("✗ not available");
    text += fmt::format("  {} ({}): {}\n", strongValueStyle.Render(e.Description),
                        dimLabelStyle.Render(e.Name), mark);
  }
  text += "\n";
  return Write(out, text);
}

void PrintError(std::string_view message, std::FILE* err) {
  writeLine(err, errorLabelStyle.Render("Error:"), message);
}

void PrintWarning(std::string_view message, std::FILE* err) {
  writeLine(err, warningLabelStyle.Render("Warning:"), message);
}

void PrintParseError(std::string_view program, std::string_view message, std::FILE* err) {
  // The label is left unstyled, unlike those of PrintError and PrintWarning.
  writeLine(err, fmt::format("{}: error:", program), message);
}

}  // namespace cli
