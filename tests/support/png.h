#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A decoded PNG as straight (not premultiplied) RGBA8, rows top first.
struct PngImage {
  int width = 0;
  int height = 0;
  int colorType = 0;  // as stored in the file: 2 RGB, 6 RGBA, ...
  std::vector<uint8_t> rgba;

  const uint8_t* Pixel(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * width + x) * 4];
  }
};

// Reads a PNG file; throws std::runtime_error when it cannot be decoded.
PngImage ReadPng(const std::string& path);

// Writes straight RGBA8 pixels as an RGBA PNG (for fixtures).
void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace testsupport
