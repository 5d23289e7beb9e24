/*
 * Runs ParseKeys over a table of raw inputs and compares the key names, in order, with the
 * expected ones.
 */
#include "platform/tui/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tui {
namespace {

std::vector<std::string> names(std::string_view in) {
  std::vector<std::string> out;
  for (const KeyMsg& k : ParseKeys(in)) out.push_back(k.Name);
  return out;
}

struct KeyCase {
  const char* name;
  // Built from a literal, so it ends at the first zero byte. A hex escape also takes in hex digits
  // that follow: "\x1bq" is two bytes, but "\x1ba" would not be.
  std::string_view input;
  std::vector<std::string> keys;
};

TEST(ParseKeys, Table) {
  // A cut-off CSI loses only ESC and "[", so its parameters come out as plain keys, while a
  // complete unknown one vanishes whole.
  const KeyCase cases[] = {
      {"letter", "q", {"q"}},
      {"ctrl+c is a key", "\x03", {"ctrl+c"}},
      {"several at once", "qx\x03", {"q", "x", "ctrl+c"}},
      {"named controls", "\r\t\x7f", {"enter", "tab", "backspace"}},
      {"ctrl letters", "\x01\x1a", {"ctrl+a", "ctrl+z"}},
      {"space", " ", {" "}},
      {"utf-8 character whole", "\xc3\xa9", {"\xc3\xa9"}},
      {"arrows csi and ss3", "\x1b[A\x1bOB", {"up", "down"}},
      {"tilde sequences", "\x1b[5~\x1b[3~", {"pgup", "delete"}},
      {"lone escape", "\x1b", {"esc"}},
      {"double escape", "\x1b\x1b", {"esc", "esc"}},
      {"alt letter", "\x1bq", {"alt+q"}},
      {"unknown csi dropped whole", "\x1b[1;5Pq", {"q"}},
      {"cut-off csi dropped", "\x1b[1;", {"1", ";"}},
      {"invalid utf-8 byte dropped", "\xffq", {"q"}},
      {"truncated utf-8 dropped", "\xc3q", {"q"}},
  };
  for (const KeyCase& c : cases) {
    // The case name is printed on failure, and the remaining cases still run.
    EXPECT_THAT(names(c.input), testing::ElementsAreArray(c.keys)) << c.name;
  }
}

}  // namespace
}  // namespace tui
