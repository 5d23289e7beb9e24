#include "ui/preview.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace ui {
namespace {

constexpr std::string_view kTopLeft = "\u250C";
constexpr std::string_view kTopRight = "\u2510";
constexpr std::string_view kBottomLeft = "\u2514";
constexpr std::string_view kBottomRight = "\u2518";
constexpr std::string_view kHorizontal = "\u2500";
constexpr std::string_view kVertical = "\u2502";

// SGR 48;2 (24-bit background) is opened by this prefix and closed by 'm'.
constexpr std::string_view kBackgroundRGBPrefix = "\x1b[48;2;";
// SGR 0: reset all attributes.
constexpr std::string_view kResetAttributes = "\x1b[0m";

// Bytes per cell that RenderPreview reserves: the longest cell sequence is 24 bytes, the usual
// one (a dark frame) nearer 20.
constexpr size_t kReservedBytesPerCell = 20;

// Half-open range [start, end) of source indices for cell `i` of `cells` over `size` pixels;
// never empty while size > 0.
struct Range {
  int64_t start;
  int64_t end;
};

Range sourceRange(int64_t i, int64_t cells, int64_t size) {
  int64_t start = size * i / cells;
  int64_t end = size * (i + 1) / cells;
  if (end <= start) end = start + 1;
  end = std::min(end, size);
  return {start, end};
}

bool validImage(const FrameView& image) {
  if (image.pixels.empty() || image.width <= 0 || image.height <= 0) return false;
  const int64_t rowBytes = int64_t{image.width} * 4;
  if (image.stride < rowBytes) return false;
  const int64_t needed = int64_t{image.stride} * (image.height - 1) + rowBytes;
  return needed <= static_cast<int64_t>(image.pixels.size());
}

// Writes 0..255 in decimal without leading zeros; returns the byte count.
size_t writeDecimal(char* out, uint8_t v) {
  if (v >= 100) {
    out[0] = static_cast<char>('0' + v / 100);
    out[1] = static_cast<char>('0' + v / 10 % 10);
    out[2] = static_cast<char>('0' + v % 10);
    return 3;
  }
  if (v >= 10) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
    return 2;
  }
  out[0] = static_cast<char>('0' + v);
  return 1;
}

void appendRepeated(std::string& out, std::string_view piece, size_t count) {
  for (size_t i = 0; i < count; ++i) out.append(piece);
}

}  // namespace

void DownsampleFrame(const FrameView& image, int columns, int rows, CellGrid& out) {
  if (!validImage(image) || columns <= 0 || rows <= 0) {
    out.clear();
    return;
  }
  out.resize(static_cast<size_t>(rows));
  const uint8_t* base = image.pixels.data();
  for (int i = 0; i < rows; ++i) {
    const Range ys = sourceRange(i, rows, image.height);
    std::vector<Cell>& row = out[static_cast<size_t>(i)];
    row.resize(static_cast<size_t>(columns));
    for (int j = 0; j < columns; ++j) {
      const Range xs = sourceRange(j, columns, image.width);
      // 64-bit sums: a 32-bit sum overflows once a cell covers more than ~16.8 M pixels.
      uint64_t r = 0, g = 0, b = 0;
      for (int64_t y = ys.start; y < ys.end; ++y) {
        const uint8_t* p = base + y * image.stride + xs.start * 4;
        const uint8_t* end = base + y * image.stride + xs.end * 4;
        for (; p < end; p += 4) {
          r += p[0];
          g += p[1];
          b += p[2];
        }
      }
      const uint64_t count = static_cast<uint64_t>((ys.end - ys.start) * (xs.end - xs.start));
      row[static_cast<size_t>(j)] = Cell{static_cast<uint8_t>(r / count),
                                         static_cast<uint8_t>(g / count),
                                         static_cast<uint8_t>(b / count), 255};
    }
  }
}

CellGrid DownsampleFrame(const FrameView& image, int columns, int rows) {
  CellGrid grid;
  DownsampleFrame(image, columns, rows, grid);
  return grid;
}

void RenderPreview(const CellGrid& grid, std::string& out) {
  out.clear();
  if (grid.empty()) return;
  const size_t w = grid.front().size();
  out.reserve(grid.size() * w * kReservedBytesPerCell);

  out.push_back('\n');
  out.append(kTopLeft);
  appendRepeated(out, kHorizontal, w);
  out.append(kTopRight);
  out.push_back('\n');

  // One cell's whole sequence, assembled here and appended in one piece.
  std::array<char, 32> cell{};
  std::copy(kBackgroundRGBPrefix.begin(), kBackgroundRGBPrefix.end(), cell.begin());
  for (const std::vector<Cell>& row : grid) {
    out.append(kVertical);
    for (const Cell& c : row) {
      size_t n = kBackgroundRGBPrefix.size();
      n += writeDecimal(cell.data() + n, c.r);
      cell[n++] = ';';
      n += writeDecimal(cell.data() + n, c.g);
      cell[n++] = ';';
      n += writeDecimal(cell.data() + n, c.b);
      cell[n++] = 'm';
      cell[n++] = ' ';
      std::copy(kResetAttributes.begin(), kResetAttributes.end(), cell.begin() + n);
      n += kResetAttributes.size();
      out.append(cell.data(), n);
    }
    out.append(kVertical);
    out.push_back('\n');
  }

  out.append(kBottomLeft);
  appendRepeated(out, kHorizontal, w);
  out.append(kBottomRight);
}

std::string RenderPreview(const CellGrid& grid) {
  std::string out;
  RenderPreview(grid, out);
  return out;
}

}  // namespace ui
