#include "platform/tui/program.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/style/sgr.h"
#include "tests/support/temp_dir.h"

namespace tui {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

struct Note {
  std::string text;
};

// Records what reaches it; quits on "q", on the note "quit", or on the number `quitAt`.
struct Recorder {
  Cmd initCmd;
  // Stays -1 unless a test sets it, so the non-negative numbers the tests send never end the loop
  // by accident.
  int quitAt = -1;
  // Called before the message is logged, so whatever the callback triggers happens while its own
  // message is not yet in the log.
  std::function<void(const Msg&)> onUpdate;
  std::vector<std::string> log;
  std::string content = "start";
  bool altScreen = true;

  // Moves the command out, so it can be handed over only once; the loop calls Init a single time.
  Cmd Init() { return std::move(initCmd); }
  Cmd Update(Msg msg) {
    if (onUpdate) onUpdate(msg);
    if (const auto* k = msg.As<KeyMsg>()) {
      log.push_back("key:" + k->Name);
      if (k->Name == "q") return Quit();
    } else if (const auto* n = msg.As<int>()) {
      log.push_back(std::to_string(*n));
      if (*n == quitAt) return Quit();
    } else if (const auto* note = msg.As<Note>()) {
      log.push_back(note->text);
      if (note->text == "quit") return Quit();
    } else if (const auto* w = msg.As<WindowSizeMsg>()) {
      log.push_back("size:" + std::to_string(w->Width) + "x" + std::to_string(w->Height));
    }
    // An empty command means there is nothing to do next. Message types not matched above also end
    // here and leave no trace in the log.
    return Cmd();
  }
  tui::View View() const { return {content, altScreen}; }
};

// A loop that writes into a file and reads keys from a pipe the test holds.
class LoopTest : public testing::Test {
 protected:
  void SetUp() override {
    // Passed explicitly as the output, so frames are written to it although it is not a terminal.
    out_ = open(dir_.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out_, 0);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    in_ = fds[0];
    // While the test holds this end open, the loop's input stays quiet instead of reporting
    // end-of-file.
    inWrite_ = fds[1];
  }
  void TearDown() override {
    close(out_);
    close(in_);
    // A test that closes the write end itself sets it to -1, so the same descriptor number is not
    // closed twice.
    if (inWrite_ >= 0) close(inWrite_);
  }
  // Signal handling is off unless asked for, because handlers belong to the whole process and only
  // one loop at a time may own them.
  Options options(bool signals = false) const {
    Options o;
    o.output = out_;
    o.input = in_;
    o.catchSignals = signals;
    return o;
  }
  std::string output() const {
    // Opens the file afresh, so reading starts at the first byte and leaves the write offset of
    // out_ alone.
    std::ifstream f(dir_.File("out"), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // May be called before Run: the few bytes wait in the pipe until the loop reads them.
  void type(std::string_view keys) {
    ASSERT_EQ(write(inWrite_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  testsupport::TempDir dir_;
  int out_ = -1;
  int in_ = -1;
  int inWrite_ = -1;
};

TEST_F(LoopTest, SendDeliversInOrderAndGivesUpAfterTheLoopEnds) {
  Recorder model;
  model.quitAt = 50;
  Program<Recorder> program(std::move(model), options());
  Sender sender = program.Sender();
  std::vector<bool> sent;
  // Started before Run: the first Send waits for the loop to begin.
  std::thread worker([&] {
    for (int i = 1; i <= 50; ++i) sent.push_back(sender.Send(i));
    sent.push_back(sender.Send(51));  // the loop quit on 50: must not block
    sent.push_back(sender.Send(52));
  });
  auto result = program.Run();
  worker.join();
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  ASSERT_EQ(result->log.size(), 50u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(result->log[static_cast<size_t>(i)], std::to_string(i + 1));
  ASSERT_EQ(sent.size(), 52u);
  // Index 49 is the number 50, the one that made the model quit: the loop took it, so its Send
  // still reports true. The two sent after it report false.
  EXPECT_TRUE(sent[49]);
  EXPECT_FALSE(sent[50]);
  EXPECT_FALSE(sent[51]);
}

TEST_F(LoopTest, SendToAProgramThatNeverRanReturnsOnceItIsGone) {
  Sender sender;
  {
    Program<Recorder> program(Recorder{}, options());
    // The sender shares ownership of the inbox, so it can outlive the program. Once the block ends
    // no loop can ever start, and a Send that kept waiting for one would hang.
    sender = program.Sender();
  }
  EXPECT_FALSE(sender.Send(1));
  EXPECT_FALSE(Sender().Send(1));
}

TEST_F(LoopTest, QuitMessageFromAnotherThreadEndsTheLoopWithoutTellingTheModel) {
  Program<Recorder> program(Recorder{}, options());
  std::thread worker([s = program.Sender()] { s.Quit(); });
  auto result = program.Run();
  worker.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->log.empty());
}

TEST_F(LoopTest, SendFromTheLoopsOwnThreadDoesNotWaitForItself) {
  Recorder model;
  model.initCmd = After(0ms, Note{"send"});
  Program<Recorder>* self = nullptr;
  bool sent = false;
  // Captures locals by reference because the model is moved into the program before `self` can be
  // set; all of them must live until Run returns.
  model.onUpdate = [&](const Msg& m) {
    if (const auto* n = m.As<Note>(); n && n->text == "send") sent = self->Send(Note{"quit"});
  };
  Program<Recorder> program(std::move(model), options());
  self = &program;
  auto result = program.Run();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(sent);
  // onUpdate runs before logging, so delivering the nested message inside Send would have logged
  // "quit" first. This order shows that it is queued until the current Update is finished.
  EXPECT_THAT(result->log, ElementsAre("send", "quit"));
}

TEST_F(LoopTest, TimersAndBatchDeliverInDueOrder) {
  Recorder model;
  // Listed out of due order on purpose, with an empty command among them that must be harmless: 0
  // ms, 10 ms and 30 ms give now, later, quit.
  model.initCmd = Batch(
      {After(30ms, Note{"quit"}), After(10ms, Note{"later"}), After(0ms, Note{"now"}), Cmd()});
  Program<Recorder> program(std::move(model), options());
  auto result = program.Run();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->log, ElementsAre("now", "later", "quit"));
}

TEST_F(LoopTest, QuitFromInitEndsBeforeAnyUpdate) {
  Recorder model;
  // The timer is due at once, yet the quit listed before it must win, so the note never reaches
  // Update.
  model.initCmd = Batch({Quit(), After(0ms, Note{"never"})});
  auto result = Program<Recorder>(std::move(model), options()).Run();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->log.empty());
}

TEST_F(LoopTest, KeysFromTheInputReachTheModel) {
  // Five bytes but three keys: "x", the escape sequence ESC [ A for the up arrow, and "q", which
  // ends the loop.
  type("x\x1b[Aq");
  auto result = Program<Recorder>(Recorder{}, options()).Run();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->log, ElementsAre("key:x", "key:up", "key:q"));
}

TEST_F(LoopTest, ClosedInputKeepsTheLoopRunning) {
  // With no writer left, the loop reads end-of-file. It must neither fail nor quit on that, but
  // still wait for the 20 ms timer.
  close(inWrite_);
  inWrite_ = -1;
  Recorder model;
  model.initCmd = After(20ms, Note{"quit"});
  auto result = Program<Recorder>(std::move(model), options()).Run();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->log, ElementsAre("quit"));
}

TEST_F(LoopTest, FramesAreWrittenOnlyWhenTheViewChangesAndTheScreenIsRestored) {
  Recorder model;
  model.initCmd = After(0ms, Note{"unchanged"});
  Program<Recorder> program(std::move(model), options());
  std::thread worker([s = program.Sender()] {
    for (int i = 0; i < 20; ++i) s.Send(i);
    s.Send(Note{"quit"});
  });
  auto result = program.Run();
  worker.join();
  ASSERT_TRUE(result.has_value());
  const std::string out = output();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind(std::string(style::term::CursorHide()), 0), 0u) << "cursor hidden first";
  std::size_t count = 0;
  for (std::size_t p = out.find("start"); p != std::string::npos; p = out.find("start", p + 1)) {
    ++count;
  }
  // More than twenty messages were handled, but the content stayed "start", so it is drawn a
  // single time.
  EXPECT_EQ(count, 1u);
  EXPECT_NE(out.find(std::string(style::term::AltScreenOn())), std::string::npos);
  const std::string tail =
      std::string(style::term::CursorShow()) + std::string(style::term::AltScreenOff());
  ASSERT_GE(out.size(), tail.size());
  // These must be the very last bytes: anything drawn after them would land on the user's normal
  // screen.
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(LoopTest, FramesAreThrottledAndTheLastStateStillDrawn) {
  Options o = options();
  o.maxFps = 1;  // 20 changes would take 20 s to draw one by one
  // Hides Recorder::Update rather than overriding it; that works because Program<Changing> calls
  // the model by its static type.
  struct Changing : Recorder {
    Cmd Update(Msg msg) {
      // The content changes before the base class decides to quit, so message 20 both sets
      // "frame-20|" and ends the loop. That leaves a last state which only a final draw can show.
      if (const auto* n = msg.As<int>()) content = "frame-" + std::to_string(*n) + "|";
      return Recorder::Update(std::move(msg));
    }
  };
  Changing changing;
  changing.quitAt = 20;
  Program<Changing> program(std::move(changing), o);
  std::thread worker([s = program.Sender()] {
    for (int i = 1; i <= 20; ++i) s.Send(i);
  });
  auto result = program.Run();
  worker.join();
  ASSERT_TRUE(result.has_value());
  const std::string out = output();
  std::size_t frames = 0;
  // Each numbered content holds one "|", so counting the bars counts the frames drawn.
  for (std::size_t p = out.find("|"); p != std::string::npos; p = out.find("|", p + 1)) ++frames;
  EXPECT_LT(frames, 5u);
  EXPECT_NE(out.find("frame-20|"), std::string::npos);
}

TEST_F(LoopTest, TheLastStateIsDrawnBeforeTheTerminalIsHandedBack) {
  Recorder model;
  model.initCmd = After(0ms, Note{"quit"});
  // On the normal screen the last frame stays visible after the program ends, so it has to be
  // drawn even when the quit comes almost at once.
  model.altScreen = false;
  Program<Recorder> program(std::move(model), options());
  // The loop may already have ended when this is sent; Send then returns false, which does not
  // matter here.
  std::thread worker([s = program.Sender()] { s.Send(Note{"x"}); });
  auto result = program.Run();
  worker.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(output().find("start"), std::string::npos);
  EXPECT_EQ(output().find(std::string(style::term::AltScreenOn())), std::string::npos);
}

// SIGTERM quits and SIGINT fails the loop, whether it comes while the loop runs or came before
// it, while the caller held it back: then it acts as soon as the loop runs. Afterwards the old
// handler and the caller's mask are back, and the screen was handed back.
TEST_F(LoopTest, TerminationSignalQuitsAndInterruptFails) {
  struct Case {
    const char* name;
    int sig;
    bool fails;
    bool heldBefore;
  };
  for (const Case& c :
       {Case{"SIGTERM quits", SIGTERM, false, false}, Case{"SIGINT fails", SIGINT, true, false},
        Case{"SIGTERM held before the loop", SIGTERM, false, true},
        Case{"SIGINT held before the loop", SIGINT, true, true}}) {
    SCOPED_TRACE(c.name);
    struct sigaction before {};
    sigaction(c.sig, nullptr, &before);
    sigset_t held, mask;
    sigemptyset(&held);
    if (c.heldBefore) sigaddset(&held, c.sig);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &held, &mask), 0);
    Recorder model;
    if (c.heldBefore) {
      ASSERT_EQ(raise(c.sig), 0);               // pending: it cannot act yet
      model.initCmd = After(5s, Note{"quit"});  // ends the loop if the signal never comes
    } else {
      model.initCmd = After(0ms, Note{"raise"});
      model.onUpdate = [sig = c.sig](const Msg& m) {
        if (const auto* n = m.As<Note>(); n && n->text == "raise") kill(getpid(), sig);
      };
    }
    auto result = Program<Recorder>(std::move(model), options(true)).Run();
    sigset_t after, pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    sigpending(&pending);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (c.fails) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(base::Is(result.error(), ErrInterrupted()));
      EXPECT_EQ(result.error().Text(), "program was interrupted");
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->log,
                c.heldBefore ? std::vector<std::string>{} : std::vector<std::string>{"raise"});
    }
    EXPECT_EQ(sigismember(&after, c.sig), c.heldBefore ? 1 : 0) << "the caller's mask is back";
    EXPECT_EQ(sigismember(&pending, c.sig), 0) << "taken by the loop";
    struct sigaction handler {};
    sigaction(c.sig, nullptr, &handler);
    EXPECT_EQ(handler.sa_handler, before.sa_handler) << "old handler put back";
    const std::string out = output();
    EXPECT_NE(out.rfind(std::string(style::term::AltScreenOff())), std::string::npos);
  }
}

