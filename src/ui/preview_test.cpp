/*
 * Checks the averaging of frames into cells and the rendering of cells into text against results
 * worked out by hand. The sampling tests paint a small owned image, pass a view of it to
 * DownsampleFrame and compare cells. The text tests mostly build a grid directly and compare exact
 * bytes, escape sequences included; the black-frame test runs both stages in a row.
 */
#include "ui/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

// An RGBA image owned by the test; `stride` may exceed 4 x width to leave padding.
struct Image {
  // Declared ahead of bytes because members are initialised in declaration order and the size of
  // bytes is computed from stride.
  int width, height, stride;
  std::vector<uint8_t> bytes;

  // A strideBytes of 0 means tightly packed rows of 4 x w bytes. The fill covers alpha and padding
  // as well as colour, so an untouched image is black with alpha 0.
  Image(int w, int h, int strideBytes = 0, uint8_t fill = 0)
      : width(w),
        height(h),
        stride(strideBytes ? strideBytes : 4 * w),
        bytes(static_cast<size_t>(stride) * static_cast<size_t>(h), fill) {}

  uint8_t* At(int x, int y) { return &bytes[static_cast<size_t>(y * stride + 4 * x)]; }
  void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    uint8_t* p = At(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  }
  // The view borrows bytes, so the Image has to outlive it.
  FrameView View() const { return {bytes, width, height, stride}; }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The 10 bytes of `few` fall short of the 16 x 3 + 16 = 64 that a 4 x 4 image at stride 16 needs.
// The negative-height case borrows a full 64-byte buffer, so the height check rejects it, not a
// lack of pixels.
TEST(DownsampleFrame, EmptyGridForUnusableInput) {
  Image ok(4, 4);
  Image zeroWide(0, 4);
  const std::vector<uint8_t> few(10);
  const struct {
    const char* name;
    FrameView image;
    int columns, rows;
  } cases[] = {
      {"no image", FrameView{}, 72, 20},
      {"zero columns", ok.View(), 0, 20},
      {"zero rows", ok.View(), 72, 0},
      {"negative columns", ok.View(), -1, 20},
      {"zero width", zeroWide.View(), 72, 20},
      {"negative height", FrameView{ok.bytes, 4, -1, 16}, 72, 20},
      {"buffer shorter than the image", FrameView{few, 4, 4, 16}, 2, 2},
      {"stride shorter than a row", FrameView{ok.bytes, 4, 4, 8}, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(DownsampleFrame(c.image, c.columns, c.rows).empty()) << c.name;
  }
}

TEST(DownsampleFrame, OneCellIsTheTruncatedMeanAndIgnoresAlpha) {
  Image img(2, 2);
  img.Set(0, 0, 0, 10, 255, 0);
  img.Set(1, 0, 1, 20, 255, 17);
  img.Set(0, 1, 2, 30, 254, 99);
  img.Set(1, 1, 4, 41, 254, 255);
  const CellGrid grid = DownsampleFrame(img.View(), 1, 1);
  ASSERT_EQ(grid.size(), 1u);
  ASSERT_EQ(grid[0].size(), 1u);
  // 7/4, 101/4 and 1018/4, all truncated; alpha always 255.
  EXPECT_EQ(grid[0][0], (Cell{1, 25, 254, 255}));
}

// Cell j starts at pixel 2j / 5, giving 0, 0, 0, 1, 1. Cells 0, 1 and 3 would have empty ranges,
// and widening them to one pixel keeps the count that divides the sums above zero.
TEST(DownsampleFrame, MoreColumnsThanPixelsRepeatSingleColumns) {
  Image img(2, 1);
  img.Set(0, 0, 10, 0, 0);
  img.Set(1, 0, 200, 0, 0);
  const CellGrid grid = DownsampleFrame(img.View(), 5, 3);
  ASSERT_EQ(grid.size(), 3u);
  for (const auto& row : grid) {
    ASSERT_EQ(row.size(), 5u);
    const uint8_t want[] = {10, 10, 10, 200, 200};
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(row[j].r, want[j]) << j;
  }
}

TEST(DownsampleFrame, FullFrameCellsCoverTheirColumnRanges) {
  // Column ranges start at 1280 j / 72: cell 0 is columns 0..16, cell 1 columns 17..34.
  Image img(1280, 720);
  for (int y = 0; y < 720; ++y) img.Set(17, y, 255, 0, 0);
  for (int x = 0; x < 1280; ++x) img.Set(x, 36, 0, 255, 0);  // first row of cell row 1
  const CellGrid grid = DownsampleFrame(img.View(), 72, 20);
  ASSERT_EQ(grid.size(), 20u);
  EXPECT_EQ(grid[0][0], (Cell{0, 0, 0, 255}));
  // Cell 1 is 18 columns wide and one of them is red: 255 / 18 = 14.
  EXPECT_EQ(grid[0][1], (Cell{255 / 18, 0, 0, 255}));
  // Cell rows are 720 / 20 = 36 pixels high, so one green row averages 255 / 36 = 7 whatever the
  // cell's width. The black grid[0][3] below shows that cell row 0 stops at pixel row 35.
  EXPECT_EQ(grid[1][3], (Cell{0, 255 / 36, 0, 255}));
  EXPECT_EQ(grid[0][3], (Cell{0, 0, 0, 255}));
}

TEST(DownsampleFrame, LongBrightRunsKeepEveryChannelApart) {
  // Runs of hundreds of pixels at the top of the range, odd and even lengths, with alpha
  // varying: a sum that overflowed, or mixed channels, would show.
  for (int width : {601, 600, 3}) {
    // On a little-endian machine 601 pixels are 300 pairs, summed in batches of 128, 128 and 44,
    // plus one single pixel; 600 leaves no single pixel.
    Image img(width, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < width; ++x) img.Set(x, y, 255, 254, 253, static_cast<uint8_t>(x));
    }
    const CellGrid grid = DownsampleFrame(img.View(), 1, 1);
    ASSERT_EQ(grid.size(), 1u);
    EXPECT_EQ(grid[0][0], (Cell{255, 254, 253, 255})) << width;
  }
  Image img(5, 1);
  img.Set(4, 0, 0, 0, 200);  // blue only, on the odd last pixel of the run
  EXPECT_EQ(DownsampleFrame(img.View(), 1, 1)[0][0], (Cell{0, 0, 40, 255}));
}

// Each 16-byte row holds 8 bytes of pixels and 8 of 0xFF padding. Stepping by width instead of
// stride would pull padding in and lift the mean above 0.
TEST(DownsampleFrame, PaddingBeyondTheRowIsNotRead) {
  Image img(2, 2, /*strideBytes=*/16, /*fill=*/0xFF);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) img.Set(x, y, 0, 0, 0);
  }
  const CellGrid grid = DownsampleFrame(img.View(), 1, 1);
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(grid[0][0], (Cell{0, 0, 0, 255}));
}

