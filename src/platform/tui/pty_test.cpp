// The loop on a pseudo-terminal that is a child process's controlling terminal, as under a
// shell: job control (a background job must leave the terminal alone, and takes it once it is
// brought to the foreground) and the fatal signals that must not leave the terminal raw.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/style/sgr.h"
#include "platform/tui/program.h"

namespace tui {
namespace {

using namespace std::chrono_literals;

struct Note {
  std::string text;
};

// Logs what reaches it and quits on the key "q" or the note "quit"; `onNote` sees every note.
struct Logger {
  Cmd initCmd;
  std::function<void(const std::string&)> onNote;
  std::vector<std::string> log;

  Cmd Init() { return std::move(initCmd); }
  Cmd Update(Msg msg) {
    if (const auto* k = msg.As<KeyMsg>()) {
      log.push_back("key:" + k->Name);
      if (k->Name == "q") return Quit();
    } else if (const auto* n = msg.As<Note>()) {
      log.push_back(n->text);
      if (onNote) onNote(n->text);
      if (n->text == "quit") return Quit();
    }
    return Cmd();
  }
  tui::View View() const { return {"start", true}; }
};

bool logged(const std::vector<std::string>& log, const std::string& entry) {
  for (const auto& e : log) {
    if (e == entry) return true;
  }
  return false;
}

// Runs the loop on `tty` for input and output, with signals handled as the program does.
base::Result<Logger> runOn(int tty, Logger model) {
  Options o;
  o.input = tty;
  o.output = tty;
  o.catchSignals = true;
  return Program<Logger>(std::move(model), o).Run();
}

constexpr tcflag_t kCooked = ECHO | ICANON | ISIG;

class PtyTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  // Runs `child` in a new session whose controlling terminal is the pty (its foreground is the
  // child's process group) and returns its wait status; what reaches the terminal is kept in
  // screen_. A child that does not end is killed, so a hang fails instead of stalling.
  // With `controlling` false the child's session has no controlling terminal; with
  // `hangUpOnceDrawn` the terminal hangs up (its master side is closed, as when a terminal
  // window closes) once the child has written something to it.
  int RunInSession(const std::function<int(int tty)>& child, bool controlling = true,
                   bool hangUpOnceDrawn = false) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(master_);
      if (setsid() < 0 || (controlling && ioctl(slave_, TIOCSCTTY, 0) != 0)) _exit(100);
      _exit(child(slave_));
    }
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool ended = false;
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    while (!ended) {
      pollfd p{master_, POLLIN, 0};
      if (master_ < 0) {
        poll(nullptr, 0, 20);
      } else if (poll(&p, 1, 20) > 0) {
        readScreen();
      }
      if (hangUpOnceDrawn && master_ >= 0 && !screen_.empty()) {
        close(master_);
        master_ = -1;
      }
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended && std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the child never ended";
        ended = true;
      }
    }
    if (master_ >= 0) {
      readScreen();
      fcntl(master_, F_SETFL, flags);
    }
    return status;
  }

  tcflag_t LocalModes() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t.c_lflag;
  }

  void Type(std::string_view keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  bool ScreenEndsRestored() const { return screen_.ends_with(restored()); }

  static std::string restored() {
    return std::string(style::term::CursorShow()) + std::string(style::term::AltScreenOff());
  }

  int master_ = -1;
  int slave_ = -1;
  std::string screen_;

 private:
  void readScreen() {
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) screen_.append(buf, static_cast<size_t>(n));
  }
};