TEST_F(LoopTest, RunTwiceIsAnError) {
  Recorder model;
  model.initCmd = Quit();
  Program<Recorder> program(std::move(model), options());
  // A successful Run moves the model out of the program, so a second one would have no valid model
  // to drive and is refused.
  ASSERT_TRUE(program.Run().has_value());
  auto again = program.Run();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "program already ran");
}

// A pseudo-terminal as the input: raw mode while running (ctrl+c as a key, no echo), the size
// at start and on SIGWINCH, and the modes put back afterwards. The loop runs in a child whose
// controlling terminal it is (a terminal that is not is left alone); the child writes its log
// and the modes it saw, one per line, for the test to check.
TEST_F(LoopTest, TerminalInputIsRawWhileRunningAndRestoredAfter) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
  const std::string report = dir_.File("report");

  const pid_t pid = fork();
  if (pid == 0) {
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(100);
    termios seen{};
    Recorder model;
    model.onUpdate = [&](const Msg& m) {
      if (const auto* w = m.As<WindowSizeMsg>(); w && w->Width == 100) {
        tcgetattr(slave, &seen);
        ws.ws_col = 120;
        ioctl(master, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH
      }
      if (const auto* w = m.As<WindowSizeMsg>(); w && w->Width == 120) {
        const char keys[] = "\x03q";
        [[maybe_unused]] ssize_t n = write(master, keys, 2);
      }
    };
    Options o = options(true);
    o.input = slave;
    auto result = Program<Recorder>(std::move(model), o).Run();
    if (!result) _exit(10);
    termios after{};
    if (tcgetattr(slave, &after) != 0) _exit(11);
    std::ofstream r(report);
    r << (seen.c_lflag & (ECHO | ICANON | ISIG)) << "\n"
      << (after.c_lflag & (ECHO | ICANON | ISIG)) << "\n";
    for (const auto& entry : result->log) r << entry << "\n";
    r.close();
    _exit(r ? 0 : 12);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "10: the loop failed";
  std::ifstream r(report);
  std::vector<std::string> lines;
  for (std::string line; std::getline(r, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0") << "raw while running";
  EXPECT_EQ(lines[1], std::to_string(ECHO | ICANON | ISIG)) << "cooked again afterwards";
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.end()),
              ElementsAre("size:100x30", "size:120x30", "key:ctrl+c", "key:q"));
  close(slave);
  close(master);
}

}  // namespace
}  // namespace tui
