#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` between double quotes, with these escapes:
//   - " and \ get a backslash before them: \" and \\;
//   - the control characters with a one-letter escape are written as it: \a (0x07), \b (0x08),
//     \t (0x09), \n (0x0a), \v (0x0b), \f (0x0c), \r (0x0d);
//   - the other bytes below 0x20, and DEL (0x7f), are \xNN in two lower-case hex digits;
//   - the C1 control code points U+0080 to U+009F, written in UTF-8, are \uNNNN (\u0080 to
//     \u009f, lower-case hex);
//   - a byte that does not begin a well-formed UTF-8 sequence is \xNN, and the next byte is
//     read afresh; that covers a stray continuation byte, a sequence cut short, an overlong
//     form, a surrogate (U+D800 to U+DFFF) and anything past U+10FFFF.
// Printable ASCII (0x20 to 0x7e) and every well-formed code point from U+00A0 up are copied
// as they are.
std::string Quote(std::string_view text);

// `text` as it is, but with every control character (C0, DEL, C1) and every byte of invalid
// UTF-8 written as Quote writes it, so that user text printed to a terminal can neither send it
// commands nor start a line of its own. Quotes and backslashes stay as they are, so an ordinary
// path prints unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace base