// The session leader (a shell, say) starts the loop as a job in a process group of its own, in
// the background; with `foregroundLater` it then hands the job the terminal as `fg` does.
// Exit codes: the job's own, 2 when the kernel stopped it.
int runJob(int tty, bool foregroundLater) {
  signal(SIGTTOU, SIG_IGN);  // the leader takes the terminal back from the background
  termios t{};
  tcgetattr(tty, &t);
  t.c_lflag |= TOSTOP;  // a background write stops the writer too
  tcsetattr(tty, TCSANOW, &t);
  int started[2];
  if (pipe(started) != 0) return 101;
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_DFL);
    close(started[0]);
    Logger model;
    model.onNote = [&](const std::string& note) {
      if (note == "started") [[maybe_unused]]
        ssize_t n = write(started[1], "x", 1);
    };
    model.initCmd = foregroundLater
                        ? After(0ms, Note{"started"})
                        : Batch({After(0ms, Note{"started"}), After(50ms, Note{"quit"})});
    auto result = runOn(tty, std::move(model));
    if (!result) _exit(10);
    // In the background the pending key must stay unread; in the foreground it ends the loop.
    _exit(logged(result->log, "key:q") == foregroundLater ? 0 : 11);
  }
  setpgid(job, job);
  close(started[1]);
  // Waits for the job to stop or end; with `untilStarted`, returns -1 once its loop runs.
  auto wait = [&](bool untilStarted) {
    while (true) {
      pollfd p{started[0], POLLIN, 0};
      if (untilStarted && poll(&p, 1, 10) > 0) return -1;
      int status = 0;
      const pid_t got = waitpid(job, &status, (untilStarted ? WNOHANG : 0) | WUNTRACED);
      if (got != job) continue;
      if (WIFSTOPPED(status)) {
        kill(job, SIGKILL);
        waitpid(job, &status, 0);
        return 2;
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 103;
    }
  };
  if (const int ended = wait(true); ended >= 0) return ended;
  if (foregroundLater) {
    tcsetpgrp(tty, job);
    kill(-job, SIGCONT);
  }
  const int code = wait(false);
  tcsetpgrp(tty, getpgrp());
  return code;
}

