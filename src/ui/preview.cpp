#include "ui/preview.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/style/sgr.h"

namespace ui {
namespace {

constexpr std::string_view kTopLeft = "\u250C";
constexpr std::string_view kTopRight = "\u2510";
constexpr std::string_view kBottomLeft = "\u2514";
constexpr std::string_view kBottomRight = "\u2518";
constexpr std::string_view kHorizontal = "\u2500";
constexpr std::string_view kVertical = "\u2502";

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

// Adds the channels of `count` consecutive RGBA pixels. Two pixels are loaded at a time and
// their channels summed in 16-bit lanes of one 64-bit word (R and B in one word, G and A in
// another), flushed before a lane can overflow: a third of the work of adding byte by byte.
void sumRun(const uint8_t* p, int64_t count, uint64_t& r, uint64_t& g, uint64_t& b) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    constexpr int64_t kPairsPerFlush = 128;  // 256 x 255 fits in a 16-bit lane
    auto lane = [](uint64_t v, int k) { return (v >> (16 * k)) & 0xFFFF; };
    for (int64_t pairs = count / 2; pairs > 0;) {
      const int64_t n = std::min(pairs, kPairsPerFlush);
      uint64_t rb = 0, ga = 0;
      for (int64_t k = 0; k < n; ++k) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        rb += v & kEvenBytes;
        ga += (v >> 8) & kEvenBytes;
        p += 8;
      }
      // Bytes R0 G0 B0 A0 R1 G1 B1 A1: lanes 0 and 2 of rb hold R, 1 and 3 hold B; of ga, 0
      // and 2 hold G.
      r += lane(rb, 0) + lane(rb, 2);
      b += lane(rb, 1) + lane(rb, 3);
      g += lane(ga, 0) + lane(ga, 2);
      pairs -= n;
    }
    count %= 2;
  }
  for (; count > 0; --count, p += 4) {
    r += p[0];
    g += p[1];
    b += p[2];
  }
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
        sumRun(base + y * image.stride + xs.start * 4, xs.end - xs.start, r, g, b);
      }
      const uint64_t count = static_cast<uint64_t>((ys.end - ys.start) * (xs.end - xs.start));
      row[static_cast<size_t>(j)] =
          Cell{static_cast<uint8_t>(r / count), static_cast<uint8_t>(g / count),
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
  const std::string_view bgPrefix = style::sgr::BgPrefix();
  const std::string_view reset = style::sgr::Reset();
  std::copy(bgPrefix.begin(), bgPrefix.end(), cell.begin());
  for (const std::vector<Cell>& row : grid) {
    out.append(kVertical);
    for (const Cell& c : row) {
      size_t n = bgPrefix.size();
      n += writeDecimal(cell.data() + n, c.r);
      cell[n++] = ';';
      n += writeDecimal(cell.data() + n, c.g);
      cell[n++] = ';';
      n += writeDecimal(cell.data() + n, c.b);
      cell[n++] = 'm';
      cell[n++] = ' ';
      std::copy(reset.begin(), reset.end(), cell.begin() + n);
      n += reset.size();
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
