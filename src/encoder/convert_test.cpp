/*
 * Checks the RGBA conversions and the stale map against the per-pixel formulas of the yuv library.
 * Frames are converted into planes with marked padding, and every byte is then compared, so both a
 * wrong sample and a write past a row's end are caught. The same frames are run with several
 * processor counts, and with stale maps that limit the work to changed groups. The row copy is
 * checked for stride and padding in the same way.
 */
#include "encoder/convert.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "yuv/yuv.h"

namespace encoder {
namespace {

// Planes held by the test, with line sizes wider than the rows, pre-filled with a marker so that
// writes past a row's end show up.
struct Planes {
  static constexpr uint8_t kMarker = 0xA5;
  int64_t width, height, pad;
  bool nv12;
  std::vector<uint8_t> y, c1, c2;
  // Its data pointers lead into the vectors above, so a copied Planes would still write to the
  // original's buffers; pass it by reference.
  AVFrame frame{};

  Planes(int64_t w, int64_t h, int64_t padding, bool isNV12)
      : width(w), height(h), pad(padding), nv12(isNV12) {
    // Rounded up, so that an odd last column or row gets its own chroma sample: 37x23 has 19x12 of
    // them.
    const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    frame.linesize[0] = static_cast<int>(w + pad);
    y.assign(static_cast<size_t>(frame.linesize[0] * h), kMarker);
    frame.data[0] = y.data();
    if (nv12) {
      // Two bytes for each chroma sample: a 37 pixel row needs 38 here, one more than its luma.
      frame.linesize[1] = static_cast<int>(2 * cw + pad);
      c1.assign(static_cast<size_t>(frame.linesize[1] * ch), kMarker);
      frame.data[1] = c1.data();
    } else {
      frame.linesize[1] = frame.linesize[2] = static_cast<int>(cw + pad);
      c1.assign(static_cast<size_t>(frame.linesize[1] * ch), kMarker);
      c2.assign(static_cast<size_t>(frame.linesize[2] * ch), kMarker);
      frame.data[1] = c1.data();
      frame.data[2] = c2.data();
    }
  }
};

std::vector<uint8_t> randomRGBA(int64_t w, int64_t h) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::vector<uint8_t> rgba(static_cast<size_t>(w * h * 4));
  for (auto& b : rgba) b = static_cast<uint8_t>(rng());
  // Pin the clamping corners into the frame too.
  const uint8_t blue[4] = {0, 0, 255, 255}, red[4] = {255, 0, 0, 255};
  // Blue goes to pixel 0 and red to pixel 2 of the first row, because chroma is taken from even
  // pixels only.
  std::copy(blue, blue + 4, rgba.begin());
  std::copy(red, red + 4, rgba.begin() + 8);
  return rgba;
}

void convert(Planes& p, const std::vector<uint8_t>& rgba, int64_t processors) {
  auto pool = yuv::NewRowPoolForProcessors(p.height, processors);
  // A failed assertion leaves only this helper; the caller goes on and finds the planes
  // unconverted.
  ASSERT_TRUE(pool.has_value());
  if (p.nv12) {
    convertRGBAToNV12(**pool, rgba, &p.frame, p.width);
  } else {
    convertRGBAToYUV(**pool, rgba, &p.frame, p.width);
  }
}

// Every byte of every plane: the formula's value inside the rows, the marker in the padding.
void expectConverted(const Planes& p, const std::vector<uint8_t>& rgba) {
  const auto px = [&](int64_t x, int64_t y) {
    return &rgba[static_cast<size_t>((y * p.width + x) * 4)];
  };
  for (int64_t y = 0; y < p.height; ++y) {
    // Runs over the whole line size, so the padding is compared as well.
    for (int64_t x = 0; x < p.frame.linesize[0]; ++x) {
      const uint8_t got = p.y[static_cast<size_t>(y * p.frame.linesize[0] + x)];
      const uint8_t* s = x < p.width ? px(x, y) : nullptr;
      ASSERT_EQ(got, s ? yuv::RGBToY(s[0], s[1], s[2]) : Planes::kMarker) << "Y " << x << "," << y;
    }
  }
  const int64_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  for (int64_t cy = 0; cy < ch; ++cy) {
    for (int64_t cx = 0; cx < p.frame.linesize[1]; ++cx) {
      const uint8_t got = p.c1[static_cast<size_t>(cy * p.frame.linesize[1] + cx)];
      uint8_t want = Planes::kMarker;
      if (p.nv12 && cx < 2 * cw) {
        // Both bytes of a pair come from the same even pixel: bytes 4 and 5 are the Cb and Cr of
        // pixel 4.
        const uint8_t* s = px(cx / 2 * 2, cy * 2);
        want = cx % 2 == 0 ? yuv::RGBToCb(s[0], s[1], s[2]) : yuv::RGBToCr(s[0], s[1], s[2]);
      } else if (!p.nv12 && cx < cw) {
        const uint8_t* s = px(cx * 2, cy * 2);
        want = yuv::RGBToCb(s[0], s[1], s[2]);
      }
      ASSERT_EQ(got, want) << "plane 1 " << cx << "," << cy;
    }
    // NV12 has no third plane.
    if (p.nv12) continue;
    for (int64_t cx = 0; cx < p.frame.linesize[2]; ++cx) {
      const uint8_t got = p.c2[static_cast<size_t>(cy * p.frame.linesize[2] + cx)];
      const uint8_t* s = cx < cw ? px(cx * 2, cy * 2) : nullptr;
      ASSERT_EQ(got, s ? yuv::RGBToCr(s[0], s[1], s[2]) : Planes::kMarker)
          << "Cr " << cx << "," << cy;
    }
  }
}

struct ConvertCase {
  const char* name;
  int64_t width, height;
  bool nv12;
};

// Odd sizes make bands start on odd rows and put chroma on the last column and row.
constexpr ConvertCase kConvertCases[] = {
    {"yuv420p 1280x720", 1280, 720, false},
    {"nv12 1280x720", 1280, 720, true},
    {"yuv420p 37x23", 37, 23, false},
    {"nv12 37x23", 37, 23, true},
};

TEST(ConvertRGBA, SameResultForEveryBandCount) {
  for (const auto& c : kConvertCases) {
    const auto rgba = randomRGBA(c.width, c.height);
    std::vector<uint8_t> firstY, firstC1;
    // From one processor up to more than the 23 rows of the small frame.
    for (int64_t bands : {1, 7, 8, 64}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << bands << " processors");
      Planes p(c.width, c.height, 13, c.nv12);
      convert(p, rgba, bands);
      expectConverted(p, rgba);
      // The first run's planes become the reference for the later ones.
      if (firstY.empty()) {
        firstY = p.y;
        firstC1 = p.c1;
      } else {
        EXPECT_EQ(p.y, firstY);
        EXPECT_EQ(p.c1, firstC1);
      }
    }
  }
}

