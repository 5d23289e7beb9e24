#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Helpers for tests that run the built program as a user would: spawning processes with
// their output captured, making inputs with the ffmpeg command, reading results with ffprobe,
// and driving a detached tmux session.
#include "tests/support/ffprobe.h"
#include "tests/support/temp_dir.h"

namespace e2e {

using namespace std::chrono_literals;

const std::string& ProgramPath();
const std::string& FfmpegPath();
const std::string& FfprobePath();
const std::string& TmuxPath();
const std::string& SetprivPath();  // empty when setpriv is not installed

// How a finished process ended.
struct Exit {
  int status = -1;        // exit status when it exited, else -1
  int signal = 0;         // the signal that ended it, else 0
  bool timedOut = false;  // killed by the hang guard
  std::string out;        // standard output
  std::string err;        // standard error

  bool Exited(int want) const { return signal == 0 && !timedOut && status == want; }
};

// A child process whose standard input is /dev/null and whose output goes to files in `dir`.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& dir);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Signal(int sig) const;
  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits for the end, killing the process after `guard` so that a hang fails the test
  // instead of stalling the suite.
  Exit Wait(std::chrono::milliseconds guard = 180s);
  // Everything the process has written to standard output so far.
  std::string OutSoFar() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> rawStatus_;
  std::string outPath_;
  std::string errPath_;
};

// Runs a command to its end.
Exit Run(const std::vector<std::string>& argv, const std::string& dir,
         std::chrono::milliseconds guard = 180s);

// Runs the program with the given arguments.
Exit RunProgram(const std::vector<std::string>& args, const std::string& dir);

// Runs the ffmpeg command (quiet, overwriting) with the given arguments; fails the test on error.
void Ffmpeg(const std::vector<std::string>& args, const std::string& dir);

// ffprobe's view of one file: "streams.stream.<i>.<key>" and "format.<key>" with their values,
// unquoted. Empty when ffprobe cannot read the file.
using ProbeInfo = std::map<std::string, std::string>;
ProbeInfo Probe(const std::string& path, const std::string& dir, bool countFrames);
std::string StreamField(const ProbeInfo& info, int stream, const std::string& key);

// Decodes the whole file with the ffmpeg command and returns its error output (empty for a
// file that decodes cleanly).
std::string DecodeErrors(const std::string& path, const std::string& dir);

// The number of mono samples that FFmpeg decodes from the file's first audio stream.
int64_t DecodedSampleCount(const std::string& path, const std::string& dir);

// Extracts video frame `index` of `path` as an RGB PNG and returns its path.
std::string ExtractFrame(const std::string& path, int index, const std::string& dir);

// Frames that the analysis pass counts for `samples` mono samples at `rate`: the first
// 2048-sample window, then one per (partial) hop, hops being rate / 30 samples on average.
int64_t ExpectedFrames(int64_t samples, int rate);

// A podcast-like test signal: a few tones with a slow swell and a little noise.
std::vector<double> ToneAndNoise(int rate, int64_t frames, int channels);

// Writes `seconds` of ToneAndNoise as a mono 16-bit WAV "in.wav" in `dir`; returns its path.
std::string WriteTone(const testsupport::TempDir& dir, double seconds, int rate = 44100);

// `text` without its terminal escape sequences.
std::string StripAnsi(const std::string& text);

// Lines of `text` that start with `prefix`, escape sequences removed.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

// Polls `done` every few milliseconds until it holds or `guard` passes; returns whether it held.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds guard = 60s);

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
int64_t FileSize(const std::string& path);

// Shell quoting for a single word.
using testsupport::ShellQuote;

// A detached tmux session on a private socket, running a script of ours in a pane of a given
// size. The script waits for Go() so that the pane's output can be logged from the first byte.
class Tmux {
 public:
  Tmux(const std::string& dir, int columns, int rows);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts `argv` in the pane; when it ends, its exit status is written to StatusPath() and
  // the terminal settings to SttyPath(), and the pane stays open.
  void Start(const std::vector<std::string>& argv);
  // The same for a line of shell text, run by the shell command `shell` ("bash -i", say);
  // the status is that of the line.
  void StartLine(const std::string& commandLine, const std::string& shell = "sh");
  void SendKeys(const std::string& keys);
  // Everything written to the pane so far, escape sequences included.
  std::string Log() const;
  // The visible screen and its scroll-back as plain text.
  std::string Capture();
  bool AlternateScreenOn();
  bool CursorVisible();
  std::optional<int> Status() const;
  const std::string& SttyPath() const { return sttyPath_; }

  // The local modes (termios c_lflag: ICANON, ECHO...) of the pane's terminal now.
  std::optional<uint64_t> PaneLocalModes();
  // Closes the terminal, as closing its window does: the server and its panes go away.
  void Close();

 private:
  std::vector<std::string> tmux(const std::vector<std::string>& args) const;

  std::string dir_;
  std::string socket_;
  std::string logPath_;
  std::string statusPath_;
  std::string sttyPath_;
  int columns_;
  int rows_;
  bool started_ = false;
};

// Whether process `pid` has ended (a zombie that no one reaps counts as ended).
bool ProcessGone(pid_t pid);

template <class F>
bool WaitFor(F done, std::chrono::milliseconds guard) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

}  // namespace e2e
