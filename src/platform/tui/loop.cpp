#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <queue>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/style/profile.h"
#include "platform/style/sgr.h"
#include "platform/tui/keys.h"
#include "platform/tui/program.h"
#include "platform/tui/screen.h"

namespace tui {

const base::Error& ErrInterrupted() {
  static const base::Error err = base::Error::New("program was interrupted");
  return err;
}

namespace detail {

namespace {

// A non-blocking pipe whose reading end wakes poll.
struct Pipe {
  int read = -1;
  int write = -1;

  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool ok() const { return read >= 0; }
  void poke() const {
    const char b = 0;
    [[maybe_unused]] ssize_t n = ::write(write, &b, 1);  // a full pipe already wakes the loop
  }
  void drain() const {
    std::array<char, 64> buf;
    while (::read(read, buf.data(), buf.size()) > 0) {
    }
  }
};

}  // namespace

// Messages from other threads. A sender waits until the loop has taken its message or the
// loop has ended; once closed, Send fails at once.
class Inbox {
 public:
  bool ok() const { return wake_.ok(); }
  int wakeFd() const { return wake_.read; }

  bool Send(Msg msg) {
    std::unique_lock lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(msg));
    const uint64_t ticket = ++posted_;
    wake_.poke();
    // The loop's own thread cannot wait for itself: its message is taken on the next turn.
    if (std::this_thread::get_id() == loopThread_) return true;
    cv_.wait(lock, [&] { return taken_ >= ticket || closed_; });
    return taken_ >= ticket;
  }

  void TakeAll(std::deque<Msg>& out) {
    wake_.drain();
    std::lock_guard lock(mu_);
    if (queue_.empty()) return;
    for (Msg& m : queue_) out.push_back(std::move(m));
    taken_ += queue_.size();
    queue_.clear();
    cv_.notify_all();
  }

  void SetLoopThread(std::thread::id id) {
    std::lock_guard lock(mu_);
    loopThread_ = id;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
    cv_.notify_all();
  }

 private:
  Pipe wake_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Msg> queue_;
  uint64_t posted_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
  std::thread::id loopThread_;
};

namespace {

std::atomic<int> gSignalFd{-1};

void onSignal(int sig) {
  const int saved = errno;
  const int fd = gSignalFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const auto b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  }
  errno = saved;
}

// SIGCONT wakes the loop when a shell brings the job to the foreground (SIGWINCH only reaches
// the foreground, so the size is read again too) or lets it go on in the background. SIGTSTP
// (from outside: in raw mode ctrl+z is a key) hands the terminal back before the process stops.
constexpr std::array kSignals = {SIGINT, SIGTERM, SIGWINCH, SIGCONT, SIGTSTP};

// Routes the loop's signals into a pipe for as long as it lives, then puts the old handlers
// back.
class SignalGuard {
 public:
  SignalGuard() = default;
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  base::Status Install() {
    if (!pipe_.ok()) return base::Fail(base::ErrnoError(errno, "creating signal pipe"));
    int expected = -1;
    if (!gSignalFd.compare_exchange_strong(expected, pipe_.write)) {
      return base::Fail(base::Error::New("another program is already handling signals"));
    }
    installed_ = true;
    sigemptyset(&ours_.sa_mask);
    ours_.sa_handler = onSignal;
    ours_.sa_flags = SA_RESTART;
    sigset_t ours;
    sigemptyset(&ours);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], &ours_, &old_[i]);
      // A process started with stops ignored (by a shell without job control, say) is not
      // stopped by the loop either.
      if (kSignals[i] == SIGTSTP && old_[i].sa_handler == SIG_IGN) {
        sigaction(SIGTSTP, &old_[i], nullptr);
      }
      sigaddset(&ours, kSignals[i]);
    }
    // Any of them that the caller held back until now (they arrived before the loop was ready
    // for them) act here, now that the handler routes them into the pipe.
    pthread_sigmask(SIG_UNBLOCK, &ours, &mask_);
    return base::Ok();
  }

  // Stops the process as SIGTSTP's default action would, and takes the signal back once the
  // process goes on (a process group that no shell can resume is not stopped at all).
  void StopProcess() const {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours_, nullptr);
  }

  // The mask first: a signal held back again waits for whoever held it, rather than meeting
  // the old handler on its way.
  ~SignalGuard() {
    if (!installed_) return;
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    gSignalFd.store(-1);
  }

  int fd() const { return installed_ ? pipe_.read : -1; }

  // Signals that arrived since the last call, in order.
  std::vector<int> Take() const {
    std::vector<int> sigs;
    std::array<unsigned char, 32> buf;
    ssize_t n;
    while ((n = read(pipe_.read, buf.data(), buf.size())) > 0) {
      for (ssize_t i = 0; i < n; ++i) sigs.push_back(buf[static_cast<std::size_t>(i)]);
    }
    return sigs;
  }

 private:
  Pipe pipe_;
  bool installed_ = false;
  struct sigaction ours_ {};
  std::array<struct sigaction, kSignals.size()> old_{};
  sigset_t mask_{};  // the calling thread's, as the loop found it
};

