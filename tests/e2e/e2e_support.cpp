#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/wav.h"

extern char** environ;

namespace e2e {
namespace {

std::atomic<int> counter{0};

std::string uniqueName(const std::string& stem) {
  // The process id keeps test binaries running side by side apart, and the counter separates names
  // within one binary, as in "proc-1234-0" and then "proc-1234-1".
  return fmt::format("{}-{}-{}", stem, getpid(), counter.fetch_add(1));
}

}  // namespace

const std::string& ProgramPath() {
  static const std::string path = ORVANE_E2E_PROGRAM;
  return path;
}
const std::string& FfmpegPath() {
  static const std::string path = ORVANE_E2E_FFMPEG;
  return path;
}
const std::string& FfprobePath() {
  static const std::string path = ORVANE_E2E_FFPROBE;
  return path;
}
const std::string& TmuxPath() {
  static const std::string path = ORVANE_E2E_TMUX;
  return path;
}
const std::string& SetprivPath() {
  static const std::string path = ORVANE_E2E_SETPRIV;
  return path;
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

Process::Process(const std::vector<std::string>& argv, const std::string& dir) {
  const std::string stem = (std::filesystem::path(dir) / uniqueName("proc")).string();
  outPath_ = stem + ".out";
  errPath_ = stem + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // File actions run in the order they were added. The change of directory comes after the opens,
  // so a relative `dir` in the capture paths is still resolved from the parent's directory.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // There is no PATH search here, so argv[0] must be a path. The error number is the return value,
  // which is why strerror gets rc and not errno.
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
  }
}

Process::~Process() {
  // A child that was already reaped is left alone, since its id may belong to another process by
  // now. One still unreaped is killed and waited for, so that no zombie stays behind.
  if (pid_ > 0 && !rawStatus_) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
}

void Process::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

bool Process::Running() {
  if (pid_ <= 0 || rawStatus_) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    // A child can be reaped only once, so the status is kept here for Wait and for later calls,
    // which then return early.
    rawStatus_ = st;
    return false;
  }
  return true;
}

std::string Process::OutSoFar() const { return ReadFile(outPath_); }

Exit Process::Wait(std::chrono::milliseconds guard) {
  Exit e;
  // After a failed start the default Exit goes back; its status of -1 makes Exited(0) false.
  if (pid_ <= 0) return e;
  if (!WaitFor([&] { return !Running(); }, guard)) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    rawStatus_ = st;
    e.timedOut = true;
  }
  // The status is set on both paths: by Running when it reaped the child, or by the blocking
  // waitpid after the kill.
  const int st = *rawStatus_;
  if (WIFEXITED(st)) e.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
  e.out = ReadFile(outPath_);
  e.err = ReadFile(errPath_);
  return e;
}

Exit Run(const std::vector<std::string>& argv, const std::string& dir,
         std::chrono::milliseconds guard) {
  Process p(argv, dir);
  return p.Wait(guard);
}

Exit RunProgram(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, dir);
}

