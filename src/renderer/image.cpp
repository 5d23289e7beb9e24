#include "renderer/image.h"

#include <cstdlib>
#include <cstring>

#include "renderer/bands.h"

namespace renderer {

Image Image::New(int width, int height) {
  Image img;
  img.width_ = width;
  img.height_ = height;
  img.pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  img.pixman_.reset(pixman_image_create_bits(
      kFormat, width, height, reinterpret_cast<uint32_t*>(img.pixels_.data()), img.Stride()));
  return img;
}

Image Image::Clone() const {
  if (Empty()) return {};
  Image copy = New(width_, height_);
  std::memcpy(copy.pixels_.data(), pixels_.data(), pixels_.size());
  return copy;
}

namespace {

struct FreeFilterParams {
  void operator()(pixman_fixed_t* p) const { std::free(p); }
};

}  // namespace

PixmanImagePtr PixmanView(const Image& img) {
  return PixmanImagePtr(pixman_image_create_bits(
      Image::kFormat, img.Width(), img.Height(),
      reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(img.Pixels().data())), img.Stride()));
}

void ScaleOnto(Image& dst, const Image& src, ScaleFilter filter, pixman_op_t op) {
  const double sx = static_cast<double>(src.Width()) / dst.Width();
  const double sy = static_cast<double>(src.Height()) / dst.Height();
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));

  std::unique_ptr<pixman_fixed_t, FreeFilterParams> params;
  int nParams = 0;
  if (filter == ScaleFilter::kTent && (sx > 1.0 || sy > 1.0)) {
    // Shrinking: a tent as wide as the scale factor; growing: plain bilinear interpolation.
    auto reconstruct = [](double k) {
      return k > 1.0 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LINEAR;
    };
    auto sample = [](double k) { return k > 1.0 ? PIXMAN_KERNEL_LINEAR : PIXMAN_KERNEL_IMPULSE; };
    params.reset(pixman_filter_create_separable_convolution(
        &nParams, pixman_double_to_fixed(sx > 1.0 ? sx : 1.0),
        pixman_double_to_fixed(sy > 1.0 ? sy : 1.0), reconstruct(sx), reconstruct(sy), sample(sx),
        sample(sy), 4, 4));
  }
  // Each destination pixel is sampled through the transform on its own, so bands of rows give
  // the same bytes as one composite of the whole picture.
  ForEachRowBand(dst.Height(), [&](int y0, int y1) noexcept {
    const PixmanImagePtr s = PixmanView(src);
    const PixmanImagePtr d = PixmanView(dst);
    if (!s || !d) return;
    pixman_image_set_transform(s.get(), &transform);
    // Edge pixels repeat outwards, so the border does not fade into transparency.
    pixman_image_set_repeat(s.get(), PIXMAN_REPEAT_PAD);
    if (params) {
      pixman_image_set_filter(s.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(), nParams);
    } else {
      pixman_image_set_filter(s.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    pixman_image_composite32(op, s.get(), nullptr, d.get(), 0, y0, 0, 0, 0, y0, dst.Width(),
                             y1 - y0);
  });
}

}  // namespace renderer
