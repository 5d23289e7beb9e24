#pragma once

#include <vector>

#include "platform/style/color.h"
#include "platform/style/table.h"

// What all terminal output shares: the palette, the spectrum gradient and the table shape.
namespace theme {

inline constexpr style::Color Gold{0xFF, 0xD7, 0x00};
inline constexpr style::Color DarkOrange{0xFF, 0x8C, 0x00};
inline constexpr style::Color OrangeRed{0xFF, 0x45, 0x00};
inline constexpr style::Color Crimson{0xDC, 0x14, 0x3C};
inline constexpr style::Color DeepRed{0xA4, 0x00, 0x00};
inline constexpr style::Color Orange{0xFF, 0xA5, 0x00};
inline constexpr style::Color Yellow{0xFF, 0xFF, 0x00};
inline constexpr style::Color DarkGoldenrod{0xB8, 0x86, 0x0B};
inline constexpr style::Color Grey{0x88, 0x88, 0x88};
inline constexpr style::Color White{0xFF, 0xFF, 0xFF};

// max(count, 1) colours from Crimson through OrangeRed and DarkOrange to Gold, evenly spaced
// and blended in L*a*b*, each channel clamped to 0..1.
std::vector<style::ColorF> buildFireSpectrum(int count);

// The 16-step gradient of the live spectrum: index 0 Crimson … 15 Gold.
extern const std::vector<style::ColorF> FireSpectrum;

// A new table that draws no frame and no separators: each row is its cells side by side, each
// column as wide as its widest cell. Callers set the cell style function and add rows.
style::Table BorderlessTable();

}  // namespace theme
