#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <pixman.h>

namespace renderer {

struct PixmanImageUnref {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImagePtr = std::unique_ptr<pixman_image_t, PixmanImageUnref>;

// An RGBA picture: 4 bytes per pixel in the order R, G, B, A, alpha-premultiplied, rows of
// 4 × width bytes with no padding, top row first. Its origin is (0, 0). New images are
// transparent (all bytes 0). Move-only; Clone copies.
class Image {
 public:
  // Bytes R, G, B, A in memory, as pixman names them on a little-endian machine.
  static constexpr pixman_format_code_t kFormat = PIXMAN_a8b8g8r8;

  Image() = default;
  // A transparent image; width and height must be positive and the caller bounds them.
  static Image New(int width, int height);

  Image Clone() const;

  bool Empty() const { return width_ == 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return width_ * 4; }

  std::span<uint8_t> Pixels() { return pixels_; }
  std::span<const uint8_t> Pixels() const { return pixels_; }
  uint8_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * Stride(); }
  const uint8_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * Stride(); }
  const uint8_t* At(int x, int y) const { return Row(y) + static_cast<size_t>(x) * 4; }

  // The pixman view of the pixels (the same memory), for compositing. Filters, transforms and
  // repeat modes set on it stay until changed.
  pixman_image_t* Pixman() const { return pixman_.get(); }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pixels_;
  PixmanImagePtr pixman_;
};

// A pixman view of its own of the same pixels, with no filter, transform or repeat set; nullptr
// when out of memory. pixman images carry state that compositing updates, so threads that
// composite at once each use views of their own. It must not outlive `img`.
PixmanImagePtr PixmanView(const Image& img);

// Scales the whole of `src` onto the whole of `dst` (stretching other aspect ratios).
enum class ScaleFilter {
  kBilinear,  // samples the 2×2 neighbours only, whatever the scale
  kTent,      // a tent kernel of support 1 widened by the scale factor when shrinking
};
void ScaleOnto(Image& dst, const Image& src, ScaleFilter filter, pixman_op_t op);

}  // namespace renderer
