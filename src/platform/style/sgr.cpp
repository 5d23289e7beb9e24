/*
 * Produces terminal escape sequences. Fixed ones are views of string literals, valid for the whole
 * run, while those holding numbers are formatted in a stack buffer. Fg and Bg go through the
 * appending forms, so both give the same bytes.
 */
#include "platform/style/sgr.h"

#include <charconv>

namespace style::sgr {
namespace {

void appendColor(std::string& out, std::string_view lead, Color c) {
  // The longest result is 19 bytes: 6 for the lead, three times ";255" and the 'm'. The lead
  // carries no final ';' because the loop writes one before each component.
  char buf[32];
  char* p = buf;
  for (char ch : lead) *p++ = ch;
  for (uint8_t v : {c.r, c.g, c.b}) {
    *p++ = ';';
    p = std::to_chars(p, buf + sizeof buf, v).ptr;
  }
  *p++ = 'm';
  out.append(buf, p);
}

}  // namespace

std::string_view Reset() { return "\x1b[0m"; }
std::string_view Bold() { return "\x1b[1m"; }
std::string_view Faint() { return "\x1b[2m"; }
std::string_view Italic() { return "\x1b[3m"; }

std::string Fg(Color c) {
  std::string out;
  AppendFg(out, c);
  return out;
}

std::string Bg(Color c) {
  std::string out;
  AppendBg(out, c);
  return out;
}

void AppendFg(std::string& out, Color c) { appendColor(out, "\x1b[38;2", c); }
void AppendBg(std::string& out, Color c) { appendColor(out, "\x1b[48;2", c); }

std::string_view BgPrefix() { return "\x1b[48;2;"; }

}  // namespace style::sgr

namespace style::term {

std::string_view AltScreenOn() { return "\x1b[?1049h"; }
std::string_view AltScreenOff() { return "\x1b[?1049l"; }
std::string_view CursorHide() { return "\x1b[?25l"; }
std::string_view CursorShow() { return "\x1b[?25h"; }
std::string_view CursorHome() { return "\x1b[H"; }
std::string CursorUp(int lines) {
  // Terminals take a count of 0 as 1, so writing it would still move the cursor.
  if (lines <= 0) return {};
  char buf[24] = "\x1b[";
  char* p = std::to_chars(buf + 2, buf + sizeof buf - 1, lines).ptr;
  *p++ = 'A';
  return std::string(buf, p);
}
std::string_view ClearScreen() { return "\x1b[2J"; }
std::string_view ClearLineRight() { return "\x1b[K"; }
std::string_view ClearBelow() { return "\x1b[J"; }

}  // namespace style::term
