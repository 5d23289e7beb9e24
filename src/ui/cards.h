#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/style/color.h"

namespace ui {

// Eighth blocks U+2581..U+2588 of the sparkline, lowest first.
inline constexpr std::array<char32_t, 8> sparkGlyphs = {U'\u2581', U'\u2582', U'\u2583', U'\u2584',
                                                        U'\u2585', U'\u2586', U'\u2587', U'\u2588'};

// One unstyled glyph per value, scaled from the smallest (▁) to the largest (█); ▄ for each
// when all are equal; empty for no values.
std::string sparkline(std::span<const double> values);

// A card four lines high and width + 4 cells wide (a width of 0 or less counts as 1): a header
// line with the icon and label over the value in bold gold, in a rounded dark-orange border with
// one blank column inside on either side. A value wider than the card is cut, never wrapped.
std::string gaugeCard(std::string_view icon, style::Color iconColor, std::string_view label,
                      std::string_view value, int width);

// Icon, blank and label in exactly `width` cells; when they do not fit, one dark-goldenrod run
// cut to the width (the icon then loses its colour).
std::string headerLine(std::string_view icon, style::Color iconColor, std::string_view label,
                       int width);

// The text, or its longest prefix of whole code points that fits in `width` cells (a wide glyph
// that does not fit is dropped whole). Escape sequences take no cells and are kept whole.
std::string truncateCells(std::string_view text, int width);

}  // namespace ui
