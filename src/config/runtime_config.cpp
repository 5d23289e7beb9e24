/*
 * Turns the user's optional choices into values ready for use, and parses colour text. The getters
 * put a default in place of an unset colour and nullopt in place of an empty path. ParseHexColor
 * drops one '#', checks the length, then gives the six characters to parseHex and wraps its error.
 */
#include "config/runtime_config.h"

#include <charconv>
#include <system_error>

#include "base/quote.h"

namespace config {

namespace {

RGB orDefault(const OptionalColor& c, RGB fallback) {
  if (!c.Set) return fallback;
  return RGB{c.R, c.G, c.B};
}

std::optional<std::string> nonEmpty(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return path;
}

// Strict base-16 parse of the whole text: no sign, no prefix, no separators.
base::Result<uint32_t> parseHex(std::string_view digits) {
  uint32_t value = 0;
  const char* first = digits.data();
  const char* last = first + digits.size();
  auto [ptr, ec] = std::from_chars(first, last, value, 16);
  if (ec == std::errc::result_out_of_range) {
    return base::Fail(base::Errorf("parsing {}: value out of range", base::Quote(digits)));
  }
  // from_chars stops at the first character that is no hex digit: "12345G" yields 0x12345 without
  // an error, and only ptr falling short of last refuses it.
  if (ec != std::errc() || ptr != last) {
    return base::Fail(base::Errorf("parsing {}: invalid syntax", base::Quote(digits)));
  }
  return value;
}

}  // namespace

RGB RuntimeConfig::GetBarColor() const { return orDefault(BarColor, kDefaultBarColor); }
RGB RuntimeConfig::GetTextColor() const { return orDefault(TextColor, kDefaultTextColor); }

std::optional<std::string> RuntimeConfig::GetBackgroundImagePath() const {
  return nonEmpty(BackgroundImagePath);
}
std::optional<std::string> RuntimeConfig::GetThumbnailImagePath() const {
  return nonEmpty(ThumbnailImagePath);
}

base::Result<RGB> ParseHexColor(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) {
    return base::Fail(base::Error::New("invalid hex color format: must be 6 characters (RRGGBB)"));
  }
  auto value = parseHex(text);
  if (!value) return base::Fail(base::Wrap("invalid hex color: {}", value.error()));
  // Each cast keeps the low eight bits: F8B31D gives 0xF8 = 248, then 0xF8B3 cut to 0xB3 = 179,
  // then 0x1D = 29.
  return RGB{static_cast<uint8_t>(*value >> 16), static_cast<uint8_t>(*value >> 8),
             static_cast<uint8_t>(*value)};
}

}  // namespace config