TEST_F(PtyTest, BackgroundJobLeavesTheTerminalAloneAndEnds) {
  Type("q");
  const int status = RunInSession([](int tty) { return runJob(tty, false); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: stopped by the kernel, 11: read a key";
  EXPECT_EQ(screen_, "q") << "nothing but the terminal's own echo of the key";
  EXPECT_EQ(LocalModes() & (kCooked | TOSTOP), kCooked | TOSTOP) << "modes untouched";
}

TEST_F(PtyTest, JobBroughtToTheForegroundTakesTheTerminal) {
  Type("q");
  const int status = RunInSession([](int tty) { return runJob(tty, true); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: stopped by the kernel, 11: the key never arrived";
  EXPECT_NE(screen_.find(std::string(style::term::AltScreenOn())), std::string::npos);
  EXPECT_NE(screen_.find("start"), std::string::npos);
  EXPECT_TRUE(ScreenEndsRestored()) << screen_;
  EXPECT_EQ(LocalModes() & kCooked, kCooked);
}

// A signal whose default action ends the process puts the terminal back (modes, cursor,
// normal screen) and then ends it as that signal would; one that was ignored stays ignored,
// and when the loop ends the old actions are back.
TEST_F(PtyTest, FatalSignalsRestoreTheTerminalAndEndTheProcessAsUsual) {
  struct Case {
    const char* name;
    int sig;
    bool ignoredBefore = false;
    bool raises = true;
  };
  const Case cases[] = {
      {"SIGHUP", SIGHUP},
      {"SIGQUIT", SIGQUIT},
      {"SIGPIPE", SIGPIPE},
      {"SIGABRT", SIGABRT},
      {"SIGSEGV", SIGSEGV},
      {"SIGUSR1", SIGUSR1},
      {"SIGXFSZ", SIGXFSZ},
      {"ignored SIGHUP stays ignored", SIGHUP, true},
      {"no signal: the old action is back", SIGHUP, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_.clear();
    const int status = RunInSession([&c](int tty) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      signal(c.sig, c.ignoredBefore ? SIG_IGN : SIG_DFL);
      Logger model;
      // Raised once the first frame is on the screen.
      model.initCmd = Batch({After(30ms, Note{"raise"}), After(60ms, Note{"quit"})});
      model.onNote = [&c](const std::string& note) {
        if (note == "raise" && c.raises) kill(getpid(), c.sig);
      };
      auto result = runOn(tty, std::move(model));
      if (!result) return 10;
      struct sigaction after {};
      sigaction(c.sig, nullptr, &after);
      return after.sa_handler == (c.ignoredBefore ? SIG_IGN : SIG_DFL) ? 0 : 12;
    });
    if (c.raises && !c.ignoredBefore) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), c.sig);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "12: the old action was not put back";
    }
    EXPECT_NE(screen_.find("start"), std::string::npos);
    EXPECT_TRUE(ScreenEndsRestored()) << screen_;
    EXPECT_EQ(LocalModes() & kCooked, kCooked);
  }
}

// How a job is stopped and how the shell lets it go on.
struct StopCase {
  const char* name;
  int stop;         // SIGTSTP (the loop sees it) or SIGSTOP (it cannot)
  bool foreground;  // `fg`, else `bg`
};

constexpr std::string_view kStoppedMark = "[stopped]";

// The session leader as a shell with job control (and `stty tostop`): runs the loop as the
// foreground job, stops it with `c.stop`, takes the terminal back and sets its own modes, marks
// the terminal with kStoppedMark and lets the job go on, in the foreground or the background;
// then ends it with SIGTERM. Exit codes: 0, 20 the job did not stop, 21 a stop it could see did
// not put the modes back, 22 no raw mode again in the foreground, 23 the kernel stopped the job
// (SIGTTOU, SIGTTIN), 24 the job failed, 25 the modes are not the shell's at the end.
int stopAndGoOn(int tty, const StopCase& c) {
  signal(SIGTTOU, SIG_IGN);  // the leader takes the terminal back from the background
  termios shell{};
  tcgetattr(tty, &shell);
  shell.c_lflag |= TOSTOP;
  tcsetattr(tty, TCSANOW, &shell);
  int started[2];
  if (pipe(started) != 0) return 101;
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(tty, getpgrp());  // as a shell's child of a foreground job does
    signal(SIGTTOU, SIG_DFL);
    close(started[0]);
    Logger model;
    // Once the first frame is on the terminal.
    model.initCmd = After(20ms, Note{"started"});
    model.onNote = [&](const std::string& note) {
      if (note == "started") [[maybe_unused]]
        ssize_t n = write(started[1], "x", 1);
    };
    _exit(runOn(tty, std::move(model)) ? 0 : 10);
  }
  setpgid(job, job);
  close(started[1]);
  auto finish = [&](int code) {
    kill(job, SIGKILL);
    waitpid(job, nullptr, 0);
    tcsetpgrp(tty, getpgrp());
    return code;
  };
  char x;
  if (read(started[0], &x, 1) != 1) return finish(24);

  kill(job, c.stop);
  int status = 0;
  if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) return finish(20);
  tcsetpgrp(tty, getpgrp());
  termios atStop{};
  tcgetattr(tty, &atStop);
  if (c.stop == SIGTSTP && (atStop.c_lflag & kCooked) != kCooked) return finish(21);
  tcsetattr(tty, TCSANOW, &shell);
  [[maybe_unused]] ssize_t n = write(tty, kStoppedMark.data(), kStoppedMark.size());

  if (c.foreground) tcsetpgrp(tty, job);
  kill(-job, SIGCONT);
  if (c.foreground) {
    bool raw = false;
    for (int i = 0; i < 1000 && !raw; ++i) {
      termios t{};
      tcgetattr(tty, &t);
      raw = (t.c_lflag & (ICANON | ECHO)) == 0;
      if (!raw) usleep(10'000);
    }
    if (!raw) return finish(22);
  } else {
    usleep(100'000);  // a few turns of the loop in the background
  }
  kill(job, SIGTERM);
  if (waitpid(job, &status, WUNTRACED) != job) return finish(24);
  if (WIFSTOPPED(status)) return finish(23);
  tcsetpgrp(tty, getpgrp());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 24;
  termios end{};
  tcgetattr(tty, &end);
  return end.c_lflag == shell.c_lflag ? 0 : 25;
}

// A stop hands the terminal back and going on takes it again: SIGTSTP puts back the modes, the
// cursor and the main screen before the process stops; in the foreground again (after SIGSTOP
// too, which the loop cannot see) the terminal is raw and the view drawn whole on the
// alternate screen; in the background the main screen and the cursor come back, nothing more
// is drawn and the shell's modes are left alone.
TEST_F(PtyTest, StopHandsTheTerminalBackAndGoingOnTakesItAgain) {
  const StopCase cases[] = {
      {"SIGTSTP then fg", SIGTSTP, true},
      {"SIGSTOP then fg", SIGSTOP, true},
      {"SIGTSTP then bg", SIGTSTP, false},
      {"SIGSTOP then bg", SIGSTOP, false},
  };
  const std::string hide(style::term::CursorHide());
  const std::string altOn(style::term::AltScreenOn());
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    screen_.clear();
    const int status = RunInSession([&c](int tty) { return stopAndGoOn(tty, c); });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0)
        << "20: not stopped, 21: modes not put back, 22: not raw again, 23: stopped by the "
           "kernel, 24: the job failed, 25: modes changed\n"
        << screen_;
    const size_t mark = screen_.find(kStoppedMark);
    ASSERT_NE(mark, std::string::npos) << screen_;
    const std::string before = screen_.substr(0, mark);
    const std::string after = screen_.substr(mark + kStoppedMark.size());
    EXPECT_NE(before.find("start"), std::string::npos) << before;
    if (c.stop == SIGTSTP) {
      EXPECT_TRUE(before.ends_with(restored())) << before;
    }
    if (c.foreground) {
      EXPECT_TRUE(after.starts_with(hide + altOn)) << after;
      EXPECT_NE(after.find("start"), std::string::npos) << "a full redraw: " << after;
      EXPECT_TRUE(after.ends_with(restored())) << after;
    } else {
      // After SIGTSTP the terminal was put back already.
      EXPECT_EQ(after, c.stop == SIGSTOP ? restored() : "");
    }
    EXPECT_EQ(LocalModes() & kCooked, kCooked);
  }
}