void Ffmpeg(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv{FfmpegPath(), "-nostdin", "-hide_banner", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Exit e = Run(argv, dir);
  // The assertion returns from this function only. Callers carry on after a failure and must cope
  // with an output file that does not exist.
  ASSERT_TRUE(e.Exited(0)) << "ffmpeg failed: " << e.err;
}

ProbeInfo Probe(const std::string& path, const std::string& dir, bool countFrames) {
  std::vector<std::string> argv{FfprobePath(),   "-v",  "error", "-show_format",
                                "-show_streams", "-of", "flat"};
  if (countFrames) argv.push_back("-count_frames");
  argv.push_back(path);
  const Exit e = Run(argv, dir);
  ProbeInfo info;
  if (!e.Exited(0)) return info;
  std::istringstream lines(e.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first '=', so a value may contain more of them:
    // streams.stream.0.codec_name="h264" becomes that key with the value h264.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    info[line.substr(0, eq)] = value;
  }
  return info;
}

std::string StreamField(const ProbeInfo& info, int stream, const std::string& key) {
  const auto it = info.find(fmt::format("streams.stream.{}.{}", stream, key));
  return it == info.end() ? std::string() : it->second;
}

std::string DecodeErrors(const std::string& path, const std::string& dir) {
  const Exit e = Run({FfmpegPath(), "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, dir);
  // The prefix keeps the result non-empty even if ffmpeg failed without printing anything.
  if (!e.Exited(0)) return "ffmpeg exited badly: " + e.err;
  return e.err;
}

int64_t DecodedSampleCount(const std::string& path, const std::string& dir) {
  const std::string raw = (std::filesystem::path(dir) / uniqueName("decoded")).string() + ".f64";
  Ffmpeg({"-i", path, "-map", "0:a:0", "-ac", "1", "-f", "f64le", raw}, dir);
  const int64_t bytes = FileSize(raw);
  std::filesystem::remove(raw);
  // Raw f64le has no header and mono has one 8-byte value per sample, so 705600 bytes are 88200
  // samples.
  return bytes < 0 ? -1 : bytes / 8;
}

std::string ExtractFrame(const std::string& path, int index, const std::string& dir) {
  const std::string png = (std::filesystem::path(dir) / uniqueName("frame")).string() + ".png";
  // The backslash keeps the filter parser from taking the comma inside eq() as the start of
  // another filter. Frame numbers count from 0.
  Ffmpeg({"-i", path, "-vf", fmt::format("select=eq(n\\,{})", index), "-frames:v", "1", "-pix_fmt",
          "rgb24", png},
         dir);
  return png;
}

int64_t ExpectedFrames(int64_t samples, int rate) {
  if (samples <= 0) return 0;
  // Frame i's window starts at floor(i × rate ÷ 30): ceil(rest × 30 ÷ rate) hops cover the rest.
  const int64_t rest = samples > 2048 ? samples - 2048 : 0;
  // Adding rate - 1 rounds the division up. For 88200 samples at 44100 Hz, rest is 86152, which
  // gives 59 hops and 60 frames; 1000 samples give just the first frame.
  return 1 + (rest * 30 + rate - 1) / rate;
}

std::vector<double> ToneAndNoise(int rate, int64_t frames, int channels) {
  // The fixed seed gives the same noise on every call, so inputs are repeatable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  std::vector<double> out;
  out.reserve(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t);
    const double v = swell * (0.3 * std::sin(2 * std::numbers::pi * 110 * t) +
                              0.2 * std::sin(2 * std::numbers::pi * 440 * t) +
                              0.1 * std::sin(2 * std::numbers::pi * 1760 * t)) +
                     noise(rng);
    // One value is computed per frame and repeated for each channel, interleaved, so all channels
    // are identical. Its magnitude stays within 0.65.
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

std::string WriteTone(const testsupport::TempDir& dir, double seconds, int rate) {
  const std::string path = dir.File("in.wav");
  const auto frames = static_cast<int64_t>(seconds * rate);
  testsupport::WriteWav16(path, rate, 1, ToneAndNoise(rate, frames, 1));
  return path;
}

std::string StripAnsi(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      // Skips to the final byte of the sequence, and the outer loop then steps past it. In ESC
      // "[31mHi" the scan starts at '3' and stops at 'm', leaving "Hi".
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  // Stripping comes first so that a colour code at the start of a line cannot hide the prefix. An
  // empty prefix returns every line.
  std::istringstream lines(StripAnsi(text));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

Tmux::Tmux(const std::string& dir, int columns, int rows)
    : dir_(dir), socket_(uniqueName("orvane-e2e")), columns_(columns), rows_(rows) {
  const std::filesystem::path d(dir);
  logPath_ = (d / "pane.log").string();
  statusPath_ = (d / "status").string();
  sttyPath_ = (d / "stty").string();
}

Tmux::~Tmux() {
  if (started_) Run({TmuxPath(), "-L", socket_, "kill-server"}, dir_, 10s);
}

std::vector<std::string> Tmux::tmux(const std::vector<std::string>& args) const {
  // The socket name keeps this server apart from the user's own, and /dev/null as configuration
  // keeps personal settings out.
  std::vector<std::string> argv{TmuxPath(), "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void Tmux::Start(const std::vector<std::string>& argv) {
  std::string command;
  for (const auto& a : argv) command += ShellQuote(a) + " ";
  StartLine(command);
}

void Tmux::StartLine(const std::string& command, const std::string& shell) {
  const std::filesystem::path d(dir_);
  const std::string go = (d / "go").string();
  const std::string script = (d / "pane.sh").string();
  {
    std::ofstream s(script);
    s << "cd " << ShellQuote(dir_) << "\n"
      << "while [ ! -e " << ShellQuote(go) << " ]; do sleep 0.02; done\n"
      << command << "\n"
      << "echo $? > " << ShellQuote(statusPath_ + ".tmp") << "\n"
      << "stty -a > " << ShellQuote(sttyPath_) << " 2>&1\n"
      << "mv " << ShellQuote(statusPath_ + ".tmp") << " " << ShellQuote(statusPath_) << "\n"
      << "exec sleep 600\n";
  }
  Exit e = Run(tmux({"new-session", "-d", "-x", std::to_string(columns_), "-y",
                     std::to_string(rows_), shell + " " + ShellQuote(script)}),
               dir_, 20s);
  ASSERT_TRUE(e.Exited(0)) << "tmux new-session: " << e.err;
  // Set before the remaining steps, so the destructor kills the server even if one of them fails.
  started_ = true;
  Run(tmux({"set-option", "-g", "history-limit", "5000"}), dir_, 10s);
  e = Run(tmux({"pipe-pane", "-o", "cat >> " + ShellQuote(logPath_)}), dir_, 10s);
  ASSERT_TRUE(e.Exited(0)) << "tmux pipe-pane: " << e.err;
  // Creating this file releases the script's wait loop, so it must come after pipe-pane or early
  // output would be missing from the log.
  std::ofstream(go).put('\n');
}

// With -l the keys are sent literally, so a word such as "Enter" is typed out, not pressed.
void Tmux::SendKeys(const std::string& keys) { Run(tmux({"send-keys", "-l", keys}), dir_, 10s); }

std::string Tmux::Log() const { return ReadFile(logPath_); }

std::string Tmux::Capture() {
  return Run(tmux({"capture-pane", "-p", "-J", "-S", "-"}), dir_, 10s).out;
}

bool Tmux::AlternateScreenOn() {
  const Exit e = Run(tmux({"display-message", "-p", "#{alternate_on}"}), dir_, 10s);
  // The reply ends in a newline, hence the prefix test. A failed query has no leading "1" and
  // reads as false.
  return e.out.starts_with("1");
}

bool Tmux::CursorVisible() {
  const Exit e = Run(tmux({"display-message", "-p", "#{cursor_flag}"}), dir_, 10s);
  return e.out.starts_with("1");
}

std::optional<int> Tmux::Status() const {
  // The script renames the finished file into place after writing the stty output, so once it
  // exists the number is complete and the terminal settings can be read too.
  if (!Exists(statusPath_)) return std::nullopt;
  return std::stoi(ReadFile(statusPath_));
}

// Terminal helpers: the pane's modes, closing the terminal, processes left behind.

std::optional<uint64_t> Tmux::PaneLocalModes() {
  const Exit tty = Run(tmux({"display-message", "-p", "#{pane_tty}"}), dir_, 10s);
  std::string path = tty.out;
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  if (path.empty()) return std::nullopt;
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios t{};
  const bool ok = tcgetattr(fd, &t) == 0;
  close(fd);
  if (!ok) return std::nullopt;
  return t.c_lflag;
}

void Tmux::Close() {
  Run(tmux({"kill-server"}), dir_, 10s);
  started_ = false;
}

bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

}  // namespace e2e
