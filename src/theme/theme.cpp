/*
 * Computes the fire gradient, blended in Lab between four fixed stops, and makes tables with all
 * borders off.
 */
#include "theme/theme.h"

#include <algorithm>
#include <array>

namespace theme {

std::vector<style::ColorF> buildFireSpectrum(int count) {
  const std::array<style::ColorF, 4> stops = {style::ToColorF(Crimson), style::ToColorF(OrangeRed),
                                              style::ToColorF(DarkOrange), style::ToColorF(Gold)};
  const int n = std::max(count, 1);
  std::vector<style::ColorF> colors;
  colors.reserve(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    // Spreads the entries over 0 to 3, one unit per pair of stops: entry 12 of 16 gives 2.4, so
    // segment 2 at t = 0.4. A single entry would divide by zero.
    double x = n <= 1 ? 0.0 : (static_cast<double>(j) / static_cast<double>(n - 1)) * 3.0;
    // The last entry has x = 3; holding it to segment 2 gives t = 1 and keeps seg + 1 inside the
    // array.
    int seg = std::min(static_cast<int>(x), 2);
    double t = x - seg;
    colors.push_back(style::Clamped(style::BlendLab(stops[seg], stops[seg + 1], t)));
  }
  return colors;
}

const std::vector<style::ColorF> FireSpectrum = buildFireSpectrum(16);

style::Table BorderlessTable() {
  const std::string blank = " ";
  style::Table table;
  table
      .SetBorder({blank, blank, blank, blank, blank, blank, blank, blank, blank, blank, blank,
                  blank, blank})
      .BorderTop(false)
      .BorderBottom(false)
      .BorderLeft(false)
      .BorderRight(false)
      .BorderColumn(false)
      .BorderRow(false);
  return table;
}

}  // namespace theme