// Whether terminal `fd` is this process's controlling terminal with the process in its
// foreground process group: only then is it ours to change, read and draw on. In the
// background, changing its modes or reading it stops the process (SIGTTIN, SIGTTOU), and so
// does writing to it under `stty tostop`; a terminal that is not the controlling one (the
// process began a session of its own) belongs to whoever holds it, and a terminal that hung up
// is no one's. Async-signal-safe.
bool ownsTerminal(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground == getpgrp();
}

// Errors of a terminal that went away (hung up, closed): the view goes on without it.
bool terminalGone(int err) {
  return err == EIO || err == ENXIO || err == EBADF || err == ENOTTY || err == ENODEV ||
         err == EPIPE;
}

// Blocks SIGTTOU on this thread while it lives: the kernel then lets a process in the
// background change the terminal's modes and write to it (even under `stty tostop`) instead of
// stopping it. Used where the loop puts the terminal back from the background, and around every
// change it makes.
class TtouBlocked {
 public:
  TtouBlocked() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old_);
  }
  ~TtouBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  TtouBlocked(const TtouBlocked&) = delete;
  TtouBlocked& operator=(const TtouBlocked&) = delete;

 private:
  sigset_t old_{};
};

// What the loop has changed on the terminal, published for the handler of a fatal signal,
// which may use async-signal-safe calls only.
struct HeldTerminal {
  std::atomic<int> modesFd{-1};  // a terminal in raw mode; `saved` holds its modes before
  termios saved{};
  std::atomic<int> screenFd{-1};  // a terminal with frames on it and the cursor hidden
  std::atomic<bool> altScreen{false};
};
HeldTerminal gHeld;

// What puts the screen back, made before any handler may need it.
struct RestoreBytes {
  std::array<char, 32> bytes{};
  std::size_t size = 0;

  explicit RestoreBytes(std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts) {
      const std::size_t n = std::min(p.size(), bytes.size() - size);
      std::memcpy(bytes.data() + size, p.data(), n);
      size += n;
    }
  }
};

const RestoreBytes& restoreAltScreen() {
  static const RestoreBytes b{style::term::CursorShow(), style::term::AltScreenOff()};
  return b;
}
const RestoreBytes& restoreInline() {
  static const RestoreBytes b{"\r\n", style::term::CursorShow()};
  return b;
}

