/*
 * Turns durations, byte counts and codec descriptions into short display text, and lays out a line
 * with a left and a right part. The functions share no state, so they can be called in any order.
 * Codec text runs from splitWords, which cuts a description into words, through compactCodec,
 * which drops the tail, to renderCodecInfo, which adds the styling. writeFrameLine measures in
 * cells, so it can place such styled text.
 */
#include "ui/format.h"

#include <fmt/format.h>

#include <vector>

#include "platform/style/style.h"

namespace ui {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMillisecond = 1'000'000;

constexpr style::Color kMutedGrey{0x80, 0x80, 0x80};

constexpr std::string_view kTimesSign = "\u00D7";
constexpr std::string_view kCodecSeparator = " \u00B7 ";

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The returned views point into the characters behind s and are valid only as long as those are.
std::vector<std::string_view> splitWords(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    // Trailing blanks leave start at the end of s; without this test they would add an empty word.
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

bool endsCodecName(std::string_view word) {
  return word.find(kTimesSign) != std::string_view::npos || word == "mono" || word == "stereo";
}

}  // namespace

std::string formatDuration(base::Duration d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  // Division truncates toward zero: 999'999'999 ns gives "999ms", never "1000ms".
  if (ns < kSecond) return fmt::format("{}ms", ns / kMillisecond);
  const double seconds =
      static_cast<double>(ns / kSecond) + static_cast<double>(ns % kSecond) / 1e9;
  return fmt::format("{:.1f}s", seconds);
}

std::string formatClock(base::Duration d) {
  int64_t ns = d.count();
  if (ns < 0) ns = 0;
  // Halves round up; nothing is negative here. Written so that the largest span cannot overflow.
  const int64_t s = ns / kSecond + (ns % kSecond >= kSecond / 2 ? 1 : 0);
  const int64_t hours = s / 3600;
  const int64_t minutes = s % 3600 / 60;
  const int64_t seconds = s % 60;
  if (hours == 0) return fmt::format("{:02d}:{:02d}", minutes, seconds);
  return fmt::format("{}:{:02d}:{:02d}", hours, minutes, seconds);
}

std::string formatSizeGlyph(int64_t n) {
  constexpr int64_t kKiB = 1024;
  constexpr int64_t kMiB = kKiB * 1024;
  constexpr int64_t kGiB = kMiB * 1024;
  if (n <= 0) return "0\u3386";
  if (n < kKiB) return fmt::format("{} B", n);
  // The unit is chosen before rounding, so 1'048'575 bytes shows as "1024.0 KB".
  if (n < kMiB) return fmt::format("{:.1f} KB", static_cast<double>(n) / kKiB);
  if (n >= kGiB) return fmt::format("{:.1f}\u3387", static_cast<double>(n) / kGiB);
  return fmt::format("{:.1f}\u3386", static_cast<double>(n) / kMiB);
}

std::string compactCodec(std::string_view description) {
  const std::vector<std::string_view> words = splitWords(description);
  // Also guards front() below, which needs at least one word.
  if (words.empty()) return std::string(description);
  std::string out(words.front());
  // Starting at 1 keeps the first word even when it holds the times sign.
  for (size_t i = 1; i < words.size() && !endsCodecName(words[i]); ++i) {
    out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

std::string renderCodecInfo(std::string_view video, std::string_view audio,
                            std::string_view encoder) {
  const style::Style bold = style::Style().Bold();
  std::string text;
  if (!video.empty()) {
    text = bold.Render(compactCodec(video));
    if (!encoder.empty()) {
      text += bold.Render(" ");
      text += style::Style().Foreground(kMutedGrey).Render(fmt::format("({})", encoder));
    }
  }
  if (!audio.empty()) {
    std::string part = bold.Render(compactCodec(audio));
    if (text.empty()) return part;
    text += bold.Render(kCodecSeparator);
    text += part;
  }
  return text;
}

void writeFrameLine(std::string& buf, std::string_view left, std::string_view right, int width) {
  buf.append(left);
  if (right.empty()) return;
  // Width 65 with parts of 10 and 20 cells leaves 35 blanks. Parts of 50 and 20 give -5, raised to
  // 1, so the line runs past the width rather than joining the parts or casting a negative count
  // to size_t.
  int gap = width - style::Width(left) - style::Width(right);
  if (gap <= 0) gap = 1;
  buf.append(static_cast<size_t>(gap), ' ');
  buf.append(right);
}

}  // namespace ui
