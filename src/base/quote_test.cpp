#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Each row: the text, its quoted form, and its form with only the controls escaped.
struct QuoteCase {
  const char* name;
  std::string in;
  std::string quoted;
  std::string escaped;
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, QuoteAndEscapeControls) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(Quote(c.in), c.quoted);
  EXPECT_EQ(EscapeControls(c.in), c.escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    testing::Values(
        QuoteCase{"empty", "", "\"\"", ""},
        QuoteCase{"plain", "plain/path.mp4", "\"plain/path.mp4\"", "plain/path.mp4"},
        // Quoting marks its own delimiters; plain escaping leaves them for the path to show.
        QuoteCase{"double_quote", "a\"b", "\"a\\\"b\"", "a\"b"},
        QuoteCase{"backslash", "back\\slash", "\"back\\\\slash\"", "back\\slash"},
        QuoteCase{"named_c0", "line\nfeed\ttab\r\a\b\f\v", "\"line\\nfeed\\ttab\\r\\a\\b\\f\\v\"",
                  "line\\nfeed\\ttab\\r\\a\\b\\f\\v"},
        QuoteCase{"nul", std::string("nul\0x", 5), "\"nul\\x00x\"", "nul\\x00x"},
        QuoteCase{"escape_sequence", "\x1b[2J\x1b]0;title\x07", "\"\\x1b[2J\\x1b]0;title\\a\"",
                  "\\x1b[2J\\x1b]0;title\\a"},
        QuoteCase{"del", "del\x7f", "\"del\\x7f\"", "del\\x7f"},
        // C1 controls are code points U+0080 to U+009F, two bytes each in UTF-8.
        QuoteCase{"c1_first_and_last", "\xc2\x80-\xc2\x9f", "\"\\u0080-\\u009f\"",
                  "\\u0080-\\u009f"},
        QuoteCase{"c1_csi",
                  "\xc2\x9b"
                  "2J",
                  "\"\\u009b2J\"", "\\u009b2J"},
        QuoteCase{"first_printable_after_c1", "\xc2\xa0\xc3\xa9", "\"\xc2\xa0\xc3\xa9\"",
                  "\xc2\xa0\xc3\xa9"},
        QuoteCase{"multibyte_kept", "caf\xc3\xa9 \xe2\x9c\xa8 \xf0\x9f\x8e\xa7",
                  "\"caf\xc3\xa9 \xe2\x9c\xa8 \xf0\x9f\x8e\xa7\"",
                  "caf\xc3\xa9 \xe2\x9c\xa8 \xf0\x9f\x8e\xa7"},
        // A raw C1 byte is not UTF-8: a terminal in an 8-bit mode would obey it.
        QuoteCase{"raw_c1_byte",
                  "\x9b"
                  "2J",
                  "\"\\x9b2J\"", "\\x9b2J"},
        QuoteCase{"invalid_byte", "bad\xff", "\"bad\\xff\"", "bad\\xff"},
        QuoteCase{"lone_continuation", "\x80x", "\"\\x80x\"", "\\x80x"},
        QuoteCase{"truncated_sequence", "\xe2\x9c", "\"\\xe2\\x9c\"", "\\xe2\\x9c"},
        QuoteCase{"overlong_slash", "\xc0\xaf", "\"\\xc0\\xaf\"", "\\xc0\\xaf"},
        QuoteCase{"overlong_c1", "\xe0\x82\x9b", "\"\\xe0\\x82\\x9b\"", "\\xe0\\x82\\x9b"},
        QuoteCase{"surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\"", "\\xed\\xa0\\x80"},
        QuoteCase{"beyond_unicode", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\"",
                  "\\xf4\\x90\\x80\\x80"}),
    [](const testing::TestParamInfo<QuoteCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace base
