#include "encoder/convert.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "yuv/yuv.h"

namespace encoder {
namespace {

inline int64_t firstEvenAtOrAfter(int64_t y) { return (y + 1) & ~int64_t{1}; }
inline int64_t firstOddAtOrAfter(int64_t y) { return y | 1; }

// The pixel loops are written so that the compiler can vectorise them (one 32-bit load per
// pixel); on x86-64 an AVX2 version is picked at run time where the processor has it. Not under
// ThreadSanitizer: the clones' resolvers run while the program is loaded, before its runtime is
// up, and their instrumented code crashes there.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ORVANE_PIXEL_LOOP __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define ORVANE_PIXEL_LOOP
#endif

struct rgb {
  uint8_t r, g, b;
};

inline rgb loadPixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
  } else {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8)};
  }
}

ORVANE_PIXEL_LOOP void lumaRow(const uint8_t* __restrict src, uint8_t* __restrict dstY,
                               int64_t width) {
  for (int64_t x = 0; x < width; ++x) {
    const rgb p = loadPixel(src + x * 4);
    dstY[x] = yuv::RGBToY(p.r, p.g, p.b);
  }
}

// The chroma of every even pixel of an even row; chroma rows are (width + 1) / 2 samples wide.
ORVANE_PIXEL_LOOP void chromaRowPlanar(const uint8_t* __restrict src, uint8_t* __restrict dstCb,
                                       uint8_t* __restrict dstCr, int64_t width) {
  const int64_t chromaWidth = (width + 1) / 2;
  for (int64_t c = 0; c < chromaWidth; ++c) {
    const rgb p = loadPixel(src + c * 8);
    dstCb[c] = yuv::RGBToCb(p.r, p.g, p.b);
    dstCr[c] = yuv::RGBToCr(p.r, p.g, p.b);
  }
}

ORVANE_PIXEL_LOOP void chromaRowInterleaved(const uint8_t* __restrict src,
                                            uint8_t* __restrict dstUV, int64_t width) {
  const int64_t chromaWidth = (width + 1) / 2;
  for (int64_t c = 0; c < chromaWidth; ++c) {
    const rgb p = loadPixel(src + c * 8);
    dstUV[2 * c] = yuv::RGBToCb(p.r, p.g, p.b);
    dstUV[2 * c + 1] = yuv::RGBToCr(p.r, p.g, p.b);
  }
}

// A helper thread is worth waking for about this many pixels: fewer convert in less time than
// waking it costs the caller and it.
constexpr int64_t kPixelsPerHelper = int64_t{1} << 16;

size_t helpersFor(const staleMap* stale, int64_t width, int64_t height) {
  int64_t pixels = width * height;
  if (stale != nullptr) {
    int64_t groups = 0;
    for (int64_t y = 0; y < height; ++y) groups += std::popcount(stale->row(y));
    pixels = std::min(pixels, groups * stale->groupWidth());
  }
  return static_cast<size_t>(pixels / kPixelsPerHelper);
}

// Runs the pool over the frame's rows: every row gets its luma, and every even row also its
// chroma row (through `chromaRow(rgba, chromaRowIndex, firstChromaSample, pixels)`, from the
// pixel at `rgba`). A chroma row belongs to the band holding its even luma row, so bands never
// share a byte. With `stale`, only the marked groups of columns of each row are converted.
template <class ChromaRow>
void convertRows(yuv::RowPool& pool, std::span<const uint8_t> rgba, AVFrame* frame, int64_t width,
                 const staleMap* stale, ChromaRow chromaRow) {
  uint8_t* const planeY = frame->data[0];
  const int64_t lsY = frame->linesize[0];
  const uint8_t* const src = rgba.data();
  const int64_t srcStride = width * 4;
  const auto convertRow = [=](int64_t y) {
    const uint8_t* row = src + y * srcStride;
    uint8_t* dstY = planeY + y * lsY;
    const bool withChroma = y % 2 == 0;
    if (stale == nullptr || stale->row(y) == stale->allGroups()) {
      lumaRow(row, dstY, width);
      if (withChroma) chromaRow(row, y / 2, 0, width);
      return;
    }
    const int64_t group = stale->groupWidth();
    for (uint64_t m = stale->row(y); m != 0;) {
      // One run of marked groups [a, b).
      const int a = std::countr_zero(m);
      const int b = a + std::countr_one(m >> a);
      m = b >= 64 ? 0 : m & ~((uint64_t{1} << b) - 1);
      const int64_t x0 = a * group;
      const int64_t x1 = std::min<int64_t>(b * group, width);
      lumaRow(row + x0 * 4, dstY + x0, x1 - x0);
      if (withChroma) chromaRow(row + x0 * 4, y / 2, x0 / 2, x1 - x0);
    }
  };
  // The pool was made for the frame's rows.
  const int64_t height = pool.Ranges().empty() ? 0 : pool.Ranges().back().endY;
  pool.Run(
      [=](int64_t startY, int64_t endY) noexcept {
        for (int64_t y = firstEvenAtOrAfter(startY); y < endY; y += 2) convertRow(y);
        for (int64_t y = firstOddAtOrAfter(startY); y < endY; y += 2) convertRow(y);
      },
      helpersFor(stale, width, height));
}

}  // namespace

