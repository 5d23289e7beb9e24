/*
 * Checks the formatting functions with tables of inputs and exact expected texts, mostly values on
 * either side of a unit change or a rounding step. Each table is walked by one loop that adds the
 * input or case name to a failure message. Codec rendering is compared with the escapes stripped,
 * and one separate test pins the raw escape bytes.
 */
#include "ui/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/style/width.h"

namespace ui {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Shared by the two duration tables; the chrono literals in them convert to base::Duration without
// loss.
struct DurationCase {
  base::Duration in;
  std::string want;
};

TEST(FormatDuration, Table) {
  const DurationCase cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "0ms"},
      {nanoseconds(999'999'999), "999ms"},
      {seconds(1), "1.0s"},
      {milliseconds(61'500), "61.5s"},
      {milliseconds(-1'500), "-1500ms"},
      {milliseconds(-1), "-1ms"},
      {nanoseconds(1'949'999'999), "1.9s"},  // rounds the float, not the nanoseconds upward
      {milliseconds(1'950), "1.9s"},         // 1.95 is stored just below; printf rounds the same
      {hours(2), "7200.0s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(c.in), c.want) << c.in.count() << " ns";
  }
}

// 59'500 ms rounds to 60 s and so carries into the minutes, and 3'599'500 ms rounds to 3600 s,
// which brings in the hours field. The largest span is about 9'223'372'036.85 s, so its last digit
// also shows the rounding: 47:17 rather than 47:16.
TEST(FormatClock, Table) {
  const DurationCase cases[] = {
      {nanoseconds(0), "00:00"},
      {seconds(-5), "00:00"},
      {milliseconds(59'400), "00:59"},
      {milliseconds(59'500), "01:00"},
      {milliseconds(3'599'500), "1:00:00"},
      {seconds(3661), "1:01:01"},
      {hours(100), "100:00:00"},
      {nanoseconds(499'999'999), "00:00"},
      {base::Duration::max(), "2562047:47:17"},  // no overflow at the largest span
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatClock(c.in), c.want) << c.in.count() << " ns";
  }
}

// Pairs such as 1023 and 1024 sit on both sides of a unit change. The value just below a change
// stays in the smaller unit even when it rounds to 1024.0.
TEST(FormatSizeGlyph, Table) {
  const struct {
    int64_t in;
    std::string want;
  } cases[] = {
      {0, "0\u3386"},
      {-1, "0\u3386"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0\u3386"},
      {1'073'741'823, "1024.0\u3386"},
      {1'073'741'824, "1.0\u3387"},
      {5'368'709'120, "5.0\u3387"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatSizeGlyph(c.in), c.want) << c.in;
  }
}

// The match on "mono" and "stereo" is case-sensitive, so "Stereo" stays. Runs of blanks shrink to
// one between kept words, but a description of blanks alone comes back as it was.
TEST(CompactCodec, Table) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"H.264 1280\u00D7720", "H.264"},
      {"AAC 44.1\u3391 mono", "AAC 44.1\u3391"},
      {"AAC 48.0\u3391 stereo", "AAC 48.0\u3391"},
      {"  H.264 \t Main   1280\u00D7720  ", "H.264 Main"},
      {"1280\u00D7720 H.264", "1280\u00D7720 H.264"},  // the first word is always kept
      {"AAC 48.0\u3391 Stereo", "AAC 48.0\u3391 Stereo"},
      {"AAC mono stereo 5.1", "AAC"},
      {"H.264 High 4:2:0", "H.264 High 4:2:0"},
      {"", ""},
      {"   ", "   "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compactCodec(c.in), c.want) << '"' << c.in << '"';
  }
}

TEST(RenderCodecInfo, Table) {
  const struct {
    // The initialisers follow this order: audio comes before encoder, although the encoder is
    // printed first.
    std::string name, video, audio, encoder, want;
  } cases[] = {
      {"all three", "H.264 1280\u00D7720", "AAC 44.1\u3391 mono", "libx264",
       "H.264 (libx264) \u00B7 AAC 44.1\u3391"},
      {"audio only", "", "AAC 44.1\u3391 mono", "", "AAC 44.1\u3391"},
      {"no video, encoder dropped", "", "AAC 48.0\u3391 stereo", "h264_nvenc", "AAC 48.0\u3391"},
      {"video and encoder", "H.264 1280\u00D7720", "", "h264_nvenc", "H.264 (h264_nvenc)"},
      {"video alone", "H.264 1280\u00D7720", "", "", "H.264"},
      {"nothing", "", "", "", ""},
      {"encoder alone", "", "", "libx264", ""},
  };
  for (const auto& c : cases) {
    const std::string got = renderCodecInfo(c.video, c.audio, c.encoder);
    EXPECT_EQ(style::StripAnsi(got), c.want) << c.name;
    // Stripping would hide stray escapes around nothing, so an empty result is also compared raw.
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.name;
    }
  }
}

TEST(RenderCodecInfo, EncoderIsGreyAndNotBold) {
  const std::string got = renderCodecInfo("H.264 1280\u00D7720", "", "libx264");
  // The codec name and the blank after it are separate bold runs, each with its own reset. The
  // 128s are the 0x80 channels of the grey in decimal.
  EXPECT_EQ(got, "\x1b[1mH.264\x1b[0m\x1b[1m \x1b[0m\x1b[38;2;128;128;128m(libx264)\x1b[0m");
}

TEST(WriteFrameLine, Table) {
  // Holds ten visible cells but more bytes, so a gap computed from the string's size would come
  // out short.
  const std::string styledLeft = "\x1b[1m" + std::string(10, 'L') + "\x1b[0m";
  const struct {
    std::string name, prefix, left, right;
    int width;
    std::string want;
  } cases[] = {
      {"gap fills to width", "", std::string(10, 'L'), std::string(20, 'R'), 65,
       std::string(10, 'L') + std::string(35, ' ') + std::string(20, 'R')},
      {"escapes take no cells", "", styledLeft, std::string(20, 'R'), 65,
       styledLeft + std::string(35, ' ') + std::string(20, 'R')},
      {"exactly one blank", "", std::string(50, 'L'), std::string(20, 'R'), 65,
       std::string(50, 'L') + " " + std::string(20, 'R')},
      {"fits exactly still gets one blank", "", std::string(45, 'L'), std::string(20, 'R'), 65,
       std::string(45, 'L') + " " + std::string(20, 'R')},
      {"empty right writes left alone", "", std::string(10, 'L'), "", 65, std::string(10, 'L')},
      {"appends to what is there", "ab\n", "L", "R", 4, "ab\nL  R"},
  };
  for (const auto& c : cases) {
    // The prefix shows that the buffer is extended, not replaced. The gap ignores what is already
    // there: width 4 less one cell for each part gives two blanks.
    std::string buf = c.prefix;
    writeFrameLine(buf, c.left, c.right, c.width);
    EXPECT_EQ(buf, c.want) << c.name;
  }
}

}  // namespace
}  // namespace ui