TEST(DownsampleFrame, ReusedGridTakesTheNewShape) {
  Image img(8, 8, 0, 40);
  CellGrid grid;
  DownsampleFrame(img.View(), 4, 3, grid);
  DownsampleFrame(img.View(), 2, 1, grid);
  ASSERT_EQ(grid.size(), 1u);
  ASSERT_EQ(grid[0].size(), 2u);
  EXPECT_EQ(grid[0][1], (Cell{40, 40, 40, 255}));
  DownsampleFrame(FrameView{}, 2, 1, grid);
  EXPECT_TRUE(grid.empty());
}

TEST(RenderPreview, AllBlackFrameExactBytes) {
  const Image img(1280, 720);
  const std::string black = "\x1b[48;2;0;0;0m \x1b[0m";
  // Pins the expected cell byte by byte: 14 bytes for the background and the blank, then 4 for the
  // reset.
  ASSERT_EQ(black, std::string("\x1b\x5b\x34\x38\x3b\x32\x3b\x30\x3b\x30\x3b\x30\x6d\x20"
                               "\x1b\x5b\x30\x6d"));
  const std::string line = repeat("\u2500", 72);
  const std::string want = "\n\u250C" + line + "\u2510\n" +
                           repeat("\u2502" + repeat(black, 72) + "\u2502\n", 20) + "\u2514" + line +
                           "\u2518";
  EXPECT_EQ(RenderPreview(DownsampleFrame(img.View(), 72, 20)), want);
}

// The values sit at the edges of the one-, two- and three-digit cases: 0 and 7, 10 and 99, 100 and
// 255.
TEST(RenderPreview, DecimalChannelsWithoutLeadingZeros) {
  const CellGrid grid = {{Cell{255, 7, 100, 255}, Cell{10, 0, 99, 255}}};
  EXPECT_EQ(RenderPreview(grid),
            "\n\u250C\u2500\u2500\u2510\n"
            "\u2502\x1b[48;2;255;7;100m \x1b[0m\x1b[48;2;10;0;99m \x1b[0m\u2502\n"
            "\u2514\u2500\u2500\u2518");
}

TEST(RenderPreview, BordersFollowTheFirstRowAndEachRowWritesItsOwnCells) {
  const Cell c{1, 2, 3, 255};
  const std::string s = "\x1b[48;2;1;2;3m \x1b[0m";
  const CellGrid grid = {{c}, {c, c, c}};
  EXPECT_EQ(RenderPreview(grid), "\n\u250C\u2500\u2510\n\u2502" + s + "\u2502\n\u2502" + s + s + s +
                                     "\u2502\n\u2514\u2500\u2518");
}

TEST(RenderPreview, EmptyGridIsEmptyTextAndBufferIsCleared) {
  EXPECT_EQ(RenderPreview(CellGrid{}), "");
  std::string out = "stale";
  RenderPreview(CellGrid{}, out);
  EXPECT_EQ(out, "");
  const CellGrid grid = {{Cell{0, 0, 0, 255}}};
  RenderPreview(grid, out);
  // The second call must replace the first result, not append to it.
  RenderPreview(grid, out);
  EXPECT_EQ(out, RenderPreview(grid));
}

}  // namespace
}  // namespace ui