TEST(ConvertRGBA, ClampsPureBlueAndRedChroma) {
  for (bool nv12 : {false, true}) {
    SCOPED_TRACE(nv12 ? "nv12" : "yuv420p");
    // Four columns: blue, blue, red, red; two rows alike.
    std::vector<uint8_t> rgba;
    // Chroma sample 0 comes from column 0, which is blue, and sample 1 from column 2, which is
    // red.
    for (int row = 0; row < 2; ++row) {
      for (int i = 0; i < 4; ++i) {
        const bool blue = i < 2;
        rgba.insert(rgba.end(), {uint8_t(blue ? 0 : 255), 0, uint8_t(blue ? 255 : 0), 255});
      }
    }
    Planes p(4, 2, 0, nv12);
    convert(p, rgba, 1);
    if (nv12) {
      EXPECT_EQ(p.c1[0], 255) << "Cb of blue";
      // Byte 3 is the second half of the second pair, so the Cr of sample 1.
      EXPECT_EQ(p.c1[3], 255) << "Cr of red";
    } else {
      EXPECT_EQ(p.c1[0], 255) << "Cb of blue";
      EXPECT_EQ(p.c2[1], 255) << "Cr of red";
    }
  }
}

TEST(StaleMap, RectanglesMarkTheGroupsTheyTouch) {
  struct Case {
    const char* name;
    int64_t width;
    base::Rect rect;
    int64_t groupWidth;
    uint64_t bits;  // in each row the rectangle covers
  };
  // At 1280 columns a group is 1280 / 64 = 20 wide: columns 64 to 75 lie in group 3, and 39 to 40
  // touch groups 1 and 2. At 37 columns one per group would do, but the width is raised to an even
  // 2, so columns 35 and 36 touch groups 17 and 18.
  const Case cases[] = {
      {"a bar's column: one group", 1280, {64, 10, 76, 20}, 20, uint64_t{1} << 3},
      {"across a group edge", 1280, {39, 0, 41, 1}, 20, 0b110},
      {"the last group", 1280, {1270, 0, 1300, 1}, 20, uint64_t{1} << 63},
      {"the whole width", 1280, {-5, 0, 2000, 1}, 20, ~uint64_t{0}},
      {"narrow frame: two columns a group",
       37,
       {35, 0, 37, 1},
       2,
       uint64_t{1} << 17 | uint64_t{1} << 18},
      {"100 wide: groups of 2", 100, {0, 0, 3, 1}, 2, 0b11},
      {"empty", 1280, {50, 0, 50, 1}, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    staleMap m(c.width, 30);
    EXPECT_EQ(m.groupWidth(), c.groupWidth);
    EXPECT_EQ(m.row(0), m.allGroups()) << "everything starts stale";
    // Without this the map would still be fully marked and the rectangle's bits could not be seen.
    m.clear();
    m.mark(c.rect);
    for (int64_t y = 0; y < 30; ++y) {
      const bool inside = y >= c.rect.Y0 && y < c.rect.Y1;
      EXPECT_EQ(m.row(y), inside ? c.bits : 0u) << "row " << y;
    }
    m.markAll();
    EXPECT_EQ(m.row(29), m.allGroups());
  }
  // 37 columns in groups of 2 make 19 groups, the last one a single column wide, so the low 19
  // bits are set.
  EXPECT_EQ(staleMap(37, 1).allGroups(), (uint64_t{1} << 19) - 1);
}

// Frames that change in random rectangles go into two alternating buffers the way the encoder
// fills its slots: every buffer's map takes every frame's changes, and a buffer converts only
// what its map names. Each buffer must then equal a whole conversion of the frame it got, and
// the padding stay untouched.
TEST(ConvertRGBA, OnlyStaleGroupsConvertedKeepsEachBufferWhole) {
  for (const auto& c : kConvertCases) {
    SCOPED_TRACE(c.name);
    auto pool = yuv::NewRowPoolForProcessors(c.height, 7);
    ASSERT_TRUE(pool.has_value());
    Planes first(c.width, c.height, 13, c.nv12), second(c.width, c.height, 13, c.nv12);
    Planes* const buffers[] = {&first, &second};
    // Both maps start fully stale, so each buffer's first conversion fills it completely.
    std::vector<staleMap> maps(2, staleMap(c.width, c.height));
    std::vector<uint8_t> rgba = randomRGBA(c.width, c.height);
    std::mt19937 rng(99);
    const auto coord = [&](int64_t n) {
      // Reaches 3 beyond either end, so that rectangles also hang over the frame's edges.
      return std::uniform_int_distribution<int64_t>(-3, n + 3)(rng);
    };
    for (int f = 0; f < 24; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      std::vector<base::Rect> changed;
      if (f > 0) {
        const int n = f % 5;  // some frames change nothing
        for (int k = 0; k < n; ++k) {
          base::Rect r{coord(c.width), coord(c.height), 0, 0};
          // The size can come out zero or negative; such a rectangle changes no pixel and marks no
          // group.
          r.X1 = r.X0 + coord(c.width / 3);
          r.Y1 = r.Y0 + coord(c.height / 3);
          changed.push_back(r);
          for (int64_t y = std::max<int64_t>(r.Y0, 0); y < std::min(r.Y1, c.height); ++y) {
            for (int64_t x = std::max<int64_t>(r.X0, 0); x < std::min(r.X1, c.width); ++x) {
              uint8_t* px = &rgba[static_cast<size_t>((y * c.width + x) * 4)];
              // Alpha is left alone, as the conversion doesn't use it.
              for (int b = 0; b < 3; ++b) px[b] = static_cast<uint8_t>(rng());
            }
          }
        }
      }
      // Both maps take the change, though only one buffer is filled now. A rectangle from frame 1
      // goes into the second buffer at once and stays marked for the first until frame 2.
      for (staleMap& m : maps) {
        for (const base::Rect& r : changed) m.mark(r);
      }
      const size_t slot = static_cast<size_t>(f % 2);
      Planes& p = *buffers[slot];
      if (c.nv12) {
        convertRGBAToNV12(**pool, rgba, &p.frame, c.width, &maps[slot]);
      } else {
        convertRGBAToYUV(**pool, rgba, &p.frame, c.width, &maps[slot]);
      }
      // Cleared after the conversion that used it, and for this buffer only; the other one has yet
      // to catch up.
      maps[slot].clear();
      // Compares the whole buffer with the current frame, so a change that was never marked shows
      // up as an old pixel.
      expectConverted(p, rgba);
      // An assertion inside expectConverted returns from that function alone, so the test has to
      // stop itself.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(CopyRGBAFrame, RowsLandAtTheFramesOwnStride) {
  // A row of 1280 pixels is 5120 bytes, and the frame's lines are 64 bytes longer.
  const int64_t width = 1280, height = 4, stride = 5120 + 64;
  const auto rgba = randomRGBA(width, height);
  std::vector<uint8_t> plane(static_cast<size_t>(stride * height), Planes::kMarker);
  AVFrame frame{};
  frame.data[0] = plane.data();
  frame.linesize[0] = static_cast<int>(stride);
  copyRGBAFrame(rgba, &frame, width, height);
  for (int64_t y = 0; y < height; ++y) {
    const auto row = plane.begin() + y * stride;
    // The source rows are packed at 5120 bytes while the plane's advance by the stride, so a copy
    // using one step for both would fail from row 1 on.
    EXPECT_TRUE(std::equal(row, row + 5120, rgba.begin() + y * 5120)) << "row " << y;
    EXPECT_TRUE(
        std::all_of(row + 5120, row + stride, [](uint8_t b) { return b == Planes::kMarker; }))
        << "padding of row " << y;
  }
}

}  // namespace
}  // namespace encoder
