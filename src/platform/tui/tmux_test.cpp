// The loop under a real terminal: a small program runs inside tmux, the test reads the pane,
// types keys and checks that the terminal comes back as it was.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/style/sgr.h"
#include "platform/tui/program.h"
#include "tests/support/temp_dir.h"

namespace tui {
namespace {

using namespace std::chrono_literals;

struct TickMsg {};

// Shows a line and the last key; "q" quits, every other key (ctrl+c too) is only shown.
struct Demo {
  int ticks = 0;
  std::string lastKey = "none";

  Cmd Init() { return After(100ms, TickMsg{}); }
  Cmd Update(Msg msg) {
    if (msg.Is<TickMsg>()) {
      // Tells a test that cannot see the screen that the loop runs.
      if (++ticks == 1) {
        if (const char* ready = std::getenv("TUI_DEMO_READY")) std::ofstream(ready).put('\n');
      }
      return After(100ms, TickMsg{});
    }
    if (const auto* k = msg.As<KeyMsg>()) {
      lastKey = k->Name;
      if (k->Name == "q") return Quit();
    }
    return Cmd();
  }
  tui::View View() const {
    return {fmt::format("tui demo running\nlast key: [{}]\nticks: {}", lastKey, ticks > 0), true};
  }
};

// Not a test: the program that the tmux test starts (this executable, filtered to this case).
TEST(TuiDemo, DISABLED_Run) {
  auto result = Program<Demo>(Demo{}).Run();
  ASSERT_TRUE(result.has_value()) << result.error().Text();
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { run(base() + "kill-server 2>/dev/null"); }

  std::string base() const { return fmt::format("TERM=xterm-256color tmux -S '{}' ", socket_); }
  std::string pane() const { return run(base() + "capture-pane -p"); }
  std::string format(const char* f) const {
    std::string s = run(base() + fmt::format("display -p '{}'", f));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  void keys(const char* k) const { run(base() + fmt::format("send-keys {}", k)); }

  // Waits (up to 20 s, for slow machines) until the pane shows `text`.
  bool waitFor(const std::string& text) const {
    for (int i = 0; i < 400; ++i) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::string socket_;
};

TEST(TerminalUnderTmux, KeysArriveAndTheTerminalIsRestored) {
  if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  testsupport::TempDir dir;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string stty = dir.File("stty");
  const std::string script = dir.File("demo.sh");
  {
    std::ofstream s(script);
    s << "'" << self << "' --gtest_also_run_disabled_tests --gtest_filter=TuiDemo.DISABLED_Run"
      << "\n";
    s << "echo \"rc=$?\"\n";
    s << "stty -a > '" << stty << "'\n";
    s << "echo DEMO-DONE\n";
    s << "sleep 60\n";
  }
  Tmux tmux(dir.File("sock"));
  run(tmux.base() + fmt::format("new-session -d -x 80 -y 24 \"sh '{}'\"", script));

  ASSERT_TRUE(tmux.waitFor("ticks: true")) << tmux.pane();
  EXPECT_EQ(tmux.format("#{alternate_on}"), "1");
  EXPECT_EQ(tmux.format("#{cursor_flag}"), "0");

  tmux.keys("C-c");  // a key while raw mode is on, not a signal: the demo keeps running
  ASSERT_TRUE(tmux.waitFor("last key: [ctrl+c]")) << tmux.pane();
  tmux.keys("q");
  ASSERT_TRUE(tmux.waitFor("DEMO-DONE")) << tmux.pane();

  EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.format("#{cursor_flag}"), "1");
  EXPECT_NE(tmux.pane().find("rc=0"), std::string::npos) << "ended by its own quit";
  std::string modes = " " + readFile(stty);
  for (char& c : modes) {
    if (c == '\n') c = ' ';
  }
  for (const char* mode : {" echo ", " icanon ", " isig ", " icrnl "}) {
    EXPECT_NE(modes.find(mode), std::string::npos) << mode << " in " << modes;
  }
}

// With no terminal at all (CI, a log): no raw mode, no keys and no frames, yet the loop runs,
// and a termination signal ends the program normally.
TEST(NoTerminal, RunsWithoutFramesAndQuitsOnSIGTERM) {
  testsupport::TempDir dir;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string out = dir.File("out");
  const std::string ready = dir.File("ready");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string a0 = self, a1 = "--gtest_also_run_disabled_tests",
              a2 = "--gtest_filter=TuiDemo.DISABLED_Run";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("TUI_DEMO_READY=" + ready);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  bool running = false;
  for (int i = 0; i < 400 && !running; ++i) {
    running = std::filesystem::exists(ready);
    if (!running) std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(running) << "the loop never ticked";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Only what the test runner itself prints: no frame, no screen or cursor switching.
  const std::string text = readFile(out);
  EXPECT_EQ(text.find("tui demo running"), std::string::npos) << text;
  for (std::string_view seq : {style::term::AltScreenOn(), style::term::CursorHide(),
                               style::term::CursorHome(), style::term::CursorShow()}) {
    EXPECT_EQ(text.find(seq), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tui