// Changes the view every few milliseconds, so that it writes all along; ends on its own.
struct Ticker {
  int ticks = 0;
  Cmd Init() { return After(2ms, Note{}); }
  Cmd Update(Msg msg) {
    if (!msg.Is<Note>()) return Cmd();
    return ++ticks == 150 ? Quit() : After(2ms, Note{});
  }
  tui::View View() const { return {"tick " + std::to_string(ticks), true}; }
};

// A terminal that hangs up under a run that ignores SIGHUP (nohup, say): the loop goes on
// without it to its end instead of failing on the first read, write or change of modes.
TEST_F(PtyTest, TerminalThatHangsUpDoesNotFailTheLoop) {
  const int status = RunInSession(
      [](int tty) {
        signal(SIGHUP, SIG_IGN);
        Options o;
        o.input = tty;
        o.output = tty;
        auto result = Program<Ticker>(Ticker{}, o).Run();
        if (!result) return 10;
        return result->ticks == 150 ? 0 : 11;
      },
      true, true);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the loop failed, 11: it ended early";
  EXPECT_NE(screen_.find("tick"), std::string::npos) << "the terminal hung up before a frame";
}

// A process whose standard streams are a terminal that is not its controlling one (started
// with `setsid`, or in a session with another terminal) leaves that terminal alone: its modes,
// its keys, its screen.
TEST_F(PtyTest, TerminalThatIsNotTheControllingOneIsLeftAlone) {
  for (const bool anotherTerminal : {false, true}) {
    SCOPED_TRACE(anotherTerminal ? "another controlling terminal" : "no controlling terminal");
    screen_.clear();
    Type("q");
    const int status = RunInSession(
        [anotherTerminal](int tty) {
          if (anotherTerminal) {
            const int other = posix_openpt(O_RDWR | O_CLOEXEC);
            if (other < 0 || grantpt(other) != 0 || unlockpt(other) != 0) return 100;
            const int otherSlave = open(ptsname(other), O_RDWR | O_CLOEXEC);
            if (otherSlave < 0 || ioctl(otherSlave, TIOCSCTTY, 0) != 0) return 100;
          }
          setenv("TERM", "xterm-256color", 1);
          if (dup2(tty, STDIN_FILENO) < 0 || dup2(tty, STDOUT_FILENO) < 0) return 100;
          Logger model;
          model.initCmd = After(100ms, Note{"quit"});
          auto result = Program<Logger>(std::move(model)).Run();
          if (!result) return 10;
          return logged(result->log, "key:q") ? 11 : 0;
        },
        false);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the loop failed, 11: it read a key";
    EXPECT_EQ(screen_, "q") << "nothing but the terminal's own echo of the key";
    EXPECT_EQ(LocalModes() & kCooked, kCooked);
    tcflush(slave_, TCIFLUSH);
  }
}

// On a terminal whose TERM is "dumb" the view writes nothing, as into a pipe: no frames, no
// screen switch, no cursor; keys still reach it.
TEST_F(PtyTest, DumbTerminalGetsNoFrames) {
  for (const char* term : {"dumb", "xterm-256color"}) {
    SCOPED_TRACE(term);
    screen_.clear();
    Type("q");
    const int status = RunInSession([term](int tty) {
      setenv("TERM", term, 1);
      if (dup2(tty, STDIN_FILENO) < 0 || dup2(tty, STDOUT_FILENO) < 0) return 100;
      auto result = Program<Logger>(Logger{}).Run();
      return result && logged(result->log, "key:q") ? 0 : 10;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the key never arrived";
    if (std::string_view(term) == "dumb") {
      EXPECT_EQ(screen_.find('\x1b'), std::string::npos) << screen_;
    } else {
      EXPECT_NE(screen_.find(std::string(style::term::AltScreenOn())), std::string::npos);
      EXPECT_TRUE(ScreenEndsRestored()) << screen_;
    }
    EXPECT_EQ(LocalModes() & kCooked, kCooked);
  }
}

}  // namespace
}  // namespace tui
