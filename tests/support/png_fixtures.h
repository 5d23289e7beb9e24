#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The start of a PNG whose header declares width × height (8-bit RGBA) followed by one tiny
// IDAT and IEND: a file of a few dozen bytes that claims an arbitrarily large picture.
std::vector<uint8_t> PngDeclaringSize(uint32_t width, uint32_t height);

// Writes raw bytes to a file (for fixtures that are not pictures).
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Straight RGBA8 pixels of one colour.
std::vector<uint8_t> SolidRgba(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

}  // namespace testsupport
