#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace style {

// A 24-bit terminal colour.
struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// An RGB colour with channels nominally in 0..1; blends may leave the range until clamped.
struct ColorF {
  double r = 0;
  double g = 0;
  double b = 0;

  friend constexpr bool operator==(const ColorF&, const ColorF&) = default;
};

// CIE L*a*b* coordinates relative to the D65 white point.
struct Lab {
  double l = 0;
  double a = 0;
  double b = 0;
};

// "#RRGGBB" (hex digits in either case); nothing for any other text.
std::optional<Color> ParseHex(std::string_view text);

ColorF ToColorF(Color c);
// Clamps each channel into 0..1 and rounds to the nearest 8-bit value.
Color ToColor(ColorF c);
ColorF Clamped(ColorF c);

// sRGB (with its companding curve) to L*a*b* and back, D65 white (0.95047, 1.0, 1.08883).
Lab ToLab(ColorF c);
ColorF FromLab(Lab lab);

// Linear interpolation in L*a*b* from `a` (t = 0) to `b` (t = 1); the result is not clamped.
ColorF BlendLab(ColorF a, ColorF b, double t);

}  // namespace style
