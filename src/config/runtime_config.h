#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace config {

// Three colour bytes.
struct RGB {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;

  friend bool operator==(const RGB&, const RGB&) = default;
};

// A colour the user may leave out; when `Set` is false the default applies and R, G, B stay 0.
struct OptionalColor {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  bool Set = false;

  friend bool operator==(const OptionalColor&, const OptionalColor&) = default;
};

inline constexpr RGB kDefaultBarColor{164, 0, 0};      // #A40000
inline constexpr RGB kDefaultTextColor{248, 179, 29};  // #F8B31D

// The user's look-and-content choices, made once by validation and only read afterwards.
struct RuntimeConfig {
  OptionalColor BarColor;
  OptionalColor TextColor;
  std::string BackgroundImagePath;  // empty: the built-in background
  std::string ThumbnailImagePath;   // empty: the built-in thumbnail background

  RGB GetBarColor() const;
  RGB GetTextColor() const;
  // The path when one was given, else nullopt.
  std::optional<std::string> GetBackgroundImagePath() const;
  std::optional<std::string> GetThumbnailImagePath() const;
};

// Parses "RRGGBB" or "#RRGGBB" (either letter case) into its three bytes.
base::Result<RGB> ParseHexColor(std::string_view text);

}  // namespace config
