#pragma once

#include <cstdint>
#include <span>

extern "C" {
#include <libavutil/frame.h>
}

#include "yuv/row_pool.h"

namespace encoder {

// Fills a YUV 4:2:0 planar frame (AV_PIX_FMT_YUV420P) from RGBA bytes of `width` pixels per row
// and as many rows as `pool` was made for. Each chroma sample takes the top-left pixel of its
// 2x2 block. Only the bytes of each row are written; padding up to the line size is left alone.
void convertRGBAToYUV(yuv::RowPool& pool, std::span<const uint8_t> rgba, AVFrame* frame,
                      int64_t width);

// The same into an NV12 frame: plane 0 Y, plane 1 interleaved Cb, Cr pairs.
void convertRGBAToNV12(yuv::RowPool& pool, std::span<const uint8_t> rgba, AVFrame* frame,
                       int64_t width);

// Copies RGBA bytes of `width` x `height` pixels into an RGBA frame row by row at the frame's own
// line size, leaving any padding beyond each row as it was.
void copyRGBAFrame(std::span<const uint8_t> rgba, AVFrame* frame, int64_t width, int64_t height);

}  // namespace encoder
