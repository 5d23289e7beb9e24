#pragma once

#include <cstdint>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "base/rect.h"
#include "yuv/row_pool.h"

namespace encoder {

// Where a converted frame no longer matches the RGBA frames coming in: per row, one bit per
// group of columns (an even number of them, so that a group starts on a chroma sample). Each
// converted buffer keeps one, so that only what changed since that buffer was filled is
// converted again. Made once; marking and clearing allocate nothing.
class staleMap {
 public:
  // Everything starts stale.
  staleMap(int64_t width, int64_t height);

  void markAll();
  // Marks the groups that `r` touches, clipped to the frame.
  void mark(const base::Rect& r);
  void clear();

  uint64_t row(int64_t y) const { return rows_[static_cast<size_t>(y)]; }
  uint64_t allGroups() const { return all_; }
  int64_t groupWidth() const { return groupWidth_; }

 private:
  int64_t width_ = 0;
  int64_t height_ = 0;
  int64_t groupWidth_ = 2;
  uint64_t all_ = 0;
  std::vector<uint64_t> rows_;
};

// Fills a YUV 4:2:0 planar frame (AV_PIX_FMT_YUV420P) from RGBA bytes of `width` pixels per row
// and as many rows as `pool` was made for. Each chroma sample takes the top-left pixel of its
// 2x2 block. Only the bytes of each row are written; padding up to the line size is left alone.
// With `stale`, only its marked groups are converted (a chroma row with its even luma row) and
// the rest of the frame is left as it was.
void convertRGBAToYUV(yuv::RowPool& pool, std::span<const uint8_t> rgba, AVFrame* frame,
                      int64_t width, const staleMap* stale = nullptr);

// The same into an NV12 frame: plane 0 Y, plane 1 interleaved Cb, Cr pairs.
void convertRGBAToNV12(yuv::RowPool& pool, std::span<const uint8_t> rgba, AVFrame* frame,
                       int64_t width, const staleMap* stale = nullptr);

// Copies RGBA bytes of `width` x `height` pixels into an RGBA frame row by row at the frame's own
// line size, leaving any padding beyond each row as it was.
void copyRGBAFrame(std::span<const uint8_t> rgba, AVFrame* frame, int64_t width, int64_t height);

}  // namespace encoder
