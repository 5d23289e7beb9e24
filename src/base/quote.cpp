/*
 * Turns arbitrary bytes into printable text, for Quote and EscapeControls alike. Both run one loop
 * that copies printable ASCII, names or hex-escapes control bytes, and hands anything from 0x80 up
 * to a UTF-8 check. Their only differences are the surrounding quotes and whether quotes and
 * backslashes gain a backslash.
 */
#include "base/quote.h"

#include <fmt/format.h>

namespace base {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid; `cp` gets its
// code point.
size_t utf8SequenceLength(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  cp = b0;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else return 0;
  // Checked before the loop reads ahead: E2 9C at the end of the text announces three bytes but
  // has two, so it is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C2 9B starts as 0x02 and becomes (0x02 << 6) | 0x1B =
    // 0x9B.
    cp = (cp << 6) | (b & 0x3F);
  }
  // A code point that fits a shorter form is invalid: C0 AF decodes to 0x2F, which needs one byte.
  const bool overlong =
      (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void appendEscaped(std::string& out, std::string_view text, bool quoting) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      uint32_t cp = 0;
      const size_t len = utf8SequenceLength(text, i, cp);
      if (len == 0) {
        // Only this byte is consumed, so the next one gets its own chance to start a valid
        // sequence.
        out += fmt::format("\\x{:02x}", c);
        ++i;
      } else if (cp <= 0x9F) {
        // Overlong forms are already refused, so a code point here is at least 0x80 and therefore
        // a C1 control.
        out += fmt::format("\\u{:04x}", cp);
        i += len;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += quoting ? "\\\"" : "\"";
        break;
      case '\\':
        out += quoting ? "\\\\" : "\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  appendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, false);
  return out;
}

}  // namespace base