void writeOnce(int fd, const RestoreBytes& b) {
  std::size_t done = 0;
  while (done < b.size) {
    const ssize_t n = write(fd, b.bytes.data() + done, b.size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

// Signals whose default action ends the process, but for SIGINT and SIGTERM, which end the
// loop instead, and SIGKILL, which cannot be caught.
constexpr std::array kFatalSignals = {SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,
                                      SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM,
                                      SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGPOLL};

void onFatalSignal(int sig) {
  const int saved = errno;
  const int out = gHeld.screenFd.load();
  if (out >= 0 && ownsTerminal(out)) {
    writeOnce(out, gHeld.altScreen.load() ? restoreAltScreen() : restoreInline());
  }
  const int in = gHeld.modesFd.load();
  if (in >= 0 && ownsTerminal(in)) tcsetattr(in, TCSANOW, &gHeld.saved);
  // Then the default action, as if the signal had never been caught: it stays blocked until
  // this handler returns and then ends the process with its usual status.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved;
}

// Catches the fatal signals that have their default action while the loop holds a terminal,
// so that the terminal is put back before they end the process; a signal that is ignored or
// has a handler of its own is left alone. The old actions are put back at the end.
class FatalSignalGuard {
 public:
  FatalSignalGuard() = default;
  FatalSignalGuard(const FatalSignalGuard&) = delete;
  FatalSignalGuard& operator=(const FatalSignalGuard&) = delete;

  void Install() {
    restoreAltScreen();
    restoreInline();
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      struct sigaction old {};
      if (sigaction(kFatalSignals[i], nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
      if (sigaction(kFatalSignals[i], &sa, nullptr) == 0) {
        old_[i] = old;
        caught_[i] = true;
      }
    }
  }

  ~FatalSignalGuard() {
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      if (caught_[i]) sigaction(kFatalSignals[i], &old_[i], nullptr);
    }
  }

 private:
  std::array<struct sigaction, kFatalSignals.size()> old_{};
  std::array<bool, kFatalSignals.size()> caught_{};
};

// 0 once all of `bytes` is written, else the error that stopped it.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The terminal while the loop runs: raw mode on a terminal input, the hidden cursor and the
// frames on the output, each only while the process holds the terminal's foreground. It hands
// the terminal back when the process is stopped and takes it again when a shell brings the job
// back to the foreground; its destructor puts back what it changed, whichever way the loop ends.
// A terminal that goes away (hangs up) is left alone from then on: the loop runs on as it does
// with its output in a pipe.
class Terminal {
 public:
  struct Setup {
    int in = -1;  // -1: no input
    bool inIsTerminal = false;
    int out = -1;
    bool draws = false;  // whether frames go to `out` at all
    bool outIsTerminal = false;
    bool publish = false;  // whether a fatal signal's handler puts the terminal back
  };

  explicit Terminal(Setup setup) : s_(setup) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Puts a terminal input into raw mode when the process is in its foreground and it is not
  // raw already; the loop asks on every turn.
  base::Status Claim() {
    if (!s_.inIsTerminal || raw_ || gone_ || !ownsTerminal(s_.in)) return base::Ok();
    termios current{};
    if (tcgetattr(s_.in, &current) != 0) return lost(errno, "reading terminal modes");
    // Modes that still look like our raw ones were left by a stop the loop could not see
    // (SIGSTOP) and are not what to put back; any others are the ones to put back now.
    if (!everRaw_ || !looksRaw(current)) saved_ = current;
    termios raw = saved_;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // ISIG off: ctrl+c reaches the model as a key instead of raising SIGINT.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (s_.publish) {
      gHeld.modesFd.store(-1);
      gHeld.saved = saved_;
      gHeld.modesFd.store(s_.in);
    }
    TtouBlocked ttou;
    if (tcsetattr(s_.in, TCSANOW, &raw) != 0) {
      const int err = errno;
      gHeld.modesFd.store(-1);
      return lost(err, "setting raw mode");
    }
    raw_ = true;
    everRaw_ = true;
    return base::Ok();
  }

  // Whether keys may be read now.
  bool CanRead() const {
    return s_.in >= 0 && !(s_.inIsTerminal && (gone_ || !ownsTerminal(s_.in)));
  }
  // Whether frames may be written now.
  bool CanDraw() const {
    return s_.draws && !gone_ && !(s_.outIsTerminal && !ownsTerminal(s_.out));
  }

  // Draws the view; only when CanDraw.
  base::Status Draw(const View& view) {
    std::string bytes = style::ForProfile(screen_.Frame(view), style::ProfileFor(s_.out));
    if (!cursorHidden_ || hideAgain_) {
      if (s_.publish && s_.outIsTerminal) gHeld.screenFd.store(s_.out);
      bytes.insert(0, style::term::CursorHide());
      cursorHidden_ = true;
      hideAgain_ = false;
    }
    if (bytes.empty()) return base::Ok();
    // Published while the switch is on its way, so a signal meanwhile still leaves it.
    if (s_.publish && screen_.AltScreen()) gHeld.altScreen.store(true);
    int err = 0;
    {
      TtouBlocked ttou;
      err = writeAll(s_.out, bytes);
    }
    if (s_.publish && !screen_.AltScreen()) gHeld.altScreen.store(false);
    if (err != 0) return lost(err, "writing to the terminal");
    return base::Ok();
  }

  void Resize(int width, int height) { screen_.Resize(width, height); }

  // Before the process stops (SIGTSTP): the terminal as it was before the loop took it. Its
  // modes are put back only from the foreground: in the background they are the shell's.
  void Release() {
    putScreenBack();
    if (raw_ && !gone_ && ownsTerminal(s_.in)) {
      TtouBlocked ttou;
      if (tcsetattr(s_.in, TCSANOW, &saved_) != 0 && terminalGone(errno)) forget();
    }
    forgetModes();
  }

  // After the process went on (SIGCONT), however it was stopped. In the foreground the
  // terminal is taken again: raw mode at the next Claim, the next frame drawn whole after the
  // screen switch and the hidden cursor. In the background the main screen and the cursor are
  // put back and nothing is drawn until the job is in the foreground again; the modes, which
  // the shell has set for itself, are left alone.
  void Continue() {
    if (s_.outIsTerminal && !ownsTerminal(s_.out)) {
      putScreenBack();
    } else if (s_.outIsTerminal && cursorHidden_) {
      // The shell may have drawn over the view, and a stop the loop could not see left the
      // screen as it was: it is entered again.
      screen_.Redraw();
      hideAgain_ = true;
    }
    forgetModes();
  }

  ~Terminal() {
    putScreenBack();
    if (raw_ && !gone_ && ownsTerminal(s_.in)) {
      TtouBlocked ttou;
      tcsetattr(s_.in, TCSANOW, &saved_);
    }
    if (s_.publish) {
      gHeld.modesFd.store(-1);
      gHeld.screenFd.store(-1);
      gHeld.altScreen.store(false);
    }
  }

 private:
  // Modes with the marks of raw mode: no line editing, no echo.
  static bool looksRaw(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }

  // The terminal went away: the loop goes on without it. Any other failure ends the loop.
  base::Status lost(int err, const char* doing) {
    if (!terminalGone(err)) return base::Fail(base::ErrnoError(err, "{}", doing));
    forget();
    return base::Ok();
  }

  void forget() {
    gone_ = true;
    forgetModes();
    forgetScreen();
  }

  // Shows the cursor and leaves the alternate screen, from the foreground or the background
  // (where a write is allowed with SIGTTOU blocked); the next frame starts over.
  void putScreenBack() {
    if (cursorHidden_ && !gone_) {
      TtouBlocked ttou;
      if (const int err = writeAll(s_.out, screen_.Restore()); terminalGone(err)) gone_ = true;
    }
    forgetScreen();
  }

  void forgetScreen() {
    cursorHidden_ = false;
    hideAgain_ = false;
    screen_.Forget();
    if (s_.publish) {
      gHeld.screenFd.store(-1);
      gHeld.altScreen.store(false);
    }
  }

  void forgetModes() {
    raw_ = false;
    if (s_.publish) gHeld.modesFd.store(-1);
  }

  Setup s_;
  bool raw_ = false;      // the input is in the raw mode the loop set
  bool everRaw_ = false;  // saved_ holds the modes from before the loop's first raw mode
  bool cursorHidden_ = false;
  bool hideAgain_ = false;  // the cursor may show again: hidden with the next frame
  bool gone_ = false;       // the terminal went away
  termios saved_{};
  Screen screen_;
};

std::optional<WindowSizeMsg> windowSize(int out, int in) {
  for (int fd : {out, in}) {
    if (fd < 0 || !isatty(fd)) continue;
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
      return WindowSizeMsg{ws.ws_col, ws.ws_row};
    }
  }
  return std::nullopt;
}

struct Timer {
  base::MonoTime due;
  uint64_t seq;
  mutable Msg msg;
  bool operator>(const Timer& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

class Scheduler {
 public:
  // Queues what cmd asks for; returns whether it quits.
  bool Add(Cmd cmd, base::MonoTime now) {
    switch (cmd.kind()) {
      case Cmd::Kind::kNone:
        return false;
      case Cmd::Kind::kQuit:
        return true;
      case Cmd::Kind::kAfter:
        if (cmd.Delay() <= base::Duration::zero()) {
          ready.push_back(std::move(cmd.Message()));
        } else {
          timers_.push(Timer{now + cmd.Delay(), seq_++, std::move(cmd.Message())});
        }
        return false;
      case Cmd::Kind::kBatch: {
        bool quit = false;
        for (Cmd& c : cmd.Children()) quit = Add(std::move(c), now) || quit;
        return quit;
      }
    }
    return false;
  }

  // Moves timers that are due into ready, earliest first.
  void Due(base::MonoTime now) {
    while (!timers_.empty() && timers_.top().due <= now) {
      ready.push_back(std::move(timers_.top().msg));
      timers_.pop();
    }
  }

  std::optional<base::MonoTime> NextDue() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.top().due;
  }

  std::deque<Msg> ready;

 private:
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  uint64_t seq_ = 0;
};

}  // namespace

Loop::Loop(Options options) : options_(std::move(options)), inbox_(std::make_shared<Inbox>()) {}

Loop::~Loop() { inbox_->Close(); }

base::Status Loop::Run(const Hooks& hooks) {
  if (ran_) return base::Fail(base::Error::New("program already ran"));
  ran_ = true;
  struct CloseInbox {
    Inbox& inbox;
    ~CloseInbox() { inbox.Close(); }
  } closeInbox{*inbox_};
  if (!inbox_->ok()) return base::Fail(base::ErrnoError(errno, "creating wake pipe"));
  inbox_->SetLoopThread(std::this_thread::get_id());

  int in = -1;
  if (options_.input) {
    in = *options_.input;
  } else if (isatty(STDIN_FILENO)) {
    in = STDIN_FILENO;
  }
  const int out = options_.output.value_or(STDOUT_FILENO);
  const bool outIsTerminal = isatty(out) != 0;
  Terminal::Setup setup{
      .in = in,
      .inIsTerminal = in >= 0 && isatty(in),
      .out = out,
      // A dumb terminal cannot move the cursor or switch screens: it gets no frames, as a pipe.
      .draws = outIsTerminal ? !style::DumbTerminal(style::ReadProfileEnv())
                             : options_.output.has_value(),
      .outIsTerminal = outIsTerminal,
      .publish = options_.catchSignals,
  };

  SignalGuard signals;
  FatalSignalGuard fatalSignals;
  if (options_.catchSignals) {
    if (auto st = signals.Install(); !st) return st;
    if (setup.inIsTerminal || (setup.draws && outIsTerminal)) fatalSignals.Install();
  }
  Terminal term(setup);

  const int fps = options_.maxFps > 0 ? options_.maxFps : 60;
  const base::Duration frameInterval =
      std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(1.0 / fps));

  Scheduler sched;
  bool quit = sched.Add(hooks.init(), base::Now());
  if (auto size = windowSize(out, in)) {
    term.Resize(size->Width, size->Height);
    sched.ready.push_back(*size);
  }

  bool dirty = true;
  std::optional<base::MonoTime> lastFrame;
  std::array<char, 1024> buf;
  bool reading = in >= 0;

  while (!quit) {
    if (auto st = term.Claim(); !st) return st;
    base::MonoTime now = base::Now();
    sched.Due(now);
    inbox_->TakeAll(sched.ready);
    // Only what is ready now: messages that updates queue for "at once" wait for the next turn,
    // so a command that keeps re-queuing itself cannot starve input and signals.
    for (std::size_t n = sched.ready.size(); n > 0 && !quit; --n) {
      Msg msg = std::move(sched.ready.front());
      sched.ready.pop_front();
      if (msg.Is<QuitMsg>()) {
        quit = true;
        break;
      }
      quit = sched.Add(hooks.update(std::move(msg)), base::Now());
      dirty = true;
    }
    if (quit) break;

    now = base::Now();
    if (dirty && (!lastFrame || now - *lastFrame >= frameInterval)) {
      if (term.CanDraw()) {
        if (auto st = term.Draw(hooks.view()); !st) return st;
      }
      lastFrame = now;
      dirty = false;
    }

    std::optional<base::MonoTime> wake = sched.NextDue();
    if (dirty) {
      base::MonoTime frameDue = *lastFrame + frameInterval;
      if (!wake || frameDue < *wake) wake = frameDue;
    }
    timespec ts{};
    timespec* timeout = nullptr;
    if (!sched.ready.empty()) {
      timeout = &ts;
    } else if (wake) {
      base::Duration d = *wake - base::Now();
      if (d < base::Duration::zero()) d = base::Duration::zero();
      ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
      timeout = &ts;
    }

    std::array<pollfd, 3> fds{};
    nfds_t nfds = 0;
    fds[nfds++] = pollfd{inbox_->wakeFd(), POLLIN, 0};
    const int sigIndex = signals.fd() >= 0 ? static_cast<int>(nfds) : -1;
    if (sigIndex >= 0) fds[nfds++] = pollfd{signals.fd(), POLLIN, 0};
    const int inIndex = reading && term.CanRead() ? static_cast<int>(nfds) : -1;
    if (inIndex >= 0) fds[nfds++] = pollfd{in, POLLIN, 0};

    int rc = ppoll(fds.data(), nfds, timeout, nullptr);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::ErrnoError(errno, "waiting for input"));
    }
    if (rc == 0) continue;

    if (sigIndex >= 0 && fds[static_cast<std::size_t>(sigIndex)].revents != 0) {
      bool stopped = false;  // a burst of stop signals stops the process once
      for (int sig : signals.Take()) {
        if (sig == SIGINT) return base::Fail(ErrInterrupted());
        if (sig == SIGTERM) quit = true;
        if (sig == SIGTSTP && !stopped && !quit) {
          term.Release();
          signals.StopProcess();
          stopped = true;
        }
        if (sig == SIGCONT) term.Continue();
        if (sig == SIGWINCH || sig == SIGCONT) {
          // Resize also has the next frame drawn whole, over whatever the shell wrote.
          if (auto size = windowSize(out, in)) {
            term.Resize(size->Width, size->Height);
            sched.ready.push_back(*size);
          }
          dirty = true;
        }
      }
      if (quit) break;
    }
    if (inIndex >= 0 && fds[static_cast<std::size_t>(inIndex)].revents != 0) {
      ssize_t n = read(in, buf.data(), buf.size());
      if (n > 0) {
        for (KeyMsg& key : ParseKeys(std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
          sched.ready.push_back(std::move(key));
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        reading = false;  // input closed: keep running without keys
      }
    }
  }

  // The last state is drawn before the terminal is handed back.
  if (!term.CanDraw()) return base::Ok();
  return term.Draw(hooks.view());
}

}  // namespace detail

bool Sender::Send(Msg msg) const {
  if (!inbox_) return false;
  return inbox_->Send(std::move(msg));
}

}  // namespace tui
