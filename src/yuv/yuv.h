#pragma once

#include <cstdint>

namespace yuv {

// Full-range BT.601 (JPEG/JFIF) RGB to YCbCr in 16.16 fixed point. Integer-only so that the
// per-pixel conversion is a few multiplies, adds and shifts.

inline constexpr uint8_t RGBToY(uint8_t r, uint8_t g, uint8_t b) {
  const int32_t v = 19595 * int32_t{r} + 38470 * int32_t{g} + 7471 * int32_t{b} + 32768;
  return static_cast<uint8_t>(v >> 16);
}

namespace detail {
// The chroma sums reach 2^24 for pure blue (Cb) and pure red (Cr): clamp instead of wrapping.
inline constexpr uint8_t clampChroma(int32_t v) {
  if ((static_cast<uint32_t>(v) & 0xff000000u) == 0) return static_cast<uint8_t>(v >> 16);
  return v < 0 ? 0 : 255;
}
}  // namespace detail

inline constexpr uint8_t RGBToCb(uint8_t r, uint8_t g, uint8_t b) {
  return detail::clampChroma(-11056 * int32_t{r} - 21712 * int32_t{g} + 32768 * int32_t{b} +
                             8421376);
}

inline constexpr uint8_t RGBToCr(uint8_t r, uint8_t g, uint8_t b) {
  return detail::clampChroma(32768 * int32_t{r} - 27440 * int32_t{g} - 5328 * int32_t{b} + 8421376);
}

}  // namespace yuv
