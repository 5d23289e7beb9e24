/*
 * Runs shell commands through popen and collects what they print. ProbeStreams quotes the path,
 * runs ffprobe through RunCommand and turns its key=value text into maps.
 */
#include "tests/support/ffprobe.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>

namespace testsupport {

int RunCommand(const std::string& command, std::string* out, bool mergeStderr) {
  // The redirection binds to the last command only: in "a; b", the errors of a are not captured.
  const std::string cmd = mergeStderr ? command + " 2>&1" : command;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> buf{};
  size_t n = 0;
  // Reads to the end even when `out` is null, so the child never blocks on a full pipe.
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    if (out != nullptr) out->append(buf.data(), n);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& path) {
  std::string q = "'";
  for (char c : path) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& path) {
  std::string out;
  const int rc = RunCommand(
      "ffprobe -v error -count_frames -show_streams -of default=nw=0 " + ShellQuote(path), &out);
  std::vector<std::map<std::string, std::string>> streams;
  if (rc != 0) return streams;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") {
      streams.emplace_back();
    } else if (!streams.empty() && line != "[/STREAM]") {
      // Splits at the first '=', so values may contain more; a repeated key keeps its last value.
      const auto eq = line.find('=');
      if (eq != std::string::npos) streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return streams;
}

}  // namespace testsupport
