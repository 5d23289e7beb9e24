/*
 * Builds an ffmpeg shell command from an argument list, quoting each argument, and runs it in one
 * of two ways. std::system serves when only the exit status matters; popen serves when the decoded
 * audio is read back from ffmpeg's standard output.
 */
#include "tests/support/ffmpeg_cli.h"

#include "tests/support/ffprobe.h"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

std::string commandLine(const std::vector<std::string>& args) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y";
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  return cmd;
}

}  // namespace

int RunFFmpeg(const std::vector<std::string>& args) {
  const int rc = std::system(commandLine(args).c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::vector<double> DecodeMonoF64(const std::string& path) {
  const std::string cmd = commandLine({"-i", path, "-ac", "1", "-f", "f64le", "-"});
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run ffmpeg");
  std::vector<char> bytes;
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  const int rc = pclose(p);
  // Checked before the bytes are used, so a decode that breaks off midway throws instead of
  // returning a short list.
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) throw std::runtime_error("ffmpeg failed on " + path);
  // Integer division drops an incomplete last sample: 20 bytes give 2 doubles.
  std::vector<double> out(bytes.size() / sizeof(double));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
  return out;
}

}  // namespace testsupport
