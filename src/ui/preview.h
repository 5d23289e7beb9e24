#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ui {

// A read-only view of an RGBA image (bytes R, G, B, A; rows `stride` bytes apart, top row first).
// The preview reads the renderer's frame through this view so that ui does not depend on the
// renderer library.
struct FrameView {
  std::span<const uint8_t> pixels;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next
};

// One preview cell: an RGBA colour. Cells made by DownsampleFrame always have alpha 255.
struct Cell {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Rows of cells, top row first, each row left cell first.
using CellGrid = std::vector<std::vector<Cell>>;

// Averages the image into `rows` x `columns` cells. The grid is empty when the image has no
// pixels, a non-positive size, or a buffer too small for its size and stride, and when
// columns or rows are 0 or less.
CellGrid DownsampleFrame(const FrameView& image, int columns, int rows);

// The same into a caller-owned grid, reusing its storage so a preview every 100 ms allocates
// nothing once the grid has reached its size.
void DownsampleFrame(const FrameView& image, int columns, int rows, CellGrid& out);

// The grid as terminal text: a leading newline, then the cells framed by a box-drawing border,
// each cell a blank on its 24-bit background colour. Empty text for an empty grid.
std::string RenderPreview(const CellGrid& grid);

// The same into a caller-owned string (cleared first, capacity kept).
void RenderPreview(const CellGrid& grid, std::string& out);

}  // namespace ui
