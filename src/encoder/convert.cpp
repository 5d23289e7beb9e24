#include "encoder/convert.h"

#include "yuv/yuv.h"

namespace encoder {
namespace {

inline int64_t firstEvenAtOrAfter(int64_t y) { return (y + 1) & ~int64_t{1}; }
inline int64_t firstOddAtOrAfter(int64_t y) { return y | 1; }

inline void lumaRow(const uint8_t* src, uint8_t* dstY, int64_t width) {
  for (int64_t x = 0; x < width; ++x) {
    const uint8_t* p = src + x * 4;
    dstY[x] = yuv::RGBToY(p[0], p[1], p[2]);
  }
}

// An even row: luma for every pixel and the chroma of every even pixel. `chromaStep` is 1 for
// separate Cb and Cr planes and 2 for NV12's interleaved pairs.
template <int kChromaStep>
inline void lumaChromaRow(const uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                          int64_t width) {
  int64_t x = 0;
  for (; x + 1 < width; x += 2) {
    const uint8_t* p = src + x * 4;
    dstY[x] = yuv::RGBToY(p[0], p[1], p[2]);
    dstY[x + 1] = yuv::RGBToY(p[4], p[5], p[6]);
    const int64_t c = (x / 2) * kChromaStep;
    dstCb[c] = yuv::RGBToCb(p[0], p[1], p[2]);
    dstCr[c] = yuv::RGBToCr(p[0], p[1], p[2]);
  }
  if (x < width) {  // odd width: the last column is even and carries chroma
    const uint8_t* p = src + x * 4;
    dstY[x] = yuv::RGBToY(p[0], p[1], p[2]);
    const int64_t c = (x / 2) * kChromaStep;
    dstCb[c] = yuv::RGBToCb(p[0], p[1], p[2]);
    dstCr[c] = yuv::RGBToCr(p[0], p[1], p[2]);
  }
}

}  // namespace

void convertRGBAToYUV(yuv::RowPool& pool, std::span<const uint8_t> rgba, AVFrame* frame,
                      int64_t width) {
  uint8_t* const planeY = frame->data[0];
  uint8_t* const planeCb = frame->data[1];
  uint8_t* const planeCr = frame->data[2];
  const int64_t lsY = frame->linesize[0];
  const int64_t lsCb = frame->linesize[1];
  const int64_t lsCr = frame->linesize[2];
  const uint8_t* const src = rgba.data();
  const int64_t srcStride = width * 4;

  // A chroma row belongs to the band holding its even luma row, so bands never share a byte.
  pool.Run([=](int64_t startY, int64_t endY) {
    for (int64_t y = firstEvenAtOrAfter(startY); y < endY; y += 2) {
      lumaChromaRow<1>(src + y * srcStride, planeY + y * lsY, planeCb + (y / 2) * lsCb,
                       planeCr + (y / 2) * lsCr, width);
    }
    for (int64_t y = firstOddAtOrAfter(startY); y < endY; y += 2) {
      lumaRow(src + y * srcStride, planeY + y * lsY, width);
    }
  });
}

void convertRGBAToNV12(yuv::RowPool& pool, std::span<const uint8_t> rgba, AVFrame* frame,
                       int64_t width) {
  uint8_t* const planeY = frame->data[0];
  uint8_t* const planeUV = frame->data[1];
  const int64_t lsY = frame->linesize[0];
  const int64_t lsUV = frame->linesize[1];
  const uint8_t* const src = rgba.data();
  const int64_t srcStride = width * 4;

  pool.Run([=](int64_t startY, int64_t endY) {
    for (int64_t y = firstEvenAtOrAfter(startY); y < endY; y += 2) {
      uint8_t* uv = planeUV + (y / 2) * lsUV;
      lumaChromaRow<2>(src + y * srcStride, planeY + y * lsY, uv, uv + 1, width);
    }
    for (int64_t y = firstOddAtOrAfter(startY); y < endY; y += 2) {
      lumaRow(src + y * srcStride, planeY + y * lsY, width);
    }
  });
}

}  // namespace encoder