staleMap::staleMap(int64_t width, int64_t height)
    : width_(std::max<int64_t>(width, 0)), height_(std::max<int64_t>(height, 0)) {
  // At most 64 groups, each an even number of columns wide.
  const int64_t perGroup = (width_ + 63) / 64;
  groupWidth_ = std::max<int64_t>(2, perGroup + perGroup % 2);
  const int64_t groups = (width_ + groupWidth_ - 1) / groupWidth_;
  all_ = groups >= 64 ? ~uint64_t{0} : (uint64_t{1} << groups) - 1;
  rows_.assign(static_cast<size_t>(height_), all_);
}

void staleMap::markAll() { std::fill(rows_.begin(), rows_.end(), all_); }

void staleMap::clear() { std::fill(rows_.begin(), rows_.end(), uint64_t{0}); }

void staleMap::mark(const base::Rect& r) {
  const int64_t x0 = std::max<int64_t>(r.X0, 0);
  const int64_t x1 = std::min(r.X1, width_);
  const int64_t y0 = std::max<int64_t>(r.Y0, 0);
  const int64_t y1 = std::min(r.Y1, height_);
  if (x1 <= x0 || y1 <= y0) return;
  const int64_t g0 = x0 / groupWidth_;
  const int64_t g1 = (x1 + groupWidth_ - 1) / groupWidth_;
  const uint64_t upTo = g1 >= 64 ? ~uint64_t{0} : (uint64_t{1} << g1) - 1;
  const uint64_t bits = upTo & ~((uint64_t{1} << g0) - 1);
  for (int64_t y = y0; y < y1; ++y) rows_[static_cast<size_t>(y)] |= bits;
}

void convertRGBAToYUV(yuv::RowPool& pool, std::span<const uint8_t> rgba, AVFrame* frame,
                      int64_t width, const staleMap* stale) {
  uint8_t* const planeCb = frame->data[1];
  uint8_t* const planeCr = frame->data[2];
  const int64_t lsCb = frame->linesize[1];
  const int64_t lsCr = frame->linesize[2];
  convertRows(pool, rgba, frame, width, stale,
              [=](const uint8_t* px, int64_t c, int64_t c0, int64_t pixels) {
                chromaRowPlanar(px, planeCb + c * lsCb + c0, planeCr + c * lsCr + c0, pixels);
              });
}

void convertRGBAToNV12(yuv::RowPool& pool, std::span<const uint8_t> rgba, AVFrame* frame,
                       int64_t width, const staleMap* stale) {
  uint8_t* const planeUV = frame->data[1];
  const int64_t lsUV = frame->linesize[1];
  convertRows(pool, rgba, frame, width, stale,
              [=](const uint8_t* px, int64_t c, int64_t c0, int64_t pixels) {
                chromaRowInterleaved(px, planeUV + c * lsUV + 2 * c0, pixels);
              });
}

void copyRGBAFrame(std::span<const uint8_t> rgba, AVFrame* frame, int64_t width, int64_t height) {
  const auto rowBytes = static_cast<size_t>(width * 4);
  for (int64_t y = 0; y < height; ++y) {
    std::memcpy(frame->data[0] + y * frame->linesize[0], rgba.data() + y * width * 4, rowBytes);
  }
}

}  // namespace encoder
